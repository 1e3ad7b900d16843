#include "app_context.h"
#include "windows_console.h"

int main(int argc, char** argv)
{
#ifdef Q_OS_WIN
    attachStandardStreamsToParentConsole();
#endif
    AppContext context(argc, argv);
    return context.runReportingFailures();
}
