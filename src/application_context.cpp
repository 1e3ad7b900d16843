#include "application_context.h"

#include <QFile>

// Outside any namespace: the macro declares the resources' global initialiser.
static void initResources()
{
    // The resources live in a static library; without this their registration is dropped.
    Q_INIT_RESOURCE(resources);
}

namespace {

std::unique_ptr<QApplication> makeApplication(int& argc, char** argv)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // As Qt 6 does by default: the window grows with the screen's density, and 125 % or 150 %
    // scale as such instead of being rounded to 100 % or 200 %. Only possible before the
    // application object exists.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
#endif
    return std::make_unique<QApplication>(argc, argv);
}

} // namespace

ApplicationContext::ApplicationContext(int& argc, char** argv)
    : app_(makeApplication(argc, argv))
{
    initResources();
}

ApplicationContext::~ApplicationContext() = default;

void ApplicationContext::setBuildSettings(const QMap<QString, QString>& settings)
{
    buildSettings_ = settings;
}

QString ApplicationContext::getResource(const QString& fileName) const
{
    const QString path = QStringLiteral(":/") + fileName;
    return QFile::exists(path) ? path : QString();
}

int ApplicationContext::exec()
{
    return app_->exec();
}
