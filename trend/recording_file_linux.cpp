#include "trend/recording_file.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

QString notRegular(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a directory, not a file");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO (named pipe), not a file; vorl-trend reads recordings from files");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device, not a file");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket, not a file");
    return QStringLiteral("not a regular file");
}

/// The number a cgroup file holds ("max" is none: *ok false).
quint64 numberIn(const QString& path, bool* ok)
{
    QFile file(path);
    *ok = false;
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().trimmed().toULongLong(ok);
}

/// A field of a cgroup's memory.stat ("inactive_file 12345"); 0 without it.
quint64 statIn(const QString& path, const QByteArray& field)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().toULongLong();
    }
    return 0;
}

QString errnoText(int error)
{
    if (error == ENOENT)
        return QStringLiteral("no such file");
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QString Trend::openRecording(QFile* file, const QString& path, FileIdentity* identity)
{
    // Looked at before opening: opening a device can act on it, and a FIFO's open waits for a writer.
    const QByteArray name = QFile::encodeName(path);
    struct stat status;
    if (::stat(name.constData(), &status) != 0)
        return errnoText(errno);
    if (!S_ISREG(status.st_mode))
        return notRegular(status.st_mode);
    // Not blocking, in case something else stands there by now; checked again on what was opened.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errnoText(errno);
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        const QString why = notRegular(status.st_mode);
        ::close(fd);
        return why;
    }
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return file->errorString();
    }
    identity->device = quint64(status.st_dev);
    identity->file = quint64(status.st_ino);
    return QString();
}

namespace Trend {

std::optional<quint64> cgroupMemoryRoom(const QString& root)
{
    QFile groups(root + QStringLiteral("/proc/self/cgroup"));
    if (!groups.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::optional<quint64> room;
    // "0::/path" for cgroup v2, "4:memory:/path" for v1's memory controller.
    for (const QByteArray& line : groups.readAll().split('\n')) {
        const int first = line.indexOf(':');
        const int second = line.indexOf(':', first + 1);
        if (first < 0 || second < 0)
            continue;
        const QByteArray controllers = line.mid(first + 1, second - first - 1);
        const bool v2 = line.left(first) == "0" && controllers.isEmpty();
        if (!v2 && !controllers.split(',').contains("memory"))
            continue;
        const QString path = QString::fromUtf8(line.mid(second + 1));
        QString base = root + QStringLiteral("/sys/fs/cgroup");
        if (!v2)
            base += QStringLiteral("/memory");
        else if (!QFileInfo::exists(base + QStringLiteral("/cgroup.controllers")))
            base += QStringLiteral("/unified"); // the hybrid layout: v1 controllers, v2 beside them
        // In a container without a cgroup namespace the group named is the host's, and the mount
        // holds the container's own at its root.
        QString dir = QFileInfo::exists(base + path) ? QDir::cleanPath(base + path) : base;
        const QString limitFile = v2 ? QStringLiteral("memory.max") : QStringLiteral("memory.limit_in_bytes");
        const QString usageFile = v2 ? QStringLiteral("memory.current") : QStringLiteral("memory.usage_in_bytes");
        const QByteArray dropped = v2 ? "inactive_file " : "total_inactive_file ";
        // The group's own limit, and every one above it.
        for (;;) {
            bool limited = false;
            const quint64 limit = numberIn(dir + QLatin1Char('/') + limitFile, &limited);
            // v1 says "no limit" with the highest multiple of the page size.
            if (limited && limit < (quint64(1) << 62)) {
                bool known = false;
                const quint64 usage = numberIn(dir + QLatin1Char('/') + usageFile, &known);
                const quint64 cache = statIn(dir + QStringLiteral("/memory.stat"), dropped);
                const quint64 held = known ? usage - std::min(usage, cache) : 0;
                const quint64 left = limit - std::min(limit, held);
                room = room ? std::min(*room, left) : left;
            }
            if (dir.size() <= base.size())
                break;
            dir = QFileInfo(dir).path();
        }
    }
    return room;
}

quint64 availableMemory()
{
    quint64 room = 0;
    auto take = [&room](quint64 bytes) { room = room == 0 ? bytes : std::min(room, bytes); };
    // The kernel's own estimate of what can be taken without swapping.
    QFile info(QStringLiteral("/proc/meminfo"));
    if (info.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : info.readAll().split('\n')) {
            if (line.startsWith("MemAvailable:"))
                take(line.mid(13).trimmed().split(' ').value(0).toULongLong() * 1024);
        }
    }
    // A group's limit ends the process with the kernel's kill, never a failed allocation.
    if (const std::optional<quint64> group = cgroupMemoryRoom(QStringLiteral("")))
        take(std::max<quint64>(*group, 1));
    // ulimit -v: each allocation fails once the process's mappings reach it.
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        QFile statm(QStringLiteral("/proc/self/statm"));
        quint64 mapped = 0;
        if (statm.open(QIODevice::ReadOnly))
            mapped = statm.readAll().split(' ').value(0).toULongLong() * quint64(::sysconf(_SC_PAGESIZE));
        const quint64 cap = quint64(limit.rlim_cur);
        take(std::max<quint64>(cap - std::min(cap, mapped), 1));
    }
    return room;
}

void adviseLargePages(const void* data, std::size_t bytes)
{
    // Only whole pages inside the array; the kernel takes large ones where 2 MB fit, aligned.
    constexpr std::size_t kLarge = std::size_t(2) << 20;
    if (bytes < kLarge)
        return;
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) / page * page;
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool stderrIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

} // namespace Trend
