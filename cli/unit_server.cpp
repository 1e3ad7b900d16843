/*
 * Lets other programs reach the unit this recorder holds, over a local socket carrying one JSON
 * message per line. Each connection becomes a Client that must first send a hello of the right
 * version; after that its exchange, hold and release requests join one queue, served one per
 * event-loop turn through the exchanger. A client holding the unit has its requests served alone
 * until it releases, falls silent or holds too long, which the periodic tick checks along with
 * hello deadlines. Writes to the unit are announced to the owner through wrote() and to every
 * greeted client as events, and end() answers what remains as lost and closes.
 */
#include "cli/unit_server.h"

#include "link/attach_protocol.h"
#include "recording/recording_format.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonValue>
#include <QLocalServer>
#include <QLocalSocket>

#include <algorithm>

namespace Attach = Link::Attach;

namespace {

// Period of checkHold(): hold limits and hello deadlines take effect within about this much of
// falling due.
constexpr int kTickMs = 100;
/// How long a refused client may take to say its hello before its connection is closed.
constexpr qint64 kRefusedCloseMs = 1000;

QString typeOf(const QJsonObject& message)
{
    return message.value(QStringLiteral("type")).toString();
}

} // namespace

struct UnitServer::Client
{
    QLocalSocket* socket = nullptr; ///< deleted later: it may be in its own signal
    bool greeted = false;
    bool gone = false;
    bool refused = false; ///< told why it may not attach; closed once it has spoken, or soon
    QString program;
    qint64 pid = 0;
    // This client's requests waiting in queue_: raised in handle(), lowered when serveNext() takes
    // one; above Attach::kMaxPendingRequests handle() drops the client.
    int pending = 0;
    // Started at accept: the clock for the hello deadline and for closing a refused client.
    QElapsedTimer since;

    QString who() const
    {
        // E.g. "a program (process 0)" for a client that gave neither a name nor a pid.
        return QStringLiteral("%1 (process %2)")
            .arg(program.isEmpty() ? QStringLiteral("a program") : program)
            .arg(pid);
    }
};

UnitServer::UnitServer(Exchanger exchanger, Recording recording, QObject* parent)
    : QObject(parent),
      exchanger_(std::move(exchanger)),
      recording_(std::move(recording))
{
    tick_.setInterval(kTickMs);
    connect(&tick_, &QTimer::timeout, this, &UnitServer::checkHold);
}

UnitServer::~UnitServer()
{
    // Sockets have no parent (see accept), so each is deleted here; disconnecting first keeps a
    // disconnected signal from abort() away from drop() during destruction.
    for (const auto& client : clients_) {
        client->socket->disconnect(this);
        client->socket->abort();
        delete client->socket;
    }
    clients_.clear();
}

bool UnitServer::listen(const QString& group, QString* why)
{
    // Kept so that moveTo() can listen again under the same access rule.
    group_ = group;
    QString name;
    if (!Link::prepareUnitEndpoint(recording_.device, group, &name, why))
        return false;
    server_ = std::make_unique<QLocalServer>();
    // The socket itself is as closed as its folder: this user, and the group when given.
    server_->setSocketOptions(group.isEmpty() ? QLocalServer::UserAccessOption
                                              : QLocalServer::UserAccessOption | QLocalServer::GroupAccessOption);
    // Connections beyond this wait unaccepted rather than being refused.
    server_->setMaxPendingConnections(Attach::kMaxClients);
    if (!server_->listen(name)) {
        *why = QStringLiteral("cannot listen on %1: %2").arg(name, server_->errorString());
        // A null server_ is how moveTo() and accept() tell that nothing is listening.
        server_.reset();
        return false;
    }
    connect(server_.get(), &QLocalServer::newConnection, this, &UnitServer::accept);
    tick_.start();
    return true;
}

void UnitServer::setLinkLost(const QString& reason)
{
    // Only the first non-empty reason is published; a later one replaces the stored reason, which
    // clients that greet afterwards are sent, and an empty reason clears it so the next loss is
    // published again.
    const bool told = !lostReason_.isEmpty();
    lostReason_ = reason;
    if (!reason.isEmpty() && !told)
        publish({{QStringLiteral("event"), QStringLiteral("lost")}, {QStringLiteral("reason"), reason}});
}

bool UnitServer::moveTo(const QString& device, QString* why)
{
    // With the device unchanged, or nothing listening, nothing is done, and in the second case the
    // new device is not stored.
    if (device == recording_.device || !server_)
        return true;
    // The old socket goes with close(); the connections made through it stay.
    server_->close();
    server_.reset();
    recording_.device = device;
    // If this fails, server_ stays null: no new clients arrive, while those already connected
    // stay.
    return listen(group_, why);
}

