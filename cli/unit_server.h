#pragma once

#include "link/unit_channel.h"
#include "link/unit_endpoint.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QLocalServer;
class QLocalSocket;

/// What vorl record serves while it holds a unit's port: the programs attached to it (the
/// panel, vorl, a lab's script) send whole exchanges, which run on the recorder's own link in
/// the order they came, between its rows, never inside one. A client may hold the unit for a
/// sequence of exchanges. Every client is told each row, each write and what became of the
/// link. Link::Attach (attach_protocol.h) holds the messages' bounds.
class UnitServer : public QObject
{
    Q_OBJECT

public:
    /// Runs one exchange on the recorder's link.
    using Exchanger = std::function<Link::ExchangeResult(const QString& command)>;
    /// Why a peer may not attach, from its credentials; empty when it may.
    using PeerCheck = std::function<QString(const Link::PeerCredentials& peer)>;

    /// What the greeting tells a client of the recording.
    struct Recording
    {
        QString port;   ///< as given to vorl record
        QString device; ///< the device's real path
        QString output; ///< the file; empty: standard output
    };

    UnitServer(Exchanger exchanger, Recording recording, QObject* parent = nullptr);
    ~UnitServer() override;

    /// Listens for device's clients (group: a group whose members may attach too, or empty).
    /// False with *why when the endpoint cannot be made; the recording goes on unserved.
    bool listen(const QString& group, QString* why);
    /// Replaces the check of a peer's credentials (this user or the group's members).
    void setPeerCheck(PeerCheck check) { peerCheck_ = std::move(check); }

    /// A client holds the unit: the recorder's rows wait for released().
    bool held() const;
    /// The clients attached: greeted and not dropped.
    int clients() const;
    /// Tells every client event (its "type" is set to "event").
    void publish(QJsonObject event);
    /// The recorder's link is lost (reason) or back (empty): every client is told a loss as an
    /// event, and a client that attaches meanwhile right after its greeting.
    void setLinkLost(const QString& reason);
    /// The device came back under another real path: the endpoint moves with it, the clients
    /// attached stay. False with *why when it cannot; the old endpoint is gone then too.
    bool moveTo(const QString& device, QString* why);
    /// Answers what is still queued with a lost link, tells the clients the recording ended,
    /// and stops listening.
    void end(const QString& time);

signals:
    /// A hold ended: the recorder may take a row it held back.
    void released();
    /// A client's command that changes the unit ran (Link::Attach::isWrite); by: "vorl (process 4242)".
    void wrote(const QString& time, const QString& command, const Link::ExchangeResult& result, const QString& by);
    void clientsChanged(int clients);

private:
    struct Client;
    struct Request
    {
        Client* client;
        QJsonObject message;
    };

    void accept();
    void readFrom(Client* client);
    void handle(Client* client, const QJsonObject& message);
    void send(Client* client, const QJsonObject& message);
    /// Drops the client; what it asked and its hold go with it.
    void drop(Client* client, const QString& reason = QString());
    void scheduleServe();
    void serveNext();
    void endHold();
    void checkHold();

    Exchanger exchanger_;
    Recording recording_;
    QString group_;
    PeerCheck peerCheck_;
    std::unique_ptr<QLocalServer> server_;
    std::vector<std::unique_ptr<Client>> clients_;
    std::deque<Request> queue_;
    Client* holder_ = nullptr;
    QElapsedTimer holdSince_;
    QElapsedTimer holderHeardOf_;
    QTimer tick_; ///< ends a hold past its bounds, drops a client that never said hello
    bool serveScheduled_ = false;
    bool serving_ = false;
    bool ended_ = false;
    QString lostReason_; ///< why the recorder's link is lost; empty while it holds
};
