#pragma once

#include "link/reply_matcher.h"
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
    static constexpr std::chrono::milliseconds kReadTimeout = ReplyMatcher::kReadTimeout;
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

    /// After opening, the line must stay quiet this long before the first command where
    /// nothing tells how long the adapter holds bytes back (Windows): twice an FTDI adapter's
    /// default 16 ms latency timer, which may still hold bytes sent before the open.
    static constexpr std::chrono::milliseconds kOpenQuiet{32};
    /// The quiet wait after opening a pseudo-terminal, which holds nothing back: a few
    /// milliseconds for the writer on the other side to be scheduled.
    static constexpr std::chrono::milliseconds kOpenQuietPty{4};
    /// The most the quiet wait after opening may take (a unit that streams never goes quiet).
    static constexpr std::chrono::milliseconds kOpenSettleBound{100};
    /// After a read that timed out, the line must stay quiet this long before the next command:
    /// a reply just past the timeout is dropped then, instead of being read as the next one's.
    static constexpr std::chrono::milliseconds kQuietAfterTimeout{200};
    static constexpr std::chrono::milliseconds kTimeoutDrainBound{400};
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
    /// read timeout (2 s for the whole line, and while reading on, 50 ms past a line that
    /// came just before it). Returned decoded as UTF-8 (invalid bytes become
    /// U+FFFD, a NUL byte stays U+0000), line ending kept.
    ///
    /// Before the first command after open(), input is dropped until the line has been quiet
    /// for openQuiet() (at most kOpenSettleBound): a reply left from an earlier program's
    /// exchange is never taken.
    ///
    /// Which line is the reply is ReplyMatcher's to say: the first whole line while nothing is
    /// owed; while a reply is owed (a read timed out), the one line of the exchange's window,
    /// and Unplaced when two came. After a read that timed out, input is dropped until the line
    /// has been quiet for kQuietAfterTimeout (at most kTimeoutDrainBound). Every line dropped,
    /// there or in the discard before each command, pays an owed reply.
    ///
    /// Once a signal asked the program to end (TerminationSignals::requested()), it returns
    /// within kTerminationSlice with what arrived, and later calls send nothing.
    Link::ExchangeResult exchange(const QString& command) override;

    /// The quiet wait before the first command: twice what the adapter may hold bytes back
    /// (its latency timer as the driver reports it, 1 ms with the low-latency flag),
    /// kOpenQuietPty on a pseudo-terminal, kOpenQuiet where nothing tells. Set by open().
    std::chrono::milliseconds openQuiet() const { return openQuiet_; }
    /// The rules that place the replies, as they stand (owed replies, learned latency).
    const ReplyMatcher& matcher() const { return matcher_; }
    /// The clock the matcher is fed with: milliseconds since construction.
    qint64 clockMs() const { return clock_.elapsed(); }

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
    /// Reads lines until the matcher says which is the reply, or the window ends.
    Link::ExchangeResult readReply();
    /// The outcome of an exchange that must stop now: Lost or Stopped.
    Link::ExchangeResult stopped() const;
    /// The exchange is to end now: the port is gone or closed, the program is to end, or the
    /// hook asked for it.
    bool mustStop() const;
    /// Waits for new bytes for at most one slice, calling the hook when it is due; false when
    /// the deadline passed or the exchange must stop.
    bool waitForBytes(const QDeadlineTimer& deadline);
    /// Drops input until none came for quiet, or bound passed; lines dropped pay owed replies.
    void dropUntilQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds bound);
    /// Drops the input pending, in Qt's buffer and the driver's; the lines in it pay owed replies.
    void discardPending();

    QSerialPort port_; ///< a child too, so a test can reach it as a burst of errors would
    QString name_;
    QString device_;
    bool lost_ = false;
    bool settleAfterOpen_ = false;   ///< no command yet since open()
    bool drainAfterTimeout_ = false; ///< the last read timed out
    bool stopRequested_ = false;     ///< the hook ended this exchange
    std::function<bool()> betweenWaits_;
    QElapsedTimer clock_;     ///< since construction; the matcher's clock
    QElapsedTimer sinceHook_; ///< since the hook was last called, or eventsServed()
    ReplyMatcher matcher_;
    std::chrono::milliseconds openQuiet_ = kOpenQuiet;
    bool lastReplyCut_ = false;
#ifdef Q_OS_LINUX
    bool lowLatencyToRestore_ = false;
#endif
};