bool UnitServer::held() const
{
    return holder_ != nullptr;
}

void UnitServer::accept()
{
    while (server_ && server_->hasPendingConnections()) {
        QLocalSocket* socket = server_->nextPendingConnection();
        // Parentless so the socket lives as long as its Client entry, not as long as the server,
        // which moveTo() may delete.
        socket->setParent(nullptr);
        // What Qt gathers from the client before a line is whole: a longer one drops it.
        socket->setReadBufferSize(Attach::kMaxRequestBytes + 1);
        auto client = std::make_unique<Client>();
        client->socket = socket;
        client->since.start();
        Client* raw = client.get();
        // Counts clients neither gone nor refused, greeted or not; at the limit a new connection
        // is still taken, but only to be told it is refused.
        const int attached = static_cast<int>(
            std::count_if(clients_.begin(), clients_.end(), [](const auto& c) { return !c->gone && !c->refused; }));
        QString refusal;
        if (attached >= Attach::kMaxClients) {
            refusal = QStringLiteral("its recorder serves at most %1 clients at once").arg(Attach::kMaxClients);
        } else {
            // peerCheck_, when set, decides in place of Link::userMayAttach; the system's pid is
            // kept, and handle() uses the client's own only when this one is not positive.
            const Link::PeerCredentials peer = Link::peerCredentials(socket->socketDescriptor());
            if (peerCheck_)
                refusal = peerCheck_(peer);
            else if (peer.known)
                Link::userMayAttach(peer.uid, group_, &refusal);
            raw->pid = peer.pid;
        }
        // Refused clients are still listed and connected, so their first data can be read and they
        // can then be dropped.
        clients_.push_back(std::move(client));
        connect(socket, &QLocalSocket::readyRead, this, [this, raw] { readFrom(raw); });
        connect(socket, &QLocalSocket::disconnected, this, [this, raw] { drop(raw); });
        if (!refusal.isEmpty()) {
            // Closed only once the client has said its hello: a client that writes to a closed
            // connection loses what it was told.
            send(raw, {{QStringLiteral("type"), QStringLiteral("refused")}, {QStringLiteral("reason"), refusal}});
            socket->flush();
            raw->refused = true;
        }
    }
}

void UnitServer::readFrom(Client* client)
{
    // A refused client is dropped on the first data it sends, whatever it is.
    if (client->refused) {
        client->socket->readAll();
        drop(client);
        return;
    }
    // Each handled line may drop the client, so gone is checked before reading the next.
    while (!client->gone && client->socket->canReadLine()) {
        const QByteArray line = Attach::readLine(*client->socket, Attach::kMaxRequestBytes);
        QJsonObject message;
        if (!Attach::decode(line, &message)) {
            drop(client, QStringLiteral("what it sent is no request"));
            return;
        }
        handle(client, message);
    }
    // More bytes than the limit with no line break can never make a line within the read buffer,
    // so the client is dropped instead of waiting.
    if (!client->gone && client->socket->bytesAvailable() > Attach::kMaxRequestBytes)
        drop(client, QStringLiteral("a line longer than %1 bytes").arg(Attach::kMaxRequestBytes));
    // The first in line runs at once, the rest one per turn of the event loop: a row that
    // falls due goes between two.
    if (!queue_.empty() && !serveScheduled_)
        serveNext();
}

