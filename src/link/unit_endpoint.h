#pragma once

#include <QString>
#include <QtGlobal>

// Where a recorder that holds a unit's port serves it, found from the port alone. On Linux a
// Unix socket named after the device's real path, in a folder of the recorder's user (under
// /run/lock, beside the ports' lock files); on Windows a named pipe named after the COM port.

namespace Link {

/// A recorder's endpoint as a client finds it.
struct UnitEndpoint
{
    QString name;      ///< what QLocalSocket connects to
    qint64 holder = 0; ///< the process that holds the port (Linux: its lock; Windows: the pipe's server); 0: unknown
};

/// What the look-up found.
enum class EndpointLookup {
    NotServed, ///< no process holds the port, or its holder serves nothing: open the port
    Found,     ///< *endpoint is the holder's
    Untrusted, ///< an endpoint is there, but not as the holder would have made it (*why)
};

/// Client side: the endpoint of the recorder that holds device (the port's name or path).
/// A socket is trusted only when it and its folder belong to the holder's user and nobody
/// else may write the folder.
EndpointLookup findUnitEndpoint(const QString& device, UnitEndpoint* endpoint, QString* why);

/// Client side, once connected: the peer is the port's holder (Linux: its SO_PEERCRED pid).
bool peerIsHolder(qintptr descriptor, const UnitEndpoint& endpoint, QString* why);

/// Server side: the endpoint's name for device, its folder made (0700; 02750 and given to
/// group when group is not empty) and checked, a socket left by a recorder that ended removed
/// (this process holds the port: no live recorder can own it). False with *why.
bool prepareUnitEndpoint(const QString& device, const QString& group, QString* name, QString* why);

/// The user and process at the other end of a local socket; known false where the system
/// cannot tell. On Windows only the process is known (the pipe's access list keeps other
/// users out).
struct PeerCredentials
{
    bool known = false;
    qint64 pid = 0;
    qint64 uid = -1;
};
PeerCredentials peerCredentials(qintptr descriptor);

/// Whether the user uid may attach to this process's recording: it is this process's user, or
/// a member of group (empty: none). False with *why in words.
bool userMayAttach(qint64 uid, const QString& group, QString* why);

/// Whether group names a group this process's user belongs to; false with *why.
bool mayServeGroup(const QString& group, QString* why);

} // namespace Link
