// vorl: the VORL unit from the command line.
#include "system_port_catalogue.h"
#include "vorl_cli.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#endif

namespace {

bool stderrIsTerminal()
{
#if defined(Q_OS_LINUX)
    return ::isatty(STDERR_FILENO) == 1;
#elif defined(Q_OS_WIN)
    return _isatty(_fileno(stderr)) != 0;
#else
    return false;
#endif
}

#ifdef Q_OS_WIN
/// The console shows this program's UTF-8 as UTF-8 while it runs, then what it showed before.
class Utf8Console
{
public:
    Utf8Console()
        : previous_(GetConsoleOutputCP())
    {
        SetConsoleOutputCP(CP_UTF8);
    }
    ~Utf8Console()
    {
        if (previous_ != 0)
            SetConsoleOutputCP(previous_);
    }
    Utf8Console(const Utf8Console&) = delete;
    Utf8Console& operator=(const Utf8Console&) = delete;

private:
    UINT previous_;
};
#endif

} // namespace

int main(int argc, char** argv)
{
#ifdef Q_OS_WIN
    const Utf8Console console;
#endif
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vorl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VORL_VERSION));
    QTextStream out(stdout);
    QTextStream err(stderr);
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    out.setCodec("UTF-8");
    err.setCodec("UTF-8");
#endif
    const SystemPortCatalogue ports;
    return runVorl(QCoreApplication::arguments(), ports, {out, err, stderrIsTerminal()});
}
