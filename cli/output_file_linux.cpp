#include "cli/output_file.h"

#include "link/exclusive_lock.h"
#include "link/termination_signals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QThread>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/// How often a wait for a FIFO's reader looks again, and so how soon it sees a signal.
constexpr std::chrono::milliseconds kReaderPoll{50};
/// As many links as the kernel follows on one path before it says ELOOP.
constexpr int kMaxLinks = 40;

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString cannotWrite(const QString& path, int error)
{
    return QStringLiteral("cannot write %1: %2").arg(path, errnoText(error));
}

QString notAFile(const QString& path, mode_t mode)
{
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("%1 is a device, not a file; nothing was recorded. Give a file, new or regular")
            .arg(path);
    if (S_ISDIR(mode))
        return QStringLiteral("%1 is a folder, not a file; nothing was recorded").arg(path);
    return QStringLiteral("%1 is not a regular file; nothing was recorded. Give a file, new or regular").arg(path);
}

QString userName(uid_t uid)
{
    passwd entry{};
    passwd* found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QStringLiteral("%1 (uid %2)").arg(QString::fromLocal8Bit(found->pw_name)).arg(uid);
    return QStringLiteral("uid %1").arg(uid);
}

QString linkTarget(const QString& link)
{
    char buffer[4096];
    const ssize_t n = ::readlink(QFile::encodeName(link).constData(), buffer, sizeof buffer);
    return n > 0 && static_cast<std::size_t>(n) < sizeof buffer ? QFile::decodeName(QByteArray(buffer, int(n)))
                                                                : QString();
}

/// Waits for a reader of the FIFO at path and opens it for writing: fd, or -1 with errno.
int openFifo(const QByteArray& path, const std::function<void()>& waiting)
{
    // Opening a FIFO blocks until a reader comes, and no signal interrupts that: ask without
    // blocking until one does, or until a signal ends the wait.
    bool told = false;
    int fd = -1;
    while ((fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO) {
        if (TerminationSignals::requested()) {
            errno = EINTR;
            return -1;
        }
        if (!told)
            waiting();
        told = true;
        QThread::msleep(static_cast<unsigned long>(kReaderPoll.count()));
    }
    if (fd >= 0)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace

QString Cli::inUseMessage(const QString& path, qint64 holder)
{
    const QString program = holder > 0 ? Link::processProgram(holder) : QString();
    const QString by = holder > 0 ? QStringLiteral("%1 (process %2)")
                                        .arg(program.isEmpty() ? QStringLiteral("a program") : program)
                                        .arg(holder)
                                  : QStringLiteral("another program");
    return QStringLiteral("%1 is in use by %2, which records into it; nothing was recorded").arg(path, by);
}

QString Cli::unfitOutput(const QString& path, bool fifo)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat status;
    if (::stat(name.constData(), &status) != 0) {
        struct stat link;
        if (::lstat(name.constData(), &link) == 0 && S_ISLNK(link.st_mode)) {
            const QString target = QFileInfo(path).symLinkTarget();
            return QStringLiteral(
                       "%1 is a symbolic link to %2, which does not exist; nothing was recorded. Give the file "
                       "itself, or remove the link")
                .arg(path, target.isEmpty() ? QStringLiteral("a missing file") : target);
        }
        return QString();
    }
    if (S_ISREG(status.st_mode) || (S_ISFIFO(status.st_mode) && fifo))
        return QString();
    return notAFile(path, status.st_mode);
}

QString Cli::outputInUse(const QString& path)
{
    // A look only: a shared lock is refused while a recorder holds its exclusive one.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return QString();
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held ? inUseMessage(path, Link::exclusiveLockHolder(path)) : QString();
}

QString Cli::untrustedLink(const QString& path)
{
    // Resolved one name at a time, as the kernel does, so that every link on the way is seen:
    // one for the file itself, and one for a folder above it.
    QStringList pending = QDir::cleanPath(QFileInfo(path).absoluteFilePath()).split(QLatin1Char('/'));
    QString resolved = QStringLiteral("/");
    int links = 0;
    while (!pending.isEmpty()) {
        const QString part = pending.takeFirst();
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            resolved = QFileInfo(resolved).path();
            continue;
        }
        const QString next = resolved == QLatin1String("/") ? resolved + part : resolved + QLatin1Char('/') + part;
        struct stat link;
        if (::lstat(QFile::encodeName(next).constData(), &link) != 0)
            return QString(); // the rest does not exist yet: nothing more is followed
        if (!S_ISLNK(link.st_mode)) {
            resolved = next;
            continue;
        }
        struct stat folder;
        if (::stat(QFile::encodeName(resolved).constData(), &folder) != 0)
            return QString();
        const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
        if (shared && link.st_uid != ::geteuid() && link.st_uid != folder.st_uid)
            return QStringLiteral(
                       "%1: the symbolic link %2 belongs to %3, in the shared folder %4; a link there is followed "
                       "only when it is yours or the folder owner's. Nothing was recorded")
                .arg(path, next, userName(link.st_uid), resolved);
        const QString target = linkTarget(next);
        if (target.isEmpty() || ++links > kMaxLinks)
            return QString(); // the open itself then says what is wrong
        pending = target.split(QLatin1Char('/')) + pending;
        if (target.startsWith(QLatin1Char('/')))
            resolved = QStringLiteral("/");
    }
    return QString();
}

