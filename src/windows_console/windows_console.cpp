#include "windows_console/windows_console.h"

// Built only for Windows; the guard keeps the Windows headers out of any other build.
#ifdef Q_OS_WIN

#include <cstdio>
#include <windows.h>

namespace {

bool isUsable(HANDLE handle)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return false;
    SetLastError(NO_ERROR);
    return GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

} // namespace

void WindowsConsole::attachStandardStreamsToParentConsole()
{
    // The C runtime set the streams up from these handles: redirected ones are left alone.
    const bool outRedirected = isUsable(GetStdHandle(STD_OUTPUT_HANDLE));
    const bool errRedirected = isUsable(GetStdHandle(STD_ERROR_HANDLE));
    if (outRedirected && errRedirected)
        return;
    // Started from Explorer there is no parent console, and nothing to do.
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (!outRedirected && std::freopen("CONOUT$", "w", stdout))
        std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (!errRedirected && std::freopen("CONOUT$", "w", stderr))
        std::setvbuf(stderr, nullptr, _IONBF, 0);
}

#endif
