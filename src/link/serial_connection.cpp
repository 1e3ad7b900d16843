#include "link/serial_connection.h"

#include "link/port_catalogue.h"
#include "link/termination_signals.h"
#include "protocol/command_set.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#ifdef Q_OS_LINUX
#include "link/low_latency.h"
#endif

namespace {

// Qt's error text for an unplug is often left over from an earlier call; say what failed,
// briefly: the reason is part of a one-line status bar message.
QString lossReason(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::ResourceError:
        return QStringLiteral("device removed or unavailable");
    case QSerialPort::ReadError:
        return QStringLiteral("reading from the port failed");
    case QSerialPort::WriteError:
        return QStringLiteral("writing to the port failed");
    default:
        return QStringLiteral("the port reported an error");
    }
}

void closeOpenConnections();

// The connections whose port is open. A process that ends through exit() (Qt's X11 platform
// does so when the display goes away, as at a logout) unwinds no stack, so the ports left
// open are closed on the way out: their lock files and low-latency flags must not outlive it.
std::set<SerialConnection*>& openConnections()
{
    static std::set<SerialConnection*> connections;
    // Registered once the set exists, so it runs before the set is destroyed.
    static const bool closedAtExit = (std::atexit(closeOpenConnections), true);
    Q_UNUSED(closedAtExit);
    return connections;
}

void closeOpenConnections()
{
    const std::set<SerialConnection*> open = openConnections();
    for (SerialConnection* connection : open)
        connection->close();
}

} // namespace

QStringList Link::connectionLossReasons()
{
    return {lossReason(QSerialPort::ResourceError), lossReason(QSerialPort::ReadError),
            lossReason(QSerialPort::WriteError), lossReason(QSerialPort::UnknownError)};
}

SerialConnection::SerialConnection(const QString& name, const QString& device, QObject* parent)
    : UnitChannel(parent),
      port_(this),
      name_(name),
      device_(device)
{
    port_.setPortName(device);
    Link::configureUnitLine(&port_);
    port_.setReadBufferSize(kReadBufferBytes);
    clock_.start();
    sinceHook_.start();
    connect(&port_, &QSerialPort::errorOccurred, this, &SerialConnection::onError);
}

SerialConnection::~SerialConnection()
{
    // Closing here keeps the error slot quiet while the port goes away.
    disconnect(&port_, nullptr, this, nullptr);
    close();
}

bool SerialConnection::open(QString* message)
{
    if (!Link::openUnitPort(&port_, name_, device_, message))
        return false;
#ifdef Q_OS_LINUX
    // Replies are short; an adapter would otherwise hold each back for its latency timer.
    lowLatencyToRestore_ = Link::requestLowLatency(port_.handle());
#endif
    openQuiet_ = kOpenQuiet;
#ifdef Q_OS_LINUX
    if (const auto heldBack = Link::adapterHoldBack(port_.handle(), Link::realDevicePath(device_)))
        openQuiet_ = std::max(kOpenQuietPty, 2 * *heldBack);
#endif
    openConnections().insert(this);
    settleAfterOpen_ = true;
    drainAfterTimeout_ = false;
    matcher_.reset();
    return true;
}

bool SerialConnection::isOpen() const
{
    return !lost_ && port_.isOpen();
}

Link::ExchangeResult SerialConnection::exchange(const QString& command)
{
    lastReplyCut_ = false;
    // A program that is to end sends nothing more; its caller sees requested() and stops.
    if (!isOpen())
        return {Link::ExchangeOutcome::Lost, {}, false};
    if (TerminationSignals::requested())
        return {Link::ExchangeOutcome::Stopped, {}, false};
    stopRequested_ = false;
    // An adapter holds bytes back for its latency timer: a reply written before the open, or
    // one just past a timeout, may arrive after any discard made at once.
    if (settleAfterOpen_) {
        settleAfterOpen_ = false;
        dropUntilQuiet(openQuiet_, kOpenSettleBound);
    } else if (drainAfterTimeout_) {
        drainAfterTimeout_ = false;
        dropUntilQuiet(kQuietAfterTimeout, kTimeoutDrainBound);
    }
    if (mustStop())
        return stopped();
    // A reply that came late, or twice, must not be read as this command's.
    discardPending();
    port_.write(command.toUtf8() + termByte);
    port_.flush();
    matcher_.commandSent(clock_.elapsed());
    return readReply();
}

Link::ExchangeResult SerialConnection::stopped() const
{
    return {isOpen() ? Link::ExchangeOutcome::Stopped : Link::ExchangeOutcome::Lost, {}, false};
}

namespace {

// With its size given, Qt 5 decodes past a NUL byte instead of stopping there.
QString decoded(const QByteArray& line)
{
    return QString::fromUtf8(line.constData(), line.size());
}

} // namespace

