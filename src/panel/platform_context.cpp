#include "panel/platform_context.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

// Qt's warning when XDG_RUNTIME_DIR is not set, as Qt 5.15 and Qt 6 word it.
constexpr char kNoRuntimeFolder[] = "QStandardPaths: XDG_RUNTIME_DIR not set";

std::unique_ptr<QApplication> makeApplicationObject(int& argc, char** argv)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // As Qt 6 does by default: the window grows with the screen's density, and 125 % or 150 %
    // scale as such instead of being rounded to 100 % or 200 %. Only possible before the
    // application object exists.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
#endif
#ifdef Q_OS_LINUX
    // The windows draw no OpenGL. On X11 Qt would still load its GLX integration, and on a
    // software-rendered desktop that brings in Mesa and its LLVM: some 50 MB for nothing. Read
    // by the xcb platform as it starts; a value the user set is left alone.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
#endif
    return std::make_unique<QApplication>(argc, argv);
}

// What Qt says while the application object is made: kept until it stands, so that a
// program without a display says so in one line instead of Qt's lines and an abort.
struct EarlyMessage
{
    QtMsgType type;
    QString text;
};
std::vector<EarlyMessage>& earlyMessages()
{
    static std::vector<EarlyMessage> messages;
    return messages;
}
std::string& programName()
{
    static std::string name;
    return name;
}

void holdEarlyMessage(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type != QtFatalMsg) {
        earlyMessages().push_back({type, text});
        return;
    }
    // Qt found no platform it could start: on Linux, no display to reach.
    const QByteArray display = qgetenv("DISPLAY");
    const std::string where = display.isEmpty() ? std::string("DISPLAY is not set")
                                                : "the display " + display.toStdString() + " cannot be reached";
    std::fprintf(stderr, "%s: cannot open a window: no display (%s)\n", programName().c_str(), where.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

std::unique_ptr<QApplication> makeApplication(int& argc, char** argv)
{
    const std::string path = argc > 0 && argv[0] ? argv[0] : "vorl-panel";
    const std::size_t slash = path.find_last_of("/\\");
    programName() = slash == std::string::npos ? path : path.substr(slash + 1);
    const QtMessageHandler previous = qInstallMessageHandler(holdEarlyMessage);
    auto app = makeApplicationObject(argc, argv);
    qInstallMessageHandler(previous);
    for (const EarlyMessage& message : earlyMessages()) {
        // Qt looks in the runtime folder only for a Wayland socket, and warns when the session
        // names none (root, a service): nothing the program uses, nothing for its user to do.
        if (!message.text.startsWith(QLatin1String(kNoRuntimeFolder)))
            qt_message_output(message.type, QMessageLogContext(), message.text);
    }
    earlyMessages().clear();
    return app;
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
