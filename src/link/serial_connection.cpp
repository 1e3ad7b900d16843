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
    : QObject(parent),
      name_(name),
      device_(device)
{
    port_.setPortName(device);
    Link::configureUnitLine(&port_);
    port_.setReadBufferSize(kReadBufferBytes);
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
    return true;
}

bool SerialConnection::isOpen() const
{
    return !lost_ && port_.isOpen();
}

QString SerialConnection::exchange(const QString& command)
{
    lastReplyCut_ = false;
    // A program that is to end sends nothing more; its caller sees requested() and stops.
    if (!isOpen() || TerminationSignals::requested())
        return QString();
    // A reply that came late, or twice, must not be read as this command's.
    port_.clear(QSerialPort::Input);
    port_.write(command.toUtf8() + termByte);
    port_.flush();
    const QByteArray line = readReplyLine();
    // With its size given, Qt 5 decodes past a NUL byte instead of stopping there.
    return QString::fromUtf8(line.constData(), line.size());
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
        if (lost_ || !port_.isOpen() || deadline.hasExpired() || TerminationSignals::requested())
            return line;
        // Returns on the first new bytes, on an error, or when the slice passes: a signal
        // that ends the program is seen within one slice, not at the end of the read timeout.
        port_.waitForReadyRead(static_cast<int>(std::min<qint64>(deadline.remainingTime(), kTerminationSlice.count())));
    }
}

QByteArray SerialConnection::readReplyLine()
{
    const QDeadlineTimer deadline(kReadTimeout);
    bool complete = false;
    bool cut = false;
    QByteArray line = readLine(deadline, &complete, &cut);
    if (complete && lastReadTimedOut_) {
        // A unit that missed the last deadline answers in order: its late reply first, then
        // this command's close behind it. A line alone is this command's reply.
        for (;;) {
            QDeadlineTimer prompt(kLateReplyWindow);
            if (deadline.deadline() < prompt.deadline())
                prompt = deadline;
            bool next = false;
            bool followingCut = false;
            const QByteArray following = readLine(prompt, &next, &followingCut);
            if (!next) {
                // A partial line after it belongs to no reply read here; the next exchange
                // discards it.
                break;
            }
            line = following;
            cut = followingCut;
        }
    }
    lastReadTimedOut_ = !complete;
    lastReplyCut_ = cut;
    return line;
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