bool Cli::sameFile(const QString& a, const QString& b)
{
    struct stat first;
    struct stat second;
    const bool firstExists = ::stat(QFile::encodeName(a).constData(), &first) == 0;
    const bool secondExists = ::stat(QFile::encodeName(b).constData(), &second) == 0;
    if (firstExists && secondExists)
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    if (firstExists || secondExists)
        return false;
    // Neither is there yet: one name in one folder, however the folder is named.
    const QFileInfo x(a);
    const QFileInfo y(b);
    const QString folderX = QFileInfo(x.absolutePath()).canonicalFilePath();
    const QString folderY = QFileInfo(y.absolutePath()).canonicalFilePath();
    return x.fileName() == y.fileName()
           && (folderX.isEmpty() || folderY.isEmpty() ? x.absoluteFilePath() == y.absoluteFilePath()
                                                      : folderX == folderY);
}

QString Cli::openRecordingFile(QFile* file, const QString& path, Existing existing,
                               const std::function<void()>& waiting)
{
    const QString untrusted = untrustedLink(path);
    if (!untrusted.isEmpty())
        return untrusted;
    const QByteArray name = QFile::encodeName(path);
    struct stat status;
    if (::stat(name.constData(), &status) == 0 && S_ISFIFO(status.st_mode)) {
        const int fd = openFifo(name, waiting);
        if (fd < 0)
            return errno == EINTR && TerminationSignals::requested()
                       ? QStringLiteral("interrupted while waiting for a reader of %1").arg(path)
                       : cannotWrite(path, errno);
        if (!file->open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return QStringLiteral("cannot write %1: %2").arg(path, file->errorString());
        }
        return QString();
    }
    // Never O_TRUNC: a file another recorder holds must keep every byte, so it is emptied only
    // once its lock is ours. Not blocking, in case a FIFO was put in its place meanwhile.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (existing == Existing::Refuse)
        flags |= O_EXCL;
    else if (existing == Existing::Append)
        flags |= O_APPEND;
    const int fd = ::open(name.constData(), flags, 0666);
    if (fd < 0)
        return errno == EEXIST && existing == Existing::Refuse ? existsMessage(path) : cannotWrite(path, errno);
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return notAFile(path, status.st_mode);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!Link::lockExclusively(fd)) {
        ::close(fd);
        return inUseMessage(path, Link::exclusiveLockHolder(path));
    }
    if (existing == Existing::Replace && ::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        return cannotWrite(path, error);
    }
    QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered;
    if (existing == Existing::Append)
        mode |= QIODevice::Append;
    if (!file->open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return QStringLiteral("cannot write %1: %2").arg(path, file->errorString());
    }
    return QString();
}

bool Cli::replaceFile(const QString& path, const QByteArray& bytes, QString* error)
{
    const QFileInfo info(path);
    // Made new (O_EXCL) beside path, so the rename stays on one file system and replaces the
    // name itself; hidden, and its name does not end in .prom, so no collector reads it.
    QByteArray temporary
        = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName()) + ".tmp-XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = errnoText(errno);
        return false;
    }
    // mkostemp makes it 0600; a collector that runs as its own user must read it.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    int failure = ::fchmod(fd, 0666 & ~mask) == 0 ? 0 : errno;
    for (qint64 done = 0; failure == 0 && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno != EINTR)
            failure = errno;
        else if (n == 0)
            failure = EIO;
    }
    // A file system that tells its errors late (NFS) tells them at the close.
    if (::close(fd) != 0 && failure == 0)
        failure = errno;
    if (failure == 0 && ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0)
        failure = errno;
    if (failure == 0)
        return true;
    ::unlink(temporary.constData());
    *error = errnoText(failure);
    return false;
}