void UnitServer::handle(Client* client, const QJsonObject& message)
{
    const QString type = typeOf(message);
    const QJsonValue id = message.value(QStringLiteral("id"));
    // Before its hello is accepted, a client's first message must be a hello of Attach::kVersion;
    // anything else ends the connection.
    if (!client->greeted) {
        if (type != QLatin1String("hello")) {
            drop(client, QStringLiteral("it sent no hello first"));
            return;
        }
        const int version = message.value(QStringLiteral("version")).toInt();
        if (version != Attach::kVersion) {
            drop(client, QStringLiteral("its recorder speaks protocol version %1, the client version %2")
                             .arg(Attach::kVersion)
                             .arg(message.value(QStringLiteral("version")).toVariant().toString()));
            return;
        }
        client->greeted = true;
        // The program name is cut to 64 characters, since it goes into notes and events.
        client->program = message.value(QStringLiteral("program")).toString().left(64);
        // The system's word for the process where it has one; the client's own elsewhere.
        if (client->pid <= 0)
            client->pid = static_cast<qint64>(message.value(QStringLiteral("pid")).toDouble());
        send(client, {{QStringLiteral("type"), QStringLiteral("hello")},
                      {QStringLiteral("id"), id},
                      {QStringLiteral("version"), Attach::kVersion},
                      {QStringLiteral("program"), QStringLiteral("vorl")},
                      {QStringLiteral("pid"), QCoreApplication::applicationPid()},
                      {QStringLiteral("port"), recording_.port},
                      {QStringLiteral("device"), recording_.device},
                      {QStringLiteral("output"), recording_.output}});
        // Told as those attached before were told it.
        if (!lostReason_.isEmpty())
            send(client, {{QStringLiteral("type"), QStringLiteral("event")},
                          {QStringLiteral("event"), QStringLiteral("lost")},
                          {QStringLiteral("reason"), lostReason_}});
        // Emitted on greeting, as clients() counts only greeted clients.
        emit clientsChanged(clients());
        return;
    }
    // Every request must carry a numeric id, which the answer echoes; an exchange must also carry
    // a non-empty command.
    const bool known
        = type == QLatin1String("exchange") || type == QLatin1String("hold") || type == QLatin1String("release");
    const QString command = message.value(QStringLiteral("command")).toString();
    // A command with a line break would reach the unit as two.
    if (!known || !id.isDouble()
        || (type == QLatin1String("exchange")
            && (command.isEmpty() || command.contains(QLatin1Char('\n')) || command.contains(QLatin1Char('\r'))))) {
        drop(client, QStringLiteral("what it sent is no request"));
        return;
    }
    if (client->pending >= Attach::kMaxPendingRequests) {
        drop(client, QStringLiteral("more than %1 requests waiting").arg(Attach::kMaxPendingRequests));
        return;
    }
    ++client->pending;
    // A request from the holder counts as hearing from it, restarting the idle clock that
    // checkHold() compares with Attach::kHoldIdle.
    if (client == holder_)
        holderHeardOf_.start();
    queue_.push_back({client, message});
}

void UnitServer::send(Client* client, const QJsonObject& message)
{
    if (client->gone)
        return;
    client->socket->write(Attach::encode(message));
    // At once, not when the event loop next turns: the client waits for it.
    client->socket->flush();
    // A client that stops reading costs no more than this.
    if (client->socket->bytesToWrite() > Attach::kMaxBacklogBytes)
        drop(client);
}

void UnitServer::drop(Client* client, const QString& reason)
{
    if (client->gone)
        return;
    // The reason is written only while the backlog is under the limit, so a client that stopped
    // reading is closed without more queued for it.
    if (!reason.isEmpty() && client->socket->bytesToWrite() < Attach::kMaxBacklogBytes) {
        client->socket->write(
            Attach::encode({{QStringLiteral("type"), QStringLiteral("refused")}, {QStringLiteral("reason"), reason}}));
        client->socket->flush();
    }
    client->gone = true;
    const bool wasGreeted = client->greeted;
    // Its queued requests go with it, and a hold it had ends, letting the other clients' requests
    // run.
    queue_.erase(
        std::remove_if(queue_.begin(), queue_.end(), [client](const Request& r) { return r.client == client; }),
        queue_.end());
    if (holder_ == client)
        endHold();
    client->socket->disconnect(this);
    client->socket->disconnectFromServer();
    client->socket->deleteLater();
    // The entry goes once no loop walks the list.
    QTimer::singleShot(0, this, [this] {
        clients_.erase(std::remove_if(clients_.begin(), clients_.end(), [](const auto& c) { return c->gone; }),
                       clients_.end());
    });
    if (wasGreeted)
        emit clientsChanged(clients());
}

int UnitServer::clients() const
{
    // Only greeted, live clients count, so a connection still before its hello or already refused
    // is not reported.
    return static_cast<int>(
        std::count_if(clients_.begin(), clients_.end(), [](const auto& c) { return !c->gone && c->greeted; }));
}

void UnitServer::scheduleServe()
{
    // At most one serveNext() is scheduled at a time, and none after end().
    if (serveScheduled_ || ended_)
        return;
    serveScheduled_ = true;
    // One request per turn of the event loop: a row that is due runs between two.
    QTimer::singleShot(0, this, &UnitServer::serveNext);
}

