#pragma once

#include "link/unit_port.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QStringList>

#include <chrono>

namespace Link {
/// Every reason SerialConnection::connectionLost gives, for the status bar's fit.
QStringList connectionLossReasons();
} // namespace Link

/// One open serial port to the unit: 115200 baud, 8N1, no flow control, and the
/// line-oriented command exchange on it.
///
/// A read or write error other than a timeout marks the connection lost (once, however many
/// errors Qt reports), closes the port through a queued call, and from then on every
/// operation returns at once without touching the port.
class SerialConnection : public QObject
{
    Q_OBJECT

public:
    static constexpr qint32 kBaudRate = Link::kUnitBaudRate;
    static constexpr std::chrono::milliseconds kReadTimeout{2000};
    /// Bytes of one reply line kept; the rest of a longer line is read and dropped.
    static constexpr int kMaxReplyBytes = 4096;
    /// How long the exchange waits for the port at a time before it asks whether the program
    /// is to end (TerminationSignals::requested()).
    static constexpr std::chrono::milliseconds kTerminationSlice{50};
    /// What Qt itself may buffer from the port.
    static constexpr qint64 kReadBufferBytes = 64 * 1024;

    /// name: the port's name as shown; device: what the port is opened with.
    SerialConnection(const QString& name, const QString& device, QObject* parent = nullptr);
    ~SerialConnection() override;

    /// Opens the port; on failure returns false with the whole message for the operator in
    /// *message (openFailureMessage). The device is opened and locked by its real path
    /// (realDevicePath), so a program that names it through a link is refused too. On Linux
    /// it also takes an flock on it (exclusive_lock.h) and asks the driver for low latency,
    /// where the driver allows it (low_latency.h).
    bool open(QString* message);

    QString name() const { return name_; }
    bool isOpen() const;
    /// Bytes Qt holds from the port, read and not yet taken; never above kReadBufferBytes.
    qint64 bufferedBytes() const { return port_.isOpen() ? port_.bytesAvailable() : 0; }

    /// How soon a second line must follow the first for the first to count as a late reply.
    static constexpr std::chrono::milliseconds kLateReplyWindow{50};

    /// Discards the input still pending, writes command + termByte as one write, then reads
    /// one reply line: the bytes up to and including the first LF, or what arrived before the
    /// read timeout (2 s for the whole line). Returned decoded as UTF-8 (invalid bytes become
    /// U+FFFD, a NUL byte stays U+0000), line ending kept.
    ///
    /// After a read that timed out, the earlier command's reply may still be on its way and
    /// arrive first. So the line read then is taken only when no further line follows within
    /// kLateReplyWindow; when lines keep following that promptly, the last of them is the
    /// reply (the unit catching up), still within the read timeout.
    ///
    /// Once a signal asked the program to end (TerminationSignals::requested()), it returns
    /// within kTerminationSlice with what arrived, and later calls send nothing.
    QString exchange(const QString& command);

    /// The last exchange's reply line was longer than kMaxReplyBytes; the rest was dropped.
    bool lastReplyCut() const { return lastReplyCut_; }

    /// Discards everything received and not yet read, in Qt's buffer and the driver's.
    void flushInput();

    /// Closes the port, and gives back a low-latency flag that open() set.
    void close();

signals:
    /// Emitted once when the port fails while open (adapter unplugged, port gone).
    void connectionLost(const QString& name, const QString& reason);

private:
    void onError(QSerialPort::SerialPortError error);
    void closeLostPort();
    /// One line, or what arrived before the deadline; *complete tells which, *cut whether
    /// bytes over kMaxReplyBytes were dropped.
    QByteArray readLine(const QDeadlineTimer& deadline, bool* complete, bool* cut);
    QByteArray readReplyLine();

    QSerialPort port_;
    QString name_;
    QString device_;
    bool lost_ = false;
    bool lastReadTimedOut_ = false; ///< its reply may still arrive, ahead of the next one
    bool lastReplyCut_ = false;
#ifdef Q_OS_LINUX
    bool lowLatencyToRestore_ = false;
#endif
};
