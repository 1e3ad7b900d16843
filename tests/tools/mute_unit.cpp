// A scripted unit for the responsiveness test: it answers every command at once, except the
// next one that starts with the text written into the control file (once), or every command
// with --mute-all; with --late MS that one is answered "STALE" MS ms later instead. Serves on a pseudo-terminal linked
// at --link, logs the wire to --log, and touches --log.muted when it leaves a command unanswered. Ends on SIGTERM or
// SIGINT.
#include "sim/pty_server.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

std::string readControl(const std::string& path)
{
    std::ifstream in(path);
    std::string prefix;
    std::getline(in, prefix);
    return prefix;
}

} // namespace

int main(int argc, char** argv)
{
    std::string link;
    std::string control;
    bool muteAll = false;
    int lateMs = -1;
    ServerOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--link" && i + 1 < argc)
            link = argv[++i];
        else if (arg == "--control" && i + 1 < argc)
            control = argv[++i];
        else if (arg == "--log" && i + 1 < argc)
            options.logPath = argv[++i];
        else if (arg == "--mute-all")
            muteAll = true;
        else if (arg == "--late" && i + 1 < argc)
            lateMs = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr,
                         "usage: vorl-mute-unit --link PATH --control FILE --log FILE [--mute-all] [--late MS]\n");
            return 2;
        }
    }
    if (link.empty() || control.empty() || options.logPath.empty()) {
        std::fprintf(stderr, "vorl-mute-unit: --link, --control and --log are needed\n");
        return 2;
    }
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);

    const std::string mutedMark = options.logPath + ".muted";
    PtyServer server(
        [&](const std::string& line) -> std::optional<Reply> {
            std::string command = line;
            while (!command.empty() && (command.back() == '\n' || command.back() == '\r'))
                command.pop_back();
            const std::string prefix = muteAll ? std::string() : readControl(control);
            if (muteAll || (!prefix.empty() && command.rfind(prefix, 0) == 0)) {
                if (!muteAll)
                    std::remove(control.c_str());
                std::ofstream(mutedMark, std::ios::app) << command << "\n";
                if (lateMs >= 0)
                    return Reply{"STALE\r\n", lateMs};
                return std::nullopt;
            }
            std::string reply = "1.0";
            if (!command.empty() && command[0] == ':')
                reply = "<ACK>";
            else if (command == "PLST?")
                reply = "OFF";
            return Reply{reply + "\r\n", 0};
        },
        options);
    std::string error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "vorl-mute-unit: %s\n", error.c_str());
        return 1;
    }
    std::remove(link.c_str());
    if (symlink(server.devicePath().c_str(), link.c_str()) != 0) {
        std::perror("vorl-mute-unit: symlink");
        return 1;
    }
    int signal = 0;
    sigwait(&ending, &signal);
    server.stop();
    std::remove(link.c_str());
    return 0;
}
