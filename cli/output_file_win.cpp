#include "cli/output_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

QString cannotWrite(const QString& path, DWORD error)
{
    return QStringLiteral("cannot write %1: %2").arg(path, qt_error_string(static_cast<int>(error)));
}

/// The volume and file index of the file at path, links followed; false when it cannot be opened.
bool fileIndex(const QString& path, BY_HANDLE_FILE_INFORMATION* about)
{
    // No access asked: only its identity is read, and a file open for writing elsewhere opens.
    const HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool known = GetFileInformationByHandle(handle, about) != 0;
    CloseHandle(handle);
    return known;
}

} // namespace

QString Cli::inUseMessage(const QString& path, qint64 holder)
{
    // The share mode that refuses the open does not name its holder.
    Q_UNUSED(holder);
    return QStringLiteral("%1 is in use by another program, which records into it; nothing was recorded").arg(path);
}

QString Cli::unfitOutput(const QString& path, bool fifo)
{
    Q_UNUSED(fifo);
    const QFileInfo info(path);
    if (info.isSymLink() && !info.exists())
        return QStringLiteral(
                   "%1 is a symbolic link to %2, which does not exist; nothing was recorded. Give the file "
                   "itself, or remove the link")
            .arg(path, info.symLinkTarget().isEmpty() ? QStringLiteral("a missing file") : info.symLinkTarget());
    if (!info.exists() || info.isFile())
        return QString();
    if (info.isDir())
        return QStringLiteral("%1 is a folder, not a file; nothing was recorded").arg(path);
    return QStringLiteral("%1 is not a regular file; nothing was recorded. Give a file, new or regular").arg(path);
}

QString Cli::outputInUse(const QString& path)
{
    // The open itself is refused (the holder's share mode).
    Q_UNUSED(path);
    return QString();
}

QString Cli::untrustedLink(const QString& path)
{
    // No folder is shared as /tmp is; creating a link takes a privilege or developer mode.
    Q_UNUSED(path);
    return QString();
}

bool Cli::sameFile(const QString& a, const QString& b)
{
    BY_HANDLE_FILE_INFORMATION first;
    BY_HANDLE_FILE_INFORMATION second;
    const bool firstExists = fileIndex(a, &first);
    const bool secondExists = fileIndex(b, &second);
    if (firstExists && secondExists)
        return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber
               && first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
    if (firstExists || secondExists)
        return false;
    // Names are told apart without regard to case there.
    return QFileInfo(a).absoluteFilePath().compare(QFileInfo(b).absoluteFilePath(), Qt::CaseInsensitive) == 0;
}

QString Cli::openRecordingFile(QFile* file, const QString& path, Existing existing,
                               const std::function<void()>& waiting)
{
    Q_UNUSED(waiting);
    // Text: CR LF line ends, as a Windows editor expects them.
    QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered | QIODevice::Text;
    if (existing == Existing::Append)
        mode |= QIODevice::Append;
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        // A pipe (\\.\pipe\...) is written as it stands.
        file->setFileName(path);
        if (!file->open(mode))
            return QStringLiteral("cannot write %1: %2").arg(path, file->errorString());
        return QString();
    }
    // The share mode is the lock, taken by the open itself: readers (vorl-trend) may open the
    // file, no writer may, for as long as this handle is open. Emptied only after that.
    const DWORD disposition = existing == Existing::Refuse ? CREATE_NEW : OPEN_ALWAYS;
    const HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_WRITE, FILE_SHARE_READ,
                                      nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
            return inUseMessage(path, 0);
        if (error == ERROR_FILE_EXISTS && wouldDestroy(path))
            return existsMessage(path);
        return cannotWrite(path, error);
    }
    // A name such as COM3 or NUL opens a device, the unit's own port among them: the
    // recording would be sent to it as commands.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return QStringLiteral("%1 is a device, not a file; nothing was recorded. Give a file, new or regular")
            .arg(path);
    }
    if (existing == Existing::Replace
        && (!SetFilePointerEx(handle, LARGE_INTEGER{}, nullptr, FILE_BEGIN) || !SetEndOfFile(handle))) {
        const DWORD error = GetLastError();
        CloseHandle(handle);
        return cannotWrite(path, error);
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return QStringLiteral("cannot write %1: no descriptor for it").arg(path);
    }
    if (!file->open(fd, mode, QFileDevice::AutoCloseHandle)) {
        _close(fd);
        return QStringLiteral("cannot write %1: %2").arg(path, file->errorString());
    }
    return QString();
}

bool Cli::replaceFile(const QString& path, const QByteArray& bytes, QString* error)
{
    // Unbuffered, so that each write says whether it went in; after a failed one the
    // temporary file is dropped, never committed over the last whole file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        *error = file.errorString();
        return false;
    }
    for (qint64 done = 0; done < bytes.size();) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0) {
            *error = file.errorString();
            file.cancelWriting();
            return false;
        }
        done += n;
    }
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}
