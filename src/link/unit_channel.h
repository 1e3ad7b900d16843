#pragma once

#include <QObject>
#include <QString>

namespace Link {

/// What became of one exchange with the unit.
enum class ExchangeOutcome {
    Reply,    ///< a whole line came back and is this command's reply
    Timeout,  ///< no whole line within the read timeout; reply holds what arrived, if anything
    Stopped,  ///< ended early: the program is to end, or the caller's hook asked for it
    Lost,     ///< the link to the unit is gone (unplugged, port closed, the owner ended)
    Unplaced, ///< lines came that the link cannot tell apart from a late one: none is shown
};

struct ExchangeResult
{
    ExchangeOutcome outcome = ExchangeOutcome::Timeout;
    /// Reply: the line as received, line ending kept. Timeout: the part that arrived.
    /// Empty for the other outcomes.
    QString reply;
    /// The line was longer than the link keeps; its first bytes are in reply.
    bool cut = false;

    bool isReply() const { return outcome == ExchangeOutcome::Reply; }
};

} // namespace Link

/// One way of reaching the unit, whole exchanges at a time: a serial port this program holds,
/// or a unit held by another program that runs the exchanges for it.
class UnitChannel : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    /// The port's name as shown to the operator.
    virtual QString name() const = 0;
    virtual bool isOpen() const = 0;
    /// Sends command and waits for its reply; never blocks past the link's read timeout.
    virtual Link::ExchangeResult exchange(const QString& command) = 0;
    /// Discards input still pending, so a late reply is not read as the next one's.
    virtual void flushInput() = 0;
    virtual void close() = 0;

signals:
    /// Emitted once when the link fails while open.
    void connectionLost(const QString& name, const QString& reason);
};
