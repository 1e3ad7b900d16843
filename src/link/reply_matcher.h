#pragma once

#include <QByteArray>

#include <chrono>
#include <deque>
#include <utility>

/// Which line is which command's reply: the rules of the exchange, without the port.
///
/// The unit names no command in its replies, so a line is placed by when it comes. The
/// transport owns a clock (milliseconds) and the bytes; it tells the matcher when a command
/// went out, each whole line as it comes and each line it dropped, and asks it how long to
/// read and what the exchange gave.
///
/// - Nothing owed: the first whole line is the reply, at once. Its latency is learned.
/// - A read that timed out owes one reply, for kOwedLifetime after the timeout. Lines dropped
///   (discarded before a command, or in the quiet wait after a timeout) pay owed replies, and
///   so does an exchange that got two lines.
/// - While a reply is owed, or when the first line may be a second copy of a recent reply,
///   the exchange reads on until its window ends: one line is the reply, two or more are
///   unplaced (none is shown), none is a timeout. A possible copy followed by the same bytes
///   is the reply: one of the two is a copy, and both say the same.
class ReplyMatcher
{
public:
    using Ms = std::chrono::milliseconds;

    static constexpr Ms kReadTimeout{2000};
    /// How long the window stays open past its first line: a unit catching up sends its late
    /// reply and this command's back to back, well within this even behind a 16 ms adapter.
    static constexpr Ms kSecondLine{50};
    /// A first line this soon after a reply, and the same bytes, may be its second copy: a
    /// unit that repeats a reply does so within 50 ms; 10 ms more for the scheduler on either
    /// side. No wider: a recorder at 0.1 s asks each query again 100 ms later, and a steady
    /// value must not cost it a wait.
    static constexpr Ms kCopyWindow{60};
    /// An owed reply is given up this long after the read that timed out, so a reply up to
    /// 10 s after its command (2 s timeout + 8.5 s, less the quiet wait) is still expected.
    static constexpr Ms kOwedLifetime{8500};
    /// Healthy replies whose latency is remembered; the largest of them is the unit's latency.
    /// What is learned is bounded twice: a slow spell is forgotten after this many replies,
    /// and the window it gives never exceeds the read timeout.
    static constexpr int kLatencySamples = 32;

    enum class Step {
        Reply,    ///< the line just given is the reply: the exchange ends
        ReadOn,   ///< read on until readUntil()
        Unplaced, ///< two lines in the window: the exchange ends, neither is shown
    };
    enum class End {
        Reply,    ///< the one line of the window is the reply (reply())
        Timeout,  ///< no whole line: a reply is owed from now on
        Unplaced, ///< a second line had begun: neither is shown
    };

    /// The port was opened: nothing is owed and nothing is known of the unit.
    void reset();

    /// A command went out at nowMs.
    void commandSent(qint64 nowMs);
    /// A whole line came at nowMs during the exchange.
    Step lineCame(qint64 nowMs, const QByteArray& line);
    /// When the exchange's read ends if no step ended it first (a clock time, ms).
    qint64 readUntil() const;
    /// The read ended at readUntil() without a step ending it; partialLine: bytes of a line
    /// had come without its end. A stop or a lost link is no window's end: nothing is called.
    End windowEnded(qint64 nowMs, bool partialLine);

    /// The line of a window that ended with End::Reply.
    QByteArray reply() const { return first_; }

    /// Lines dropped unread at nowMs (a discard, a quiet wait): each pays one owed reply.
    void linesDropped(qint64 nowMs, qsizetype lines);
    /// Owed replies still expected at nowMs.
    int owed(qint64 nowMs) const;
    /// The latency learned from healthy replies; negative while none is known.
    qint64 learnedLatencyMs() const;
    /// The window's length while reading on: min(read timeout, 2 x latency + kSecondLine),
    /// the whole read timeout while no latency is known.
    qint64 windowMs() const;

private:
    void expire(qint64 nowMs);
    void learn(qint64 latencyMs);
    void remember(qint64 nowMs, const QByteArray& line);
    void payOne();

    std::deque<qint64> owedUntil_; ///< when each owed reply is given up
    std::deque<qint64> latencies_; ///< of the last healthy replies, oldest first
    qint64 sentAt_ = 0;
    bool readingOn_ = false; ///< this exchange waits for its window to end
    bool maybeCopy_ = false; ///< ... because its first line repeats a recent reply
    int lines_ = 0;          ///< whole lines this exchange
    qint64 firstAt_ = 0;
    QByteArray first_;
    /// The lines taken in the last kCopyWindow, with when they came: a copy may follow any.
    std::deque<std::pair<qint64, QByteArray>> recent_;
};
