#include "link/unit_endpoint.h"

// Built only for Windows: a named pipe per COM port, open to this user only (the pipe's
// access list that QLocalServer::UserAccessOption sets).
#ifdef Q_OS_WIN

#include <QLocalSocket>

namespace {

QString pipeName(const QString& port)
{
    QString name = port.toUpper();
    if (name.startsWith(QLatin1String("\\\\.\\")))
        name.remove(0, 4);
    return QStringLiteral("vorl-record-") + name;
}

} // namespace

Link::EndpointLookup Link::findUnitEndpoint(const QString& device, UnitEndpoint* endpoint, QString* why)
{
    Q_UNUSED(why);
    // A pipe that is not there refuses the connection at once.
    QLocalSocket probe;
    probe.connectToServer(pipeName(device));
    if (!probe.waitForConnected(500))
        return EndpointLookup::NotServed;
    probe.abort();
    endpoint->name = pipeName(device);
    endpoint->holder = 0;
    return EndpointLookup::Found;
}

bool Link::peerIsHolder(qintptr descriptor, const UnitEndpoint& endpoint, QString* why)
{
    Q_UNUSED(descriptor);
    Q_UNUSED(endpoint);
    Q_UNUSED(why);
    return true;
}

bool Link::prepareUnitEndpoint(const QString& device, const QString& group, QString* name, QString* why)
{
    if (!group.isEmpty()) {
        *why = QStringLiteral("a group cannot be given on Windows: the pipe is open to this user only");
        return false;
    }
    *name = pipeName(device);
    return true;
}

Link::PeerCredentials Link::peerCredentials(qintptr descriptor)
{
    Q_UNUSED(descriptor);
    return {};
}

bool Link::userMayAttach(qint64 uid, const QString& group, QString* why)
{
    Q_UNUSED(uid);
    Q_UNUSED(group);
    Q_UNUSED(why);
    return true;
}

bool Link::mayServeGroup(const QString& group, QString* why)
{
    Q_UNUSED(group);
    *why = QStringLiteral("a group cannot be given on Windows: the pipe is open to this user only");
    return false;
}

#endif
