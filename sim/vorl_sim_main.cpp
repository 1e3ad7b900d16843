// vorl-sim: serves one simulated VORL unit on a new pseudo-terminal, or on an existing serial
// port, until interrupted.
#include "link/termination_signals.h"
#include "sim/serial_port_server.h"
#include "sim/simulated_unit.h" // declarations only on Windows, where nothing of it is linked

#include <QCoreApplication>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef _WIN32
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Written to stdout for --help, which exits 0, and to stderr after an unknown option, which exits
// 2.
void usage(FILE* out)
{
    std::fputs(
        "Usage: vorl-sim [options]\n"
        "Serves one simulated VORL unit on a new pseudo-terminal, prints its device path\n"
        "and runs until interrupted (SIGINT, SIGTERM, SIGHUP, SIGQUIT or SIGPIPE); then it\n"
        "closes the line and exits with status 0.\n"
        "\n"
        "  --serve-on PORT     serve on an existing serial port instead (a second adapter on a\n"
        "                      null-modem cable, one end of a virtual COM-port pair); only\n"
        "                      --log applies there\n"
        "  --link PATH         keep a symlink PATH to the device while running\n"
        "  --log FILE          write the wire log (one line per command and reply) to FILE; an\n"
        "                      existing FILE is refused unless --append or --force is given\n"
        "  --append            add the log after what FILE holds\n"
        "  --force             replace an existing FILE\n"
        "  --laser-serial S    answer \"PLID?\" with <S>, as another unit would (default LD-40417)\n"
        "  --steady            readings that do not drift: the TEC settled at its set point, the\n"
        "                      laser body at a fixed temperature (two programs reading the unit\n"
        "                      one after the other see the same values)\n"
        "  --paced             run at the wire speed of 115200 baud 8N1 (86.8 us a byte), both ways\n"
        "  --latency MS        hold every reply back MS ms, like an adapter's latency timer\n"
        "Fault modes:\n"
        "  --silent            never reply\n"
        "  --delay MS          delay every reply by MS ms (above 2000 it arrives after the panel gave up)\n"
        "  --invalid-utf8      start every reply with a byte that is not valid UTF-8\n"
        "  --lf-only           end replies with LF alone instead of CR LF\n"
        "  --overlong          answer every command with a 100000-byte line without LF\n"
        "  --stream            send bytes without pause and never a line end\n"
        "  --unplug-after S    close the line S seconds after start, as pulling the adapter would;\n"
        "                      SIGUSR1 does the same on demand\n"
        "SIGUSR2 switches --silent on and off while it runs.\n"
        "  --help              show this text\n"
        "  --version           show the version\n",
        out);
}

// Caps --latency and --delay at one day; --unplug-after takes seconds up to 86400, so its
// milliseconds stay within an int.
constexpr long kDayMs = 24L * 3600 * 1000;

/// A whole number from 0 to max, or exit status 2 with a message.
int number(const char* text, const char* option, long max)
{
    char* end = nullptr;
    // strtol sets errno only on failure, so it is cleared first so that ERANGE comes from this
    // call.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // Refused: empty text, anything after the digits ("5s"), overflow, negatives and values above
    // max; "2500" for --delay passes as 2500.
    if (!*text || *end || errno == ERANGE || value < 0 || value > max) {
        std::fprintf(stderr, "vorl-sim: %s needs a whole number from 0 to %ld, not '%s'\n", option, max, text);
        std::exit(2);
    }
    return static_cast<int>(value);
}

#ifndef _WIN32
/// Where the symbolic link at path points; empty when path is no link.
std::string linkTarget(const std::string& path)
{
    // readlink writes no terminating NUL, so n gives the length; a failure (-1), such as path not
    // being a link, yields empty.
    char target[256];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

/// True when path is a symbolic link to a pseudo-terminal: one this tool left behind.
bool isPtyLink(const std::string& path)
{
    // rfind at position 0 is a prefix test: "/dev/pts/3" matches, "/tmp/x" does not.
    return linkTarget(path).rfind("/dev/pts/", 0) == 0;
}
#endif

} // namespace