Link::ExchangeResult SerialConnection::readReply()
{
    using Link::ExchangeOutcome;
    bool firstCut = false;
    for (;;) {
        const QDeadlineTimer until(std::max<qint64>(0, matcher_.readUntil() - clock_.elapsed()));
        bool complete = false;
        bool cut = false;
        const QByteArray line = readLine(until, &complete, &cut);
        if (complete) {
            switch (matcher_.lineCame(clock_.elapsed(), line)) {
            case ReplyMatcher::Step::Reply:
                lastReplyCut_ = cut;
                return {ExchangeOutcome::Reply, decoded(line), cut};
            case ReplyMatcher::Step::Unplaced:
                return {ExchangeOutcome::Unplaced, {}, false};
            case ReplyMatcher::Step::ReadOn:
                firstCut = cut;
                continue;
            }
        }
        if (mustStop())
            return stopped();
        switch (matcher_.windowEnded(clock_.elapsed(), !line.isEmpty())) {
        case ReplyMatcher::End::Reply:
            lastReplyCut_ = firstCut;
            return {ExchangeOutcome::Reply, decoded(matcher_.reply()), firstCut};
        case ReplyMatcher::End::Unplaced:
            return {ExchangeOutcome::Unplaced, {}, false};
        case ReplyMatcher::End::Timeout:
            break;
        }
        drainAfterTimeout_ = true;
        lastReplyCut_ = cut;
        // A line cut at the limit is this command's reply all the same.
        return {cut ? ExchangeOutcome::Reply : ExchangeOutcome::Timeout, decoded(line), cut};
    }
}

bool SerialConnection::mustStop() const
{
    return lost_ || !port_.isOpen() || stopRequested_ || TerminationSignals::requested();
}

bool SerialConnection::waitForBytes(const QDeadlineTimer& deadline)
{
    if (mustStop() || deadline.hasExpired())
        return false;
    if (betweenWaits_ && sinceHook_.elapsed() >= kHookInterval.count()) {
        if (!betweenWaits_())
            stopRequested_ = true;
        sinceHook_.start();
        // The hook may have closed the port (a close of the window) or seen a signal.
        if (mustStop())
            return false;
    }
    // Returns on the first new bytes, on an error, or when the slice passes: a signal that
    // ends the program is seen within one slice, not at the end of the read timeout.
    // With a hook, no longer than until it is next due, so it runs every kHookInterval.
    const qint64 slice
        = betweenWaits_ ? std::max<qint64>(1, kHookInterval.count() - sinceHook_.elapsed()) : kTerminationSlice.count();
    port_.waitForReadyRead(static_cast<int>(std::min<qint64>(deadline.remainingTime(), slice)));
    return true;
}

QByteArray SerialConnection::readLine(const QDeadlineTimer& deadline, bool* complete, bool* cut)
{
    QByteArray line;
    *complete = false;
    *cut = false;
    for (;;) {
        while (!lost_ && port_.bytesAvailable() > 0) {
            *complete = port_.canReadLine();
            // Without a complete line the buffer holds only this line's bytes, so taking it
            // all never eats into the next reply.
            const QByteArray chunk = *complete ? port_.readLine() : port_.readAll();
            const int room = kMaxReplyBytes - line.size();
            *cut = *cut || chunk.size() > room;
            line.append(chunk.left(room));
            if (*complete)
                return line;
        }
        if (!waitForBytes(deadline))
            return line;
    }
}

void SerialConnection::dropUntilQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds bound)
{
    const QDeadlineTimer whole(bound);
    qsizetype lines = 0;
    while (!mustStop()) {
        lines += port_.readAll().count('\n');
        QDeadlineTimer calm(quiet);
        if (whole.deadline() < calm.deadline())
            calm = whole;
        while (port_.bytesAvailable() == 0 && waitForBytes(calm)) {}
        if (mustStop() || port_.bytesAvailable() == 0 || whole.hasExpired())
            break;
    }
    if (mustStop())
        return;
    matcher_.linesDropped(clock_.elapsed(), lines);
    discardPending();
}

void SerialConnection::discardPending()
{
    // Lines dropped matter only while a reply is owed: then what the driver holds is read
    // first, so its lines are counted too. clear() drops whatever is left, in Qt's buffer and
    // the driver's; with nothing owed it is the whole discard, one call.
    const qint64 now = clock_.elapsed();
    if (matcher_.owed(now) == 0) {
        port_.clear(QSerialPort::Input);
        return;
    }
    port_.waitForReadyRead(0);
    const qsizetype lines = port_.readAll().count('\n');
    port_.clear(QSerialPort::Input);
    matcher_.linesDropped(now, lines);
}

void SerialConnection::flushInput()
{
    // clear(), not flush(): flush() only pushes output out; clear() drops the input held by
    // Qt and by the driver. The lines dropped pay owed replies, as before a command.
    if (isOpen())
        discardPending();
}

void SerialConnection::close()
{
#ifdef Q_OS_LINUX
    if (lowLatencyToRestore_ && port_.isOpen())
        Link::restoreLowLatency(port_.handle());
    lowLatencyToRestore_ = false;
#endif
    port_.close();
    openConnections().erase(this);
}

void SerialConnection::onError(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::NoError:
    case QSerialPort::TimeoutError:
    case QSerialPort::NotOpenError:
    case QSerialPort::OpenError:
    case QSerialPort::UnsupportedOperationError:
        return;
    default:
        break;
    }
    if (lost_ || !port_.isOpen())
        return;
    lost_ = true;
    // Closing inside Qt's own error report would pull the device out from under it.
    QMetaObject::invokeMethod(this, &SerialConnection::closeLostPort, Qt::QueuedConnection);
    emit connectionLost(name_, lossReason(error));
}

void SerialConnection::closeLostPort()
{
    close();
}
