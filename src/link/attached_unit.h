#pragma once

#include "link/unit_channel.h"
#include "link/unit_endpoint.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QLocalSocket>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

/// The unit reached through the recorder that holds its port (vorl record): each exchange is
/// one request, which the recorder runs on its link, in turn with its rows and other clients,
/// and answers with what became of it. No byte of the unit passes through here but a reply.
class AttachedUnit : public UnitChannel
{
    Q_OBJECT

public:
    enum class Attach {
        NotServed, ///< no recorder serves the port: open it
        Attached,
        Refused, ///< a recorder serves it, but this program may not attach (why says)
    };

    /// How long the exchange waits at a time before it calls the hook or asks whether the
    /// program is to end, as SerialConnection does.
    static constexpr std::chrono::milliseconds kHookInterval{25};
    static constexpr std::chrono::milliseconds kTerminationSlice{50};
    /// How long connecting and the greeting may take.
    static constexpr std::chrono::milliseconds kGreetingBound{5000};

    /// Attaches to the recorder serving device, shown as name; program: this program's name,
    /// which the recorder notes beside each of its writes. Refused: *why holds the reason.
    static Attach attach(const QString& name, const QString& device, const QString& program,
                         std::unique_ptr<AttachedUnit>* unit, QString* why);
    ~AttachedUnit() override;

    QString name() const override { return name_; }
    bool isOpen() const override;
    /// Sends the command to the recorder and waits for what became of it: the recorder's
    /// link's reply, timeout, loss or refusal. Lost when the recorder ends or goes away.
    Link::ExchangeResult exchange(const QString& command) override;
    /// Nothing to do: the recorder's link drops stale input before every command it sends.
    void flushInput() override {}
    void close() override;

    /// Holds the unit for a sequence: until release(), only this client's exchanges run (at
    /// most Link::Attach::kHoldBound, less when it stays silent kHoldIdle). False when the
    /// recorder could not be asked.
    bool hold();
    void release();

    /// As SerialConnection's: called every kHookInterval while an exchange waits; false ends it.
    void setBetweenWaits(std::function<bool()> hook) { betweenWaits_ = std::move(hook); }
    void eventsServed() { sinceHook_.start(); }

    /// The recorder, as it introduced itself: "recorded by vorl, process 4242".
    QString sharedBy() const;
    /// The program that records, as it named itself ("vorl" if it did not).
    QString recorderProgram() const;
    qint64 recorderPid() const { return recorderPid_; }
    /// The file it records into; empty for standard output.
    QString recording() const { return recording_; }

signals:
    /// Something the recorder told every client: a row, a loss, a write. Delivered from the
    /// event loop, never inside an exchange.
    void unitEvent(const QJsonObject& event);

private:
    AttachedUnit(const QString& name, QObject* parent = nullptr);
    /// Sends message with a new id and waits for the answer that carries it; false when the
    /// recorder went away, the wait was stopped or bound passed.
    bool ask(QJsonObject message, QJsonObject* answer, std::chrono::milliseconds bound, bool* stopped);
    /// Reads whole lines as they came, handing events on; an answer to id goes to *answer.
    bool takeLines(qint64 id, QJsonObject* answer);
    bool waitForBytes(const QDeadlineTimer& deadline, bool* stopped);
    void markLost(const QString& reason);

    QLocalSocket socket_;
    QString name_;
    qint64 nextId_ = 1;
    bool lost_ = false;
    bool held_ = false;
    bool asking_ = false; ///< inside ask(): lines are taken there, not by readyRead
    QString recorderProgram_;
    qint64 recorderPid_ = 0;
    QString recording_;
    std::function<bool()> betweenWaits_;
    QElapsedTimer sinceHook_;
};
