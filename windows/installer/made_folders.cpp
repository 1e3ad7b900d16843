// The MSI's custom actions for the folders an install makes above its own, built by
// installers.sh into the package's Binary table. Windows Installer removes the installation
// folder once it is empty, but not the folders it created above it (INSTALLDIR=C:\Deep Sub\VORL
// Lab makes C:\Deep Sub when it is not there). As setup.exe does, the highest folder an install
// makes is kept (MadeFolder in HKLM\Software\VORL panel, read back by AppSearch), and the
// uninstall removes the folders from INSTALLDIR's parent up to it, each only when empty;
// folders that were there before the install are never named, so they stay.
//   FindMadeFolder     immediate, on install: VorlMadeFolder becomes the highest missing folder
//                      above INSTALLDIR; an install into the remembered folder that makes none
//                      keeps what the earlier one made; another folder that makes none, none.
//   RemoveMadeFolders  deferred, after RemoveFolders on uninstall, as the system: its
//                      CustomActionData is "INSTALLDIR|VorlMadeFolder"; removes the
//                      installation folder, if still there, and each folder above it up to
//                      VorlMadeFolder, stopping at the first one that is not empty.
// A folder that cannot be removed is written to the log and left; the uninstall goes on.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <string>

namespace {

std::wstring property(MSIHANDLE install, const wchar_t* name)
{
    wchar_t empty[1] = L"";
    DWORD size = 0;
    if (MsiGetPropertyW(install, name, empty, &size) != ERROR_MORE_DATA)
        return {};
    std::wstring value(size + 1, L'\0');
    size = static_cast<DWORD>(value.size());
    if (MsiGetPropertyW(install, name, &value[0], &size) != ERROR_SUCCESS)
        return {};
    value.resize(size);
    return value;
}

void log(MSIHANDLE install, const std::wstring& text)
{
    PMSIHANDLE record = MsiCreateRecord(0);
    MsiRecordSetStringW(record, 0, (L"VORL panel: " + text).c_str());
    MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
}

// A folder's path without the trailing backslash Windows Installer gives it.
std::wstring trimmed(std::wstring path)
{
    while (path.size() > 3 && path.back() == L'\\')
        path.pop_back();
    return path;
}

// The folder above PATH; empty above a drive's root folder or a share (\\server\share).
std::wstring parentOf(const std::wstring& path)
{
    const std::size_t slash = path.find_last_of(L'\\');
    if (slash == std::wstring::npos || slash < 3)
        return {};
    std::wstring parent = path.substr(0, slash);
    if (parent.size() == 2 && parent[1] == L':')
        return {};
    if (parent.compare(0, 2, L"\\\\") == 0 && parent.find(L'\\', parent.find(L'\\', 2) + 1) == std::wstring::npos)
        return {};
    return parent;
}

bool samePath(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

bool exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

extern "C" __declspec(dllexport) UINT __stdcall FindMadeFolder(MSIHANDLE install)
{
    const std::wstring folder = trimmed(property(install, L"INSTALLDIR"));
    std::wstring made;
    for (std::wstring up = parentOf(folder); !up.empty() && !exists(up); up = parentOf(up))
        made = up;
    if (made.empty() && samePath(folder, trimmed(property(install, L"VorlInstalledDir"))))
        made = trimmed(property(install, L"VorlMadeFolder"));
    MsiSetPropertyW(install, L"VorlMadeFolder", made.c_str());
    if (!made.empty())
        log(install, L"the folders up to " + made + L" are made for " + folder + L", and removed with it when empty");
    return ERROR_SUCCESS;
}

extern "C" __declspec(dllexport) UINT __stdcall RemoveMadeFolders(MSIHANDLE install)
{
    const std::wstring data = property(install, L"CustomActionData");
    const std::size_t bar = data.find(L'|');
    if (bar == std::wstring::npos)
        return ERROR_SUCCESS;
    const std::wstring folder = trimmed(data.substr(0, bar));
    const std::wstring top = trimmed(data.substr(bar + 1));
    if (top.empty())
        return ERROR_SUCCESS;
    // Only a folder above the installation's, and only while each one below it has gone.
    std::wstring up = parentOf(folder);
    while (!up.empty() && !samePath(up, top))
        up = parentOf(up);
    if (up.empty()) {
        log(install, top + L" is not above " + folder + L": left");
        return ERROR_SUCCESS;
    }
    // The installation folder is gone by now, unless a file someone added keeps it.
    for (up = folder; !up.empty(); up = parentOf(up)) {
        if (exists(up) && !RemoveDirectoryW(up.c_str())) {
            log(install, up + L" is left (not empty, or in use)");
            break;
        }
        if (samePath(up, top))
            break;
    }
    return ERROR_SUCCESS;
}