void UnitServer::serveNext()
{
    serveScheduled_ = false;
    if (serving_ || ended_)
        return;
    // While a client holds the unit, only its requests run; the others keep their places.
    const auto next = std::find_if(queue_.begin(), queue_.end(),
                                   [this](const Request& r) { return !holder_ || r.client == holder_; });
    if (next == queue_.end())
        return;
    const Request request = *next;
    queue_.erase(next);
    Client* client = request.client;
    // pending is lowered when a request is taken, before it is served, so the client may queue
    // another meanwhile.
    --client->pending;
    const QString type = typeOf(request.message);
    const QJsonValue id = request.message.value(QStringLiteral("id"));
    if (type == QLatin1String("exchange")) {
        const QString command = request.message.value(QStringLiteral("command")).toString();
        // serving_ makes a serveNext() reached while the exchanger is still running return at
        // once.
        serving_ = true;
        const Link::ExchangeResult result = exchanger_(command);
        serving_ = false;
        if (client == holder_)
            holderHeardOf_.start();
        send(client, {{QStringLiteral("type"), QStringLiteral("reply")},
                      {QStringLiteral("id"), id},
                      {QStringLiteral("outcome"), Attach::outcomeWord(result.outcome)},
                      {QStringLiteral("reply"), result.reply},
                      {QStringLiteral("cut"), result.cut}});
        // Only commands Attach::isWrite accepts are announced, with their outcome; reads stay
        // between the server and that client.
        if (Attach::isWrite(command)) {
            const QString time = ::Recording::timestamp(QDateTime::currentDateTime());
            emit wrote(time, command, result, client->who());
            publish({{QStringLiteral("event"), QStringLiteral("write")},
                     {QStringLiteral("time"), time},
                     {QStringLiteral("command"), command},
                     {QStringLiteral("outcome"), Attach::outcomeWord(result.outcome)},
                     {QStringLiteral("reply"), result.reply},
                     {QStringLiteral("program"), client->program},
                     {QStringLiteral("pid"), client->pid}});
        }
    } else if (type == QLatin1String("hold")) {
        // A hold is taken from the queue only when nobody holds or this client already holds, so
        // "held" always means it holds; a repeated hold keeps the first start time.
        if (!holder_) {
            holder_ = client;
            holdSince_.start();
            holderHeardOf_.start();
        }
        send(client, {{QStringLiteral("type"), QStringLiteral("held")}, {QStringLiteral("id"), id}});
    } else {
        // A release from a client that does not hold is still answered, and changes nothing.
        const bool held = holder_ == client;
        send(client, {{QStringLiteral("type"), QStringLiteral("released")}, {QStringLiteral("id"), id}});
        if (held)
            endHold();
    }
    if (!queue_.empty())
        scheduleServe();
}

void UnitServer::endHold()
{
    holder_ = nullptr;
    // released() lets the owner run a row that came due during the hold; serving restarts after
    // it.
    emit released();
    scheduleServe();
}

void UnitServer::checkHold()
{
    // A hold ends when the holder has been silent longer than Attach::kHoldIdle, or has held
    // longer than Attach::kHoldBound in all, whichever comes first.
    if (holder_
        && (holderHeardOf_.elapsed() > Attach::kHoldIdle.count() || holdSince_.elapsed() > Attach::kHoldBound.count()))
        endHold();
    for (const auto& client : clients_) {
        // A refused client gets kRefusedCloseMs to speak before it is closed; an unrefused one
        // that has not greeted within Attach::kHelloBound is dropped with a reason.
        if (!client->gone && client->refused && client->since.elapsed() > kRefusedCloseMs)
            drop(client.get());
        else if (!client->gone && !client->greeted && client->since.elapsed() > Attach::kHelloBound.count())
            drop(client.get(), QStringLiteral("it said no hello within %1 s").arg(Attach::kHelloBound.count() / 1000));
    }
}

void UnitServer::publish(QJsonObject event)
{
    event.insert(QStringLiteral("type"), QStringLiteral("event"));
    const QByteArray line = Attach::encode(event);
    for (const auto& client : clients_) {
        if (client->gone || !client->greeted)
            continue;
        // Unlike send(), no flush: events go out when the event loop next turns, and only a
        // backlog over the limit drops the client.
        client->socket->write(line);
        if (client->socket->bytesToWrite() > Attach::kMaxBacklogBytes)
            drop(client.get());
    }
}

void UnitServer::end(const QString& time)
{
    if (ended_)
        return;
    // Queued exchanges are answered Lost so their clients stop waiting; queued holds and releases
    // get no answer.
    for (const Request& request : queue_) {
        if (typeOf(request.message) == QLatin1String("exchange"))
            send(request.client, {{QStringLiteral("type"), QStringLiteral("reply")},
                                  {QStringLiteral("id"), request.message.value(QStringLiteral("id"))},
                                  {QStringLiteral("outcome"), Attach::outcomeWord(Link::ExchangeOutcome::Lost)},
                                  {QStringLiteral("reply"), QString()},
                                  {QStringLiteral("cut"), false}});
    }
    queue_.clear();
    publish({{QStringLiteral("event"), QStringLiteral("ended")}, {QStringLiteral("time"), time}});
    ended_ = true;
    holder_ = nullptr;
    tick_.stop();
    for (const auto& client : clients_) {
        if (client->gone)
            continue;
        // A moment to take the last words; a client that reads nothing gets none.
        client->socket->waitForBytesWritten(50);
        client->socket->disconnectFromServer();
    }
    if (server_)
        server_->close();
}
