#include "link/exclusive_lock.h"

// Built only for Linux; the guard keeps the Linux headers out of any other build.
#ifdef Q_OS_LINUX

#include <QFile>
#include <QFileInfo>
#include <QList>

#include <cerrno>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

bool Link::lockExclusively(int fd)
{
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0 || errno != EWOULDBLOCK;
}

qint64 Link::exclusiveLockHolder(const QString& path)
{
    struct stat file
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &file) != 0)
        return 0;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly | QIODevice::Text))
        return 0;
    // "1: FLOCK  ADVISORY  WRITE 4242 00:05:88 0 EOF": the holder, then the file as the
    // major and minor number (hex) of its file system and its inode.
    const QByteArray inode = QByteArray::number(static_cast<qulonglong>(file.st_ino));
    const QByteArray where = QByteArray::number(major(file.st_dev), 16).rightJustified(2, '0') + ':'
                             + QByteArray::number(minor(file.st_dev), 16).rightJustified(2, '0') + ':' + inode;
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // A lock others wait for ("-> FLOCK …") comes after the one it waits on.
        if (fields.size() < 6 || fields.at(1) != "FLOCK")
            continue;
        if (fields.at(5) == where)
            return fields.at(4).toLongLong();
    }
    return 0;
}

QString Link::processProgram(qint64 pid)
{
    QFile command(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (command.open(QIODevice::ReadOnly)) {
        const QByteArray first = command.readAll().split('\0').value(0);
        if (!first.isEmpty())
            return QFileInfo(QFile::decodeName(first)).fileName();
    }
    // A process that is a zombie, or a kernel thread, has no command line; its name is cut
    // to 15 bytes, but better than none.
    QFile name(QStringLiteral("/proc/%1/comm").arg(pid));
    if (name.open(QIODevice::ReadOnly))
        return QString::fromLocal8Bit(name.readAll()).trimmed();
    return QString();
}

#endif
