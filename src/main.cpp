/*
 * Entry point. When asked, it prints the usage or the version to standard output and exits 0.
 * Otherwise it builds the AppContext and returns the exit code that runReportingFailures gives.
 */
#include "panel/app_context.h"
#include "windows_console/windows_console.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
#ifdef Q_OS_WIN
    WindowsConsole::attachStandardStreamsToParentConsole();
#endif
    // Answered before the application object exists: it needs a display, the help does not.
    for (int i = 1; i < argc; ++i) {
        // The arguments are scanned in order, so whichever of these flags comes first decides; any
        // other argument is left to AppContext.
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(
                "Usage: vorl-panel\n"
                "The control panel for a VORL laser and TEC unit: finds the unit's USB serial adapter,\n"
                "reads the unit out and opens one window. It takes no options but --help and --version.\n",
                stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("vorl-panel " VORL_VERSION);
            return 0;
        }
    }
    AppContext context(argc, argv);
    return context.runReportingFailures();
}
