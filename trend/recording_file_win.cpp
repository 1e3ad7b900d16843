#include "trend/recording_file.h"

#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <io.h>
#include <windows.h>

QString Trend::openRecording(QFile* file, const QString& path, FileIdentity* identity)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("no such file");
    if (info.isDir())
        return QStringLiteral("a directory, not a file");
    // Pipes and devices (\\.\pipe\..., COM1, NUL) are no files on disk.
    if (!info.isFile() || path.startsWith(QLatin1String("\\\\.\\")) || path.startsWith(QLatin1String("//./")))
        return QStringLiteral("not a regular file");
    file->setFileName(path);
    if (!file->open(QIODevice::ReadOnly))
        return file->errorString();
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(file->handle()));
    BY_HANDLE_FILE_INFORMATION about;
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &about)
        || GetFileType(handle) != FILE_TYPE_DISK) {
        file->close();
        return QStringLiteral("not a regular file");
    }
    identity->device = about.dwVolumeSerialNumber;
    identity->file = (quint64(about.nFileIndexHigh) << 32) | about.nFileIndexLow;
    return QString();
}

namespace Trend {

quint64 availableMemory()
{
    MEMORYSTATUSEX status;
    status.dwLength = sizeof status;
    // The address space left matters to a 32-bit process; a job's limit shows in ullAvailPhys.
    return GlobalMemoryStatusEx(&status) ? (std::min)(quint64(status.ullAvailPhys), quint64(status.ullAvailVirtual))
                                         : 0;
}

void adviseLargePages(const void*, std::size_t)
{
    // Large pages on Windows need a privilege an operator's account does not have.
}

qint64 threadCpuNs()
{
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user))
        return 0;
    const auto ticks = [](const FILETIME& t) { return (qint64(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return (ticks(kernel) + ticks(user)) * 100; // 100 ns ticks
}

bool stderrIsTerminal()
{
    return _isatty(_fileno(stderr)) != 0;
}

} // namespace Trend
