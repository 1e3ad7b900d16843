#include "link/unit_endpoint.h"

// Built only for Windows: a named pipe per COM port, open to this user only (the pipe's
// access list that QLocalServer::UserAccessOption sets). The pipe's server and client are
// known by their process ids (GetNamedPipeServerProcessId, GetNamedPipeClientProcessId).
#ifdef Q_OS_WIN

#include <QLocalSocket>

#include <memory>
#include <vector>
#include <windows.h>

namespace {

QString pipeName(const QString& port)
{
    QString name = port.toUpper();
    if (name.startsWith(QLatin1String("\\\\.\\")))
        name.remove(0, 4);
    return QStringLiteral("vorl-record-") + name;
}

QString pipePath(const QString& name)
{
    return QStringLiteral("\\\\.\\pipe\\") + name;
}

struct HandleCloser
{
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

/// The user a process runs as (its token's SID); empty when it cannot be asked.
std::vector<BYTE> processUser(DWORD pid)
{
    Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    HANDLE rawToken = nullptr;
    if (!process || !::OpenProcessToken(process.get(), TOKEN_QUERY, &rawToken))
        return {};
    Handle token(rawToken);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        return {};
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    const DWORD length = ::GetLengthSid(user->User.Sid);
    const auto* sid = static_cast<const BYTE*>(user->User.Sid);
    return std::vector<BYTE>(sid, sid + length);
}

/// The process at the server's end of a connected pipe; 0 when the system does not say.
qint64 serverOf(HANDLE pipe)
{
    ULONG pid = 0;
    return ::GetNamedPipeServerProcessId(pipe, &pid) ? static_cast<qint64>(pid) : 0;
}

} // namespace

Link::EndpointLookup Link::findUnitEndpoint(const QString& device, UnitEndpoint* endpoint, QString* why)
{
    // A pipe that is not there refuses the connection at once.
    QLocalSocket probe;
    probe.connectToServer(pipeName(device));
    if (!probe.waitForConnected(500)) {
        // Another user's recorder: its pipe lets in its own user only.
        if (probe.error() == QLocalSocket::SocketAccessError) {
            *why = QStringLiteral("its recorder serves only its own user (%1 is closed to this one)")
                       .arg(pipePath(pipeName(device)));
            return EndpointLookup::Untrusted;
        }
        return EndpointLookup::NotServed;
    }
    // Nobody can tell which process holds a COM port: the process serving the pipe is checked
    // on every connection instead (peerIsHolder).
    const qint64 server = serverOf(reinterpret_cast<HANDLE>(probe.socketDescriptor()));
    probe.abort();
    endpoint->name = pipeName(device);
    endpoint->holder = server;
    return EndpointLookup::Found;
}

bool Link::peerIsHolder(qintptr descriptor, const UnitEndpoint& endpoint, QString* why)
{
    const QString path = pipePath(endpoint.name);
    const qint64 server = serverOf(reinterpret_cast<HANDLE>(descriptor));
    if (server <= 0) {
        *why = QStringLiteral("the process serving %1 cannot be told; it is not trusted").arg(path);
        return false;
    }
    // Two processes serving one name: the clients of one reach the other too.
    if (endpoint.holder > 0 && endpoint.holder != server) {
        *why = QStringLiteral("%1 is served by process %2 and by process %3; it is not trusted")
                   .arg(path)
                   .arg(endpoint.holder)
                   .arg(server);
        return false;
    }
    // Another user's pipe of this name is no recorder of this user's.
    const std::vector<BYTE> own = processUser(::GetCurrentProcessId());
    if (own.empty() || processUser(static_cast<DWORD>(server)) != own) {
        *why = QStringLiteral("%1 is served by process %2, which does not run as this user; it is not trusted")
                   .arg(path)
                   .arg(server);
        return false;
    }
    return true;
}

bool Link::prepareUnitEndpoint(const QString& device, const QString& group, QString* name, QString* why)
{
    if (!group.isEmpty()) {
        *why = QStringLiteral("a group cannot be given on Windows: the pipe is open to this user only");
        return false;
    }
    *name = pipeName(device);
    // This process holds the port, so no recorder serves it: a pipe of this name is another
    // program's, and clients would reach it as well as this one.
    const std::wstring path = pipePath(*name).toStdWString();
    const HANDLE opened
        = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (opened == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_NOT_FOUND)
        return true;
    const Handle pipe(opened == INVALID_HANDLE_VALUE ? nullptr : opened);
    const qint64 server = pipe ? serverOf(pipe.get()) : 0;
    *why = server > 0 ? QStringLiteral("%1 is already served by process %2").arg(pipePath(*name)).arg(server)
                      : QStringLiteral("%1 is already served by another program").arg(pipePath(*name));
    return false;
}

Link::PeerCredentials Link::peerCredentials(qintptr descriptor)
{
    // The pipe's access list lets in this user only; the process is the system's word.
    PeerCredentials peer;
    ULONG pid = 0;
    if (::GetNamedPipeClientProcessId(reinterpret_cast<HANDLE>(descriptor), &pid)) {
        peer.known = true;
        peer.pid = static_cast<qint64>(pid);
    }
    return peer;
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
