#pragma once

#include "link/unit_channel.h"
#include "link/unit_port.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QStringList>

#include <chrono>
#include <deque>
#include <functional>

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
class SerialConnection : public UnitChannel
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

    QString name() const override { return name_; }
    /// The device as given, before its links are resolved.
    QString device() const { return device_; }
    bool isOpen() const override;
    /// Bytes Qt holds from the port, read and not yet taken; never above kReadBufferBytes.
    qint64 bufferedBytes() const { return port_.isOpen() ? port_.bytesAvailable() : 0; }

    /// How soon a second line must follow the first for the first to count as a late reply.
    static constexpr std::chrono::milliseconds kLateReplyWindow{50};
    /// After opening, the line must stay quiet this long before the first command: twice an
    /// FTDI adapter's default latency timer, which may still hold bytes sent before the open.
    static constexpr std::chrono::milliseconds kOpenQuiet{32};
    /// The most the quiet wait after opening may take (a unit that streams never goes quiet).
    static constexpr std::chrono::milliseconds kOpenSettleBound{100};
    /// After a read that timed out, the line must stay quiet this long before the next command:
    /// a reply just past the timeout is dropped then, instead of being read as the next one's.
    static constexpr std::chrono::milliseconds kQuietAfterTimeout{200};
    static constexpr std::chrono::milliseconds kTimeoutDrainBound{400};
    /// While earlier replies are owed, a line that comes later than this after its command
    /// may be one of them: it is dropped rather than shown under the wrong label.
    static constexpr std::chrono::milliseconds kPromptReply{50};
    /// A reply owed for longer than this is taken as lost.
    static constexpr std::chrono::milliseconds kOwedReplyHorizon{10000};
    /// The longest the exchange goes between two calls of the hook set with setBetweenWaits.
    static constexpr std::chrono::milliseconds kHookInterval{25};

    /// Called while an exchange waits for the port, every kHookInterval since it was last
    /// called or eventsServed() (never while a healthy unit answers at once); returning false ends the exchange at
    /// once, with what arrived, as a termination signal does. The panel keeps its window answering here.
    void setBetweenWaits(std::function<bool()> hook) { betweenWaits_ = std::move(hook); }
    /// The caller has just served its events (an operation begins in its event loop): the
    /// hook is next due kHookInterval from now. The time counts on across exchanges, so
    /// several slow replies in a row cannot add up to a long wait without the hook.
    void eventsServed() { sinceHook_.start(); }

    /// Discards the input still pending, writes command + termByte as one write, then reads
    /// one reply line: the bytes up to and including the first LF, or what arrived before the
    /// read timeout (2 s for the whole line). Returned decoded as UTF-8 (invalid bytes become
    /// U+FFFD, a NUL byte stays U+0000), line ending kept.
    ///
    /// Before the first command after open(), input is dropped until the line has been quiet
    /// for kOpenQuiet (at most kOpenSettleBound): a reply left from an earlier program's
    /// exchange is never taken.
    ///
    /// A read that timed out leaves its reply owed. Before the next command, input is dropped
    /// until the line has been quiet for kQuietAfterTimeout (at most kTimeoutDrainBound); each
    /// line dropped pays one owed reply. While replies are owed, a line followed within
    /// kLateReplyWindow by another is an owed one (the unit catching up), and so is a line
    /// that comes later than kPromptReply after the command: it is dropped and the read goes
    /// on. A prompt line is this command's reply, and the unit is taken to keep up again.
    ///
    /// Once a signal asked the program to end (TerminationSignals::requested()), it returns
    /// within kTerminationSlice with what arrived, and later calls send nothing.
    Link::ExchangeResult exchange(const QString& command) override;

    /// The last exchange's reply line was longer than kMaxReplyBytes; the rest was dropped.
    bool lastReplyCut() const { return lastReplyCut_; }

    /// Discards everything received and not yet read, in Qt's buffer and the driver's.
    void flushInput() override;

    /// Closes the port, and gives back a low-latency flag that open() set.
    void close() override;

private:
    void onError(QSerialPort::SerialPortError error);
    void closeLostPort();
    /// One line, or what arrived before the deadline; *complete tells which, *cut whether
    /// bytes over kMaxReplyBytes were dropped.
    QByteArray readLine(const QDeadlineTimer& deadline, bool* complete, bool* cut);
    QByteArray readReplyLine(bool* complete);
    /// The exchange is to end now: the port is gone or closed, the program is to end, or the
    /// hook asked for it.
    bool mustStop() const;
    /// Waits for new bytes for at most one slice, calling the hook when it is due; false when
    /// the deadline passed or the exchange must stop.
    bool waitForBytes(const QDeadlineTimer& deadline);
    /// Waits until a whole line is buffered; false when the deadline came first.
    bool waitForLine(const QDeadlineTimer& deadline);
    /// Drops input until none came for quiet, or bound passed; lines dropped pay owed replies.
    void dropUntilQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds bound);
    void payOwed(qsizetype lines);

    QSerialPort port_;
    QString name_;
    QString device_;
    bool lost_ = false;
    bool settleAfterOpen_ = false;   ///< no command yet since open()
    bool drainAfterTimeout_ = false; ///< the last read timed out
    bool stopRequested_ = false;     ///< the hook ended this exchange
    std::function<bool()> betweenWaits_;
    QElapsedTimer clock_;          ///< since construction; owed replies are stamped with it
    QElapsedTimer sinceHook_;      ///< since the hook was last called, or eventsServed()
    std::deque<qint64> owedSince_; ///< when each command whose reply is owed was sent
    bool lastReplyCut_ = false;
#ifdef Q_OS_LINUX
    bool lowLatencyToRestore_ = false;
#endif
};
