#include "application_context.h"

#include <QFile>

static void initResources()
{
    // The resources live in a static library; without this their registration is dropped.
    Q_INIT_RESOURCE(resources);
}

ApplicationContext::ApplicationContext(int& argc, char** argv)
    : app_(std::make_unique<QApplication>(argc, argv))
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