int main(int argc, char** argv)
{
    ServerOptions options;
    std::string link;
    std::string serveOn;
    std::string laserSerial = VorlModel::kLaserSerial;
    bool steady = false;
    bool force = false;
    // Options are taken in order; an option with a value that is given twice keeps the last value.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Consumes the next argument, advancing i so it is not read as an option; a missing one
        // exits with status 2.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "vorl-sim: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else if (arg == "--version") {
            std::puts("vorl-sim " VORL_VERSION);
            return 0;
        } else if (arg == "--serve-on") {
            serveOn = value();
        } else if (arg == "--link") {
            link = value();
        } else if (arg == "--log") {
            options.logPath = value();
        } else if (arg == "--append") {
            options.logAppend = true;
        } else if (arg == "--force") {
            force = true;
        } else if (arg == "--laser-serial") {
            laserSerial = value();
        } else if (arg == "--steady") {
            steady = true;
        } else if (arg == "--paced") {
            options.paced = true;
        } else if (arg == "--latency") {
            options.latencyMs = number(value(), "--latency", kDayMs);
        } else if (arg == "--silent") {
            options.faults.silent = true;
        } else if (arg == "--delay") {
            options.faults.delayMs = number(value(), "--delay", kDayMs);
        } else if (arg == "--invalid-utf8") {
            options.faults.invalidUtf8 = true;
        } else if (arg == "--lf-only") {
            options.faults.lfOnly = true;
        } else if (arg == "--overlong") {
            options.faults.overlong = true;
        } else if (arg == "--stream") {
            options.faults.stream = true;
        } else if (arg == "--unplug-after") {
            // Taken in seconds, stored in milliseconds.
            options.faults.unplugAfterMs = number(value(), "--unplug-after", kDayMs / 1000) * 1000;
        } else {
            std::fprintf(stderr, "vorl-sim: unknown option '%s'\n\n", arg.c_str());
            usage(stderr);
            return 2;
        }
    }

    // Checked after the loop, so the order of --log, --append and --force does not matter.
    if ((options.logAppend || force) && options.logPath.empty()) {
        std::fprintf(stderr, "vorl-sim: %s needs --log\n", force ? "--force" : "--append");
        return 2;
    }
    if (options.logAppend && force) {
        std::fprintf(stderr, "vorl-sim: --append and --force exclude each other\n");
        return 2;
    }
    // Only a path that is a file stops the run here, before any port or terminal is opened.
    if (!options.logPath.empty() && !options.logAppend && !force) {
        // As vorl record: a log of an earlier run is not emptied unasked.
        if (QFileInfo(QString::fromStdString(options.logPath)).isFile()) {
            std::fprintf(stderr,
                         "vorl-sim: %s exists; nothing was served. Add --append to log after it, or --force to "
                         "replace it\n",
                         options.logPath.c_str());
            return 2;
        }
    }

    // This path runs a Qt event loop; --link, --paced, --latency, the fault modes, --laser-serial
    // and --steady are not used on it.
    if (!serveOn.empty()) {
        QCoreApplication app(argc, argv);
        // Ends as a quit does: the port closes with its lock file.
        TerminationSignals termination;
        // The received signal ends the loop with status 0.
        QObject::connect(&termination, &TerminationSignals::received, &app, [] { QCoreApplication::exit(0); });
        SerialPortServer server;
        QString error;
        // A port that cannot be opened exits with status 1 before anything is printed to stdout.
        if (!server.open(QString::fromStdString(serveOn), QString::fromStdString(options.logPath), &error,
                         options.logAppend)) {
            // The message names the port and says why, as the panel says it.
            std::fprintf(stderr, "vorl-sim: %s\n", qPrintable(error));
            return 1;
        }
        // serveOn is captured by reference; it outlives the loop because app.exec() returns before
        // main does.
        QObject::connect(&server, &SerialPortServer::failed, &app, [&serveOn](const QString& reason) {
            std::fprintf(stderr, "vorl-sim: serving on %s ended: %s\n", serveOn.c_str(), qPrintable(reason));
            QCoreApplication::exit(1);
        });
        // The port name is flushed at once so a program reading a pipe sees it without waiting for
        // the buffer.
        std::printf("%s\n", serveOn.c_str());
        std::fflush(stdout);
        // Returns 0 after a termination signal and 1 after the port failed.
        return app.exec();
    }

