/*
 * Linux side of the unit endpoints: locating, checking and preparing the Unix socket through which
 * the process holding a serial port serves it. A client resolves the device's real path, takes the
 * port's holder from the lock file or the device's flock, and looks for the socket in the folder
 * named after the holder's user id; the socket is trusted only when it and a folder writable by
 * nobody else belong to that user. Once connected, the peer's SO_PEERCRED pid must equal that
 * holder. The serving side makes and checks its own folder and removes a stale socket, and group
 * membership decides who else may attach.
 */
#include "link/unit_endpoint.h"

// Built only for Linux; the guard keeps the Linux headers out of any other build.
#ifdef Q_OS_LINUX

#include "link/exclusive_lock.h"
#include "link/open_failure.h"
#include "link/port_catalogue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

/// Where the recorders' folders are: /run/lock, which every user may write and the systemd
/// template opens to its recorder; VORL_SERVE_DIR for a test's own folder.
QString baseFolder()
{
    // A variable that is set but empty counts as unset.
    const QString given = qEnvironmentVariable("VORL_SERVE_DIR");
    return given.isEmpty() ? QStringLiteral("/run/lock") : given;
}

QString folderOf(qint64 uid)
{
    // With no override, uid 1000 gives /run/lock/vorl-1000.
    return QStringLiteral("%1/vorl-%2").arg(baseFolder()).arg(uid);
}

/// The socket's name in its folder: the device's path under /dev with every "/" as "_", as
/// the port's lock file is named.
QString socketName(const QString& real)
{
    // Only a leading "/dev/" is dropped: "/dev/usb/tty1" gives "usb_tty1.vorl", "/tmp/p" gives
    // "_tmp_p.vorl".
    QString name = real;
    if (name.startsWith(QLatin1String("/dev/")))
        name.remove(0, 5);
    return name.replace(QLatin1Char('/'), QLatin1Char('_')) + QStringLiteral(".vorl");
}

QString userName(qint64 uid)
{
    // A fixed 16384-byte buffer: an entry that does not fit, or no entry at all, falls back to the
    // uid as a number, e.g. "1001".
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QStringLiteral("%1").arg(uid);
}

bool groupId(const QString& group, gid_t* gid)
{
    std::vector<char> buffer(16384);
    struct group entry
    {
    };
    struct group* found = nullptr;
    // No such group, or an entry too large for the buffer, both give false.
    if (::getgrnam_r(group.toLocal8Bit().constData(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    *gid = found->gr_gid;
    return true;
}

bool inGroup(qint64 uid, gid_t gid)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    // The primary group matches without asking for the group list.
    if (found->pw_gid == gid)
        return true;
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // getgrouplist returns -1 and sets count to the size it needs when the list is too small; the
    // loop grows the list and asks again.
    while (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
    }
    // After success count holds the real number of groups, so the list is trimmed to it.
    groups.resize(static_cast<std::size_t>(count));
    for (const gid_t g : groups) {
        if (g == gid)
            return true;
    }
    return false;
}

/// The process that holds the port: its lock file's, while that process runs; else the one
/// with an flock on the device.
qint64 portHolder(const QString& real)
{
    const QString lockPath = Link::serialPortLockFile(real, Link::serialPortLockDirectories());
    // The lock file's pid counts only while /proc has that process, so a lock left by an ended
    // process is passed over.
    if (!lockPath.isEmpty() && QFileInfo::exists(lockPath)) {
        QLockFile lock(lockPath);
        qint64 pid = 0;
        QString host;
        QString application;
        if (lock.getLockInfo(&pid, &host, &application) && pid > 0
            && QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)))
            return pid;
    }
    // The caller treats 0 or less as no holder.
    return Link::exclusiveLockHolder(real);
}

} // namespace

