#include "link/open_failure.h"

#include "link/port_catalogue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSysInfo>

#ifdef Q_OS_LINUX
#include "link/exclusive_lock.h"
#endif

namespace {

// The one wording of a port that another program holds, however that was found out.
QString inUseMessage(const QString& name, const QString& holder)
{
    return QStringLiteral("Cannot open %1: %1 is in use by %2. Close it, or choose another port.").arg(name, holder);
}

#ifndef Q_OS_WIN

// Qt Serial Port's text when its lock file is held or cannot be taken over.
constexpr char kLockingFailed[] = "Permission error while locking the device";

/// Whether the process still runs; where that cannot be told, it is taken to run.
bool processRuns(qint64 pid)
{
#ifdef Q_OS_LINUX
    return QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid));
#else
    Q_UNUSED(pid);
    return true;
#endif
}

// The longest file name most file systems take, in bytes; Qt Serial Port cannot make a lock
// file whose name is longer, and says only that locking failed.
constexpr int kMaxFileNameBytes = 255;

/// "LCK.." and the device's name under /dev with every "/" as "_", as Qt Serial Port names
/// its lock file.
QString lockFileName(const QString& device)
{
    QString portName = Link::systemDevicePath(device);
    if (portName.startsWith(QLatin1String("/dev/")))
        portName.remove(0, 5);
    return QStringLiteral("LCK..") + portName.replace(QLatin1Char('/'), QLatin1Char('_'));
}

/// The message for a lock file that is there; empty when it cannot be read.
QString lockMessage(const QString& name, const QString& lockPath)
{
    QLockFile lock(lockPath);
    qint64 pid = 0;
    QString host;
    QString application;
    const bool readable = lock.getLockInfo(&pid, &host, &application);
    const QString owner = QFileInfo(lockPath).owner();
    // A process on another machine sharing the folder cannot be looked at from here.
    const bool elsewhere = !host.isEmpty() && host != QSysInfo::machineHostName();
    if (readable && (elsewhere || processRuns(pid))) {
        const QString where = elsewhere ? QStringLiteral(" on %1").arg(host) : QString();
        const QString process = application.isEmpty()
                                    ? QStringLiteral("process %1%2").arg(pid).arg(where)
                                    : QStringLiteral("%1 (process %2%3)").arg(application).arg(pid).arg(where);
        return inUseMessage(name, process);
    }
    // Qt removes a lock file whose process has ended, unless it may not: one of another user.
    const QString by = owner.isEmpty() ? QString() : QStringLiteral(" of user \"%1\"").arg(owner);
    const QString ended = readable ? QStringLiteral(" (its process %1 has ended)").arg(pid) : QString();
    return QStringLiteral("Cannot open %1: a stale lock file%2 blocks it%3: %4. Remove it with \"sudo rm %4\".")
        .arg(name, by, ended, lockPath);
}

/// The message for a device the user may not open; empty when it is not that.
QString permissionMessage(const QString& name, const QString& device, const QString& reason)
{
    QFileInfo file(Link::systemDevicePath(device));
    // /dev/serial/by-id/… and udev's COM3 are links: the device itself carries the group.
    if (file.isSymLink())
        file.setFile(file.symLinkTarget());
    if (!file.exists() || (file.isReadable() && file.isWritable()))
        return QString();
    const QString path = QDir::cleanPath(file.absoluteFilePath());
    const QString group = file.group();
    const bool groupMayOpen = file.permission(QFileDevice::ReadGroup) && file.permission(QFileDevice::WriteGroup);
    if (group.isEmpty() || group == QLatin1String("root") || !groupMayOpen) {
        return QStringLiteral(
                   "Cannot open %1: %2. %3 is open to no group you could join: ask the machine's "
                   "administrator for a udev rule that gives it to the group \"dialout\".")
            .arg(name, reason, path);
    }
    return QStringLiteral(
               "Cannot open %1: %2. %3 belongs to the group \"%4\": add yourself with \"sudo usermod -aG %4 "
               "$USER\" and log in again.")
        .arg(name, reason, path, group);
}

#endif

} // namespace

QString Link::openFailureMessage(const QString& name, const QString& device, QSerialPort::SerialPortError error,
                                 const QString& reason)
{
    return Link::openFailureMessage(name, device, error, reason, Link::serialPortLockDirectories());
}

QString Link::openFailureMessage(const QString& name, const QString& device, QSerialPort::SerialPortError error,
                                 const QString& reason, const QStringList& lockDirectories)
{
    const QString plain = QStringLiteral("Cannot open %1: %2").arg(name, reason);
#ifdef Q_OS_WIN
    Q_UNUSED(device);
    Q_UNUSED(error);
    Q_UNUSED(lockDirectories);
    return plain;
#else
    if (error != QSerialPort::PermissionError)
        return plain;
    const int nameBytes = QFile::encodeName(lockFileName(device)).size();
    if (nameBytes > kMaxFileNameBytes) {
        return QStringLiteral(
                   "Cannot open %1: its device path is too long for a lock file (the lock file's name would "
                   "be %2 bytes, and a file name holds at most %3). Use a device with a shorter path.")
            .arg(name)
            .arg(nameBytes)
            .arg(kMaxFileNameBytes);
    }
    const QString lockPath = Link::serialPortLockFile(device, lockDirectories);
    if (!lockPath.isEmpty() && QFileInfo::exists(lockPath))
        return lockMessage(name, lockPath);
    if (reason == QLatin1String(kLockingFailed)) // the holder let go meanwhile
        return plain + QStringLiteral(". Try again.");
    const QString permission = permissionMessage(name, device, reason);
    return permission.isEmpty() ? plain : permission;
#endif
}

QStringList Link::serialPortLockDirectories()
{
#ifdef Q_OS_WIN
    return {};
#else
    // Qt Serial Port's own list, in its order (macOS adds the temporary folder).
    QStringList folders
        = {QStringLiteral("/var/lock"),         QStringLiteral("/etc/locks"), QStringLiteral("/var/spool/locks"),
           QStringLiteral("/var/spool/uucp"),   QStringLiteral("/tmp"),       QStringLiteral("/var/tmp"),
           QStringLiteral("/var/lock/lockdev"), QStringLiteral("/run/lock")};
#ifdef Q_OS_MACOS
    folders.append(QDir::tempPath());
#endif
    return folders;
#endif
}

QString Link::exclusiveLockMessage(const QString& name, const QString& device)
{
#ifdef Q_OS_LINUX
    const qint64 pid = Link::exclusiveLockHolder(device);
    if (pid > 0) {
        const QString program = Link::processProgram(pid);
        return inUseMessage(name, program.isEmpty() ? QStringLiteral("process %1").arg(pid)
                                                    : QStringLiteral("%1 (process %2)").arg(program).arg(pid));
    }
#else
    Q_UNUSED(device);
#endif
    return inUseMessage(name, QStringLiteral("another program"));
}

QString Link::serialPortLockFile(const QString& device, const QStringList& lockDirectories)
{
#ifdef Q_OS_WIN
    Q_UNUSED(device);
    Q_UNUSED(lockDirectories);
    return QString();
#else
    const QString fileName = QLatin1Char('/') + lockFileName(device);
    for (const QString& folder : lockDirectories) {
        const QFileInfo info(folder);
        const QString path = folder + fileName;
        if (info.isReadable() && (QFileInfo::exists(path) || info.isWritable()))
            return path;
    }
    return QString();
#endif
}