#ifdef _WIN32
    // Only --serve-on works on Windows; reaching here exits with status 2.
    Q_UNUSED(steady);
    std::fputs("vorl-sim: on Windows only --serve-on PORT is available\n", stderr);
    return 2;
#else
    // Signals are taken by sigwait below; the server's thread must not get them.
    sigset_t handledSignals;
    sigemptyset(&handledSignals);
    sigaddset(&handledSignals, SIGINT);
    sigaddset(&handledSignals, SIGTERM);
    sigaddset(&handledSignals, SIGHUP);
    sigaddset(&handledSignals, SIGQUIT);
    // A reader of its standard output that went away ends it too, link removed.
    sigaddset(&handledSignals, SIGPIPE);
    sigaddset(&handledSignals, SIGUSR1);
    sigaddset(&handledSignals, SIGUSR2);
    // The mask is set before the unit starts, because threads inherit the mask of the thread that
    // creates them.
    pthread_sigmask(SIG_BLOCK, &handledSignals, nullptr);

    SimulatedUnit unit(options, laserSerial, steady);
    std::string error;
    // A failed start exits with status 1 and the server's message.
    if (!unit.start(&error)) {
        std::fprintf(stderr, "vorl-sim: %s\n", error.c_str());
        return 1;
    }
    if (!link.empty()) {
        // Only a stale link of our own is replaced; anything else at the path is left alone.
        struct stat existing;
        // lstat looks at the link itself, so a dangling link to the terminal of an ended run is
        // still found and replaced.
        if (::lstat(link.c_str(), &existing) == 0) {
            if (!isPtyLink(link)) {
                std::fprintf(stderr, "vorl-sim: %s exists and is not a link to a pseudo-terminal; not replaced\n",
                             link.c_str());
                return 1;
            }
            ::unlink(link.c_str());
        }
        // The link points at the device path; failing to create it ends with status 1 and errno's
        // reason.
        if (::symlink(unit.devicePath().c_str(), link.c_str()) != 0) {
            std::fprintf(stderr, "vorl-sim: cannot create link %s: %s\n", link.c_str(), std::strerror(errno));
            return 1;
        }
    }
    // Printed after the link exists, so a reader that sees the path can also use the link.
    std::printf("%s\n", unit.devicePath().c_str());
    std::fflush(stdout);

    for (;;) {
        int received = 0;
        // A failing sigwait ends the loop as a termination signal does.
        if (sigwait(&handledSignals, &received) != 0)
            break;
        // SIGUSR1 calls unplug and the wait resumes; the run does not end.
        if (received == SIGUSR1) {
            unit.server().unplug();
            continue;
        }
        if (received == SIGUSR2) {
            // Only silent flips; the other faults keep their command-line values, since the whole
            // set is passed again.
            options.faults.silent = !options.faults.silent;
            unit.server().setFaults(options.faults);
            continue;
        }
        // Any other handled signal ends the run.
        break;
    }
    unit.server().stop();
    // The link is removed only while it still points at this unit's device, so a link replaced by
    // another run in the meantime stays.
    if (!link.empty() && linkTarget(link) == unit.devicePath())
        ::unlink(link.c_str());
    // Every ending through a signal exits with status 0.
    return 0;
#endif
}
