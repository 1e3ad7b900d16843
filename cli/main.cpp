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

} // namespace

int main(int argc, char** argv)
{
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
