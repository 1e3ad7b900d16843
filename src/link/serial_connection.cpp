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
    openConnections().insert(this);
    settleAfterOpen_ = true;
    drainAfterTimeout_ = false;
    owedSince_.clear();
    return true;
}

bool SerialConnection::isOpen() const
{
    return !lost_ && port_.isOpen();
}

Link::ExchangeResult SerialConnection::exchange(const QString& command)
{
    using Link::ExchangeOutcome;
    lastReplyCut_ = false;
    // A program that is to end sends nothing more; its caller sees requested() and stops.
    if (!isOpen())
        return {ExchangeOutcome::Lost, {}, false};
    if (TerminationSignals::requested())
        return {ExchangeOutcome::Stopped, {}, false};
    stopRequested_ = false;
    // An adapter holds bytes back for its latency timer: a reply written before the open, or
    // one just past a timeout, may arrive after any discard made at once.
    if (settleAfterOpen_) {
        settleAfterOpen_ = false;
        dropUntilQuiet(kOpenQuiet, kOpenSettleBound);
    } else if (drainAfterTimeout_) {
        drainAfterTimeout_ = false;
        dropUntilQuiet(kQuietAfterTimeout, kTimeoutDrainBound);
    }
    if (mustStop())
        return {isOpen() ? ExchangeOutcome::Stopped : ExchangeOutcome::Lost, {}, false};
    // A reply that came late, or twice, must not be read as this command's.
    port_.clear(QSerialPort::Input);
    port_.write(command.toUtf8() + termByte);
    port_.flush();
    bool complete = false;
    const QByteArray line = readReplyLine(&complete);
    // With its size given, Qt 5 decodes past a NUL byte instead of stopping there.
    const QString text = QString::fromUtf8(line.constData(), line.size());
    // A line cut at the limit is this command's reply all the same.
    ExchangeOutcome outcome = ExchangeOutcome::Reply;
    if (!complete && !lastReplyCut_)
        outcome = !isOpen() ? ExchangeOutcome::Lost : mustStop() ? ExchangeOutcome::Stopped : ExchangeOutcome::Timeout;
    return {outcome, text, lastReplyCut_};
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

bool SerialConnection::waitForLine(const QDeadlineTimer& deadline)
{
    while (!port_.canReadLine()) {
        if (!waitForBytes(deadline))
            return !mustStop() && port_.canReadLine();
    }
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

QByteArray SerialConnection::readReplyLine(bool* replyComplete)
{
    QElapsedTimer sent;
    sent.start();
    const QDeadlineTimer deadline(kReadTimeout);
    while (!owedSince_.empty() && clock_.elapsed() - owedSince_.front() > kOwedReplyHorizon.count())
        owedSince_.pop_front();
    bool complete = false;
    bool cut = false;
    QByteArray line = readLine(deadline, &complete, &cut);
    while (complete && !owedSince_.empty()) {
        const qint64 arrived = sent.elapsed();
        // A unit that missed a deadline answers in order: its late reply first, then this
        // command's close behind it.
        QDeadlineTimer prompt(kLateReplyWindow);
        if (deadline.deadline() < prompt.deadline())
            prompt = deadline;
        if (waitForLine(prompt)) {
            owedSince_.pop_front();
            line = readLine(deadline, &complete, &cut);
            continue;
        }
        if (mustStop())
            break;
        if (arrived <= kPromptReply.count()) {
            // Answered at once: the unit keeps up again, and what it owed is lost.
            owedSince_.clear();
            break;
        }
        // Late enough to be an owed reply: never shown under this command's label.
        owedSince_.pop_front();
        line = readLine(deadline, &complete, &cut);
    }
    if (!complete && !mustStop()) {
        owedSince_.push_back(clock_.elapsed() - sent.elapsed());
        drainAfterTimeout_ = true;
    }
    lastReplyCut_ = cut;
    *replyComplete = complete;
    return line;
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
    lines += port_.readAll().count('\n');
    port_.clear(QSerialPort::Input);
    payOwed(lines);
}

void SerialConnection::payOwed(qsizetype lines)
{
    for (; lines > 0 && !owedSince_.empty(); --lines)
        owedSince_.pop_front();
}

void SerialConnection::flushInput()
{
    // clear(), not flush(): flush() only pushes output out; clear() drops the input held by
    // Qt and by the driver.
    if (isOpen())
        port_.clear(QSerialPort::Input);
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
