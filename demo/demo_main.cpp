// vorl-panel-demo: the panel with its port catalogue replaced by simulated or given ports.
#include "link/fixed_port_catalogue.h"
#include "panel/app_context.h"

#ifdef Q_OS_WIN
#include "windows_console/windows_console.h"
#else
#include "sim/simulated_unit.h"
#endif

#include <QMainWindow>
#include <QStringList>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

#ifdef Q_OS_WIN
// The built-in unit serves on a pseudo-terminal, which Windows does not have.
const char kUsage[]
    = "Usage: vorl-panel-demo --port NAME=DEVICE[=DESCRIPTION]...\n"
      "Each --port lists DEVICE (a COM port, for example one end of a virtual COM-port pair\n"
      "with vorl-sim --serve-on on the other) as the port NAME, described\n"
      "\"USB Serial Port (NAME)\" unless given.\n"
      "--quit-when-shown ends the program as soon as the window is up (for timing start-up).\n"
      "--version prints the version.\n";
#else
// Unlike the Windows text, this one offers the built-in simulated unit and --log.
const char kUsage[]
    = "Usage: vorl-panel-demo [--port NAME=DEVICE[=DESCRIPTION]]... [--log FILE]\n"
      "With no --port, starts a healthy simulated unit and lists it as the port COM7,\n"
      "described \"USB Serial Port (COM7)\". Each --port lists DEVICE (for example a vorl-sim\n"
      "pseudo-terminal) as the port NAME, described \"USB Serial Port (NAME)\" unless given.\n"
      "--log FILE writes the built-in simulated unit's wire log.\n"
      "--quit-when-shown ends the program as soon as the window is up (for timing start-up).\n"
      "--version prints the version.\n";
#endif

/// Ends the program once the panel's window is shown (and filled).
class QuitWhenShown : public QObject
{
protected:
    // Once installed on the application it sees every object's events; the first Show of any
    // QMainWindow queues a quit, and returning false lets the window still show.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<QMainWindow*>(watched))
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        return false;
    }
};

} // namespace

// Arguments are read twice: a raw scan for help and version before the application object exists,
// then a full parse of the application's own list. Usage errors exit 2, and a simulated unit that
// fails to start exits 1.
int main(int argc, char** argv)
{
#ifdef Q_OS_WIN
    // Called before anything is printed, so it comes before every write to the standard streams
    // below.
    WindowsConsole::attachStandardStreamsToParentConsole();
#endif
    // Answered before the application object exists: it needs a display, the help does not.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0 || std::strcmp(argv[i], "--log") == 0) {
            // Skipping the value means "--log --help" names a log file called --help instead of
            // printing help.
            ++i; // a value, whatever it says
            continue;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("vorl-panel-demo " VORL_VERSION);
            return 0;
        }
    }
    AppContext context(argc, argv);

    QList<PortEntry> ports;
#ifndef Q_OS_WIN
    QString logPath;
#endif
    bool quitWhenShown = false;
    // mid(1) drops the program name; a --log or --port with nothing after it falls through to the
    // unknown-argument error.
    const QStringList args = QCoreApplication::arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        if (arg == QLatin1String("--quit-when-shown")) {
            quitWhenShown = true;
            continue;
        }
#ifndef Q_OS_WIN
        if (arg == QLatin1String("--log") && i + 1 < args.size()) {
            logPath = args.at(++i);
            continue;
        }
#endif
        if (arg == QLatin1String("--port") && i + 1 < args.size()) {
            const QString value = args.at(++i);
            const QStringList parts = value.split(QLatin1Char('='));
            // No '=' at all, an empty name as in "=/dev/pts/3", or an empty device as in "COM3="
            // is refused with exit status 2.
            if (parts.size() < 2 || parts.at(0).isEmpty() || parts.at(1).isEmpty()) {
                std::fprintf(stderr, "vorl-panel-demo: --port needs NAME=DEVICE[=DESCRIPTION], not '%s'\n",
                             qPrintable(value));
                return 2;
            }
            // The parts after the device are joined back, so "COM3=/dev/pts/5=A=B" is named COM3,
            // opens /dev/pts/5 and is described "A=B".
            const QString description = parts.size() > 2 ? parts.mid(2).join(QLatin1Char('='))
                                                         : QStringLiteral("USB Serial Port (%1)").arg(parts.at(0));
            ports.append({parts.at(0), description, parts.at(1)});
            continue;
        }
        std::fprintf(stderr, "vorl-panel-demo: unknown argument '%s'\n\n%s", qPrintable(arg), kUsage);
        return 2;
    }

#ifdef Q_OS_WIN
    if (ports.isEmpty()) {
        std::fprintf(stderr, "vorl-panel-demo: on Windows it needs a port to talk to: --port NAME=DEVICE\n\n%s",
                     kUsage);
        return 2;
    }
#else
    // Held in main so the simulated unit stays up while the panel runs; it is made only when no
    // --port was given.
    std::unique_ptr<SimulatedUnit> unit;
    if (ports.isEmpty()) {
        ServerOptions options;
        options.logPath = logPath.toStdString();
        unit = std::make_unique<SimulatedUnit>(options);
        std::string error;
        if (!unit->start(&error)) {
            std::fprintf(stderr, "vorl-panel-demo: cannot start the simulated unit: %s\n", error.c_str());
            return 1;
        }
        // The unit's pseudo-terminal path is listed under the fixed name COM7.
        ports.append({QStringLiteral("COM7"), QStringLiteral("USB Serial Port (COM7)"),
                      QString::fromStdString(unit->devicePath())});
    }
#endif
    context.setPortCatalogue(std::make_unique<FixedPortCatalogue>(ports));
    // Queued when the window shows, so it runs once the loop starts: start-up delivers calls
    // queued before it while it shows its splash.
    QuitWhenShown quitter;
    // Installed only on request; the filter lives on main's stack, which outlasts the event loop.
    if (quitWhenShown)
        qApp->installEventFilter(&quitter);
    return context.runReportingFailures();
}
