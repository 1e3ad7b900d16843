#include "panel/platform_context.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>

// Outside any namespace: the macro declares the resources' global initialiser.
static void initResources()
{
    // The resources live in a static library; without this their registration is dropped.
    Q_INIT_RESOURCE(resources);
}

namespace {

// The form's fixed geometry was laid out for a narrow face; this one fits it at the form's
// point sizes. Shipped, so the window reads the same whatever fonts the system has.
constexpr char kFontFamily[] = "Noto Sans ExtraCondensed";
constexpr int kFontPointSize = 9;
constexpr const char* kFontFiles[] = {":/fonts/NotoSans-ExtraCondensed.ttf", ":/fonts/NotoSans-ExtraCondensedBold.ttf"};
// Replies show control characters as their Control Pictures (U+2400…); neither the face above
// nor the faces a system usually has draw them, and every sign would be the same empty box.
constexpr char kSignsFamily[] = "VORL Control Pictures";
constexpr char kSignsFile[] = ":/fonts/VORLControlPictures-Regular.ttf";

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

void installFont()
{
    bool shipped = true;
    for (const char* file : kFontFiles)
        shipped = shipped && QFontDatabase::addApplicationFont(QLatin1String(file)) >= 0;
    // Without the face the platform's own font is the better fallback than a substitute.
    QFont font = shipped ? QFont(QLatin1String(kFontFamily), kFontPointSize) : QApplication::font();
    // The signs' face after the main one: it is asked only for the characters the main one lacks.
    if (QFontDatabase::addApplicationFont(QLatin1String(kSignsFile)) >= 0)
        font.setFamilies({font.family(), QLatin1String(kSignsFamily)});
    QApplication::setFont(font);
}

} // namespace

PlatformContext::PlatformContext(int& argc, char** argv) : app_(makeApplication(argc, argv))
{
    initResources();
    installFont();
}

PlatformContext::~PlatformContext() = default;

void PlatformContext::setBuildSettings(const QMap<QString, QString>& settings)
{
    buildSettings_ = settings;
}

QString PlatformContext::getResource(const QString& fileName) const
{
    const QString path = QStringLiteral(":/") + fileName;
    return QFile::exists(path) ? path : QString();
}

int PlatformContext::exec()
{
    return app_->exec();
}
