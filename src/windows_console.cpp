#include "windows_console.h"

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

void attachStandardErrorToParentConsole()
{
    // The C runtime set stderr up from this handle: a redirected stream is left as it is.
    if (isUsable(GetStdHandle(STD_ERROR_HANDLE)))
        return;
    // Started from Explorer there is no parent console, and nothing to do.
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (std::freopen("CONOUT$", "w", stderr))
        std::setvbuf(stderr, nullptr, _IONBF, 0);
}

#endif
