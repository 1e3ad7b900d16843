// vorl: the VORL unit from the command line.
#include "cli/vorl_cli.h"
#include "link/system_port_catalogue.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <memory>

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#endif

namespace {

bool isTerminal(FILE* stream)
{
#if defined(Q_OS_LINUX)
    return ::isatty(::fileno(stream)) == 1;
#elif defined(Q_OS_WIN)
    return _isatty(_fileno(stream)) != 0;
#else
    Q_UNUSED(stream);
    return false;
#endif
}

#ifdef Q_OS_WIN
/// A console gets the text as UTF-16 (WriteConsoleW), which it shows whatever its code page.
/// Bytes written to it are decoded in its code page, and Wine's console showed UTF-8 bytes
/// wrongly even with the code page set to 65001. Redirected output stays UTF-8 bytes.
class ConsoleDevice : public QIODevice
{
public:
    explicit ConsoleDevice(HANDLE console) : console_(console) { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override
    {
        const QString text = QString::fromUtf8(data, static_cast<int>(size));
        DWORD written = 0;
        if (!WriteConsoleW(console_, reinterpret_cast<const wchar_t*>(text.utf16()), static_cast<DWORD>(text.size()),
                           &written, nullptr))
            return -1;
        return size;
    }

private:
    HANDLE console_;
};

/// The console standard output or error is, or null when it is redirected.
HANDLE consoleOf(DWORD stream)
{
    const HANDLE handle = GetStdHandle(stream);
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode) ? handle : nullptr;
}
#endif

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vorl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VORL_VERSION));
#ifdef Q_OS_WIN
    // Before the streams, which flush into them as they go.
    std::unique_ptr<ConsoleDevice> consoleOut, consoleErr;
#endif
    QTextStream out(stdout);
    QTextStream err(stderr);
#ifdef Q_OS_WIN
    if (const HANDLE console = consoleOf(STD_OUTPUT_HANDLE)) {
        consoleOut = std::make_unique<ConsoleDevice>(console);
        out.setDevice(consoleOut.get());
    }
    if (const HANDLE console = consoleOf(STD_ERROR_HANDLE)) {
        consoleErr = std::make_unique<ConsoleDevice>(console);
        err.setDevice(consoleErr.get());
    }
#endif
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    out.setCodec("UTF-8");
    err.setCodec("UTF-8");
#endif
    // On Linux record writes its rows to the descriptor itself; on Windows through the stream,
    // which keeps the C runtime's line ends.
#ifdef Q_OS_LINUX
    const int outFd = STDOUT_FILENO;
#else
    const int outFd = -1;
#endif
    const SystemPortCatalogue ports;
    return Cli::runVorl(QCoreApplication::arguments(), ports,
                        {out, err, isTerminal(stderr), isTerminal(stdout), outFd});
}