Link::EndpointLookup Link::findUnitEndpoint(const QString& device, UnitEndpoint* endpoint, QString* why)
{
    const QString real = Link::realDevicePath(device);
    const qint64 holder = portHolder(real);
    if (holder <= 0)
        return EndpointLookup::NotServed;
    struct stat process
    {
    };
    // The owner of /proc/<pid> gives the holder's user; a process that ended in between means
    // nothing is served.
    if (::stat(QFile::encodeName(QStringLiteral("/proc/%1").arg(holder)).constData(), &process) != 0)
        return EndpointLookup::NotServed;
    const QString folder = folderOf(process.st_uid);
    const QString path = folder + QLatin1Char('/') + socketName(real);
    struct stat socketFile
    {
    };
    // lstat, not stat: a symlink at the path is seen as a link and fails the socket test below.
    if (::lstat(QFile::encodeName(path).constData(), &socketFile) != 0)
        return EndpointLookup::NotServed;
    struct stat folderFile
    {
    };
    // The folder must be a real directory of the holder's user with no group or other write bit,
    // so nobody else could have placed or swapped the socket.
    const bool folderSound = ::lstat(QFile::encodeName(folder).constData(), &folderFile) == 0
                             && S_ISDIR(folderFile.st_mode) && folderFile.st_uid == process.st_uid
                             && (folderFile.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    // Anybody could have made a folder of that name first: only the holder's own is trusted.
    if (!folderSound || !S_ISSOCK(socketFile.st_mode) || socketFile.st_uid != process.st_uid) {
        *why = QStringLiteral(
                   "%1 is not the endpoint of the process that holds the port (process %2 of user \"%3\"); "
                   "it is not trusted")
                   .arg(path)
                   .arg(holder)
                   .arg(userName(process.st_uid));
        // Untrusted arises only when something exists at the expected path; a missing socket is
        // NotServed.
        return EndpointLookup::Untrusted;
    }
    endpoint->name = path;
    endpoint->holder = holder;
    return EndpointLookup::Found;
}

bool Link::peerIsHolder(qintptr descriptor, const UnitEndpoint& endpoint, QString* why)
{
    const PeerCredentials peer = peerCredentials(descriptor);
    // Credentials the system cannot give never pass.
    if (peer.known && peer.pid == endpoint.holder)
        return true;
    *why = QStringLiteral(
               "the process at %1 (process %2) is not the one that holds the port (process %3); it is not "
               "trusted")
               .arg(endpoint.name)
               .arg(peer.pid)
               .arg(endpoint.holder);
    return false;
}

bool Link::prepareUnitEndpoint(const QString& device, const QString& group, QString* name, QString* why)
{
    const uid_t uid = ::geteuid();
    const QString folder = folderOf(uid);
    const QByteArray folderPath = QFile::encodeName(folder);
    gid_t gid = 0;
    // The group is resolved first, so a wrong name leaves no folder made.
    if (!group.isEmpty() && !groupId(group, &gid)) {
        *why = QStringLiteral("there is no group \"%1\"").arg(group);
        return false;
    }
    // An existing folder is accepted here and checked just below, so one made by someone else is
    // still rejected.
    if (::mkdir(folderPath.constData(), 0700) != 0 && errno != EEXIST) {
        *why = QStringLiteral("cannot make %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat info
    {
    };
    // A link or another user's folder of this name is never used: it could lead the socket anywhere.
    if (::lstat(folderPath.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != uid) {
        *why = QStringLiteral("%1 is not a folder of user \"%2\"; remove it").arg(folder, userName(uid));
        return false;
    }
    // chmod runs on every call, so a folder left in group mode returns to 0700 when no group is
    // given; with a group it becomes setgid 0750.
    const mode_t mode = group.isEmpty() ? 0700 : (S_ISGID | 0750);
    // chown only when the group differs; uid -1 leaves the owner unchanged. The message reports
    // the errno of whichever call failed.
    if ((!group.isEmpty() && info.st_gid != gid && ::chown(folderPath.constData(), static_cast<uid_t>(-1), gid) != 0)
        || ::chmod(folderPath.constData(), mode) != 0) {
        *why = QStringLiteral("cannot give %1 to the group \"%2\": %3")
                   .arg(folder, group.isEmpty() ? userName(uid) : group, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    *name = folder + QLatin1Char('/') + socketName(Link::realDevicePath(device));
    // This process holds the port: a socket of that name was left by a recorder that ended.
    QFile::remove(*name);
    return true;
}

Link::PeerCredentials Link::peerCredentials(qintptr descriptor)
{
    PeerCredentials peer;
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // On failure known stays false, with pid 0 and uid -1.
    if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0) {
        peer.known = true;
        peer.pid = credentials.pid;
        peer.uid = credentials.uid;
    }
    return peer;
}

bool Link::userMayAttach(qint64 uid, const QString& group, QString* why)
{
    // The effective user always may attach, group or not.
    if (uid == static_cast<qint64>(::geteuid()))
        return true;
    gid_t gid = 0;
    // An unknown group, or a failed look-up, counts as not a member.
    if (!group.isEmpty() && groupId(group, &gid) && inGroup(uid, gid))
        return true;
    const QString who = userName(static_cast<qint64>(::geteuid()));
    *why = group.isEmpty() ? QStringLiteral("user \"%1\" may not attach: only user \"%2\" may").arg(userName(uid), who)
                           : QStringLiteral("user \"%1\" may not attach: only user \"%2\" and the group \"%3\" may")
                                 .arg(userName(uid), who, group);
    return false;
}

bool Link::mayServeGroup(const QString& group, QString* why)
{
    gid_t gid = 0;
    if (!groupId(group, &gid)) {
        *why = QStringLiteral("there is no group \"%1\"").arg(group);
        return false;
    }
    // The process's own groups: systemd gives a service its groups without the user's entry.
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(0, ::getgroups(0, nullptr))));
    // The second call fills the list and it is trimmed to the number returned; an error leaves it
    // empty.
    groups.resize(static_cast<std::size_t>(std::max(0, ::getgroups(static_cast<int>(groups.size()), groups.data()))));
    // Root passes for any group, as does the process's effective group.
    if (::getegid() == gid || ::geteuid() == 0 || std::find(groups.begin(), groups.end(), gid) != groups.end())
        return true;
    *why = QStringLiteral("user \"%1\" is not in the group \"%2\"").arg(userName(::geteuid()), group);
    return false;
}

#endif
