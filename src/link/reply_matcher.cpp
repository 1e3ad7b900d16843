#include "link/reply_matcher.h"

#include <algorithm>

void ReplyMatcher::reset()
{
    owedUntil_.clear();
    latencies_.clear();
    readingOn_ = false;
    maybeCopy_ = false;
    lines_ = 0;
    first_.clear();
    recent_.clear();
}

void ReplyMatcher::commandSent(qint64 nowMs)
{
    expire(nowMs);
    sentAt_ = nowMs;
    readingOn_ = !owedUntil_.empty();
    maybeCopy_ = false;
    lines_ = 0;
    first_.clear();
}

ReplyMatcher::Step ReplyMatcher::lineCame(qint64 nowMs, const QByteArray& line)
{
    ++lines_;
    // Nothing owed, and the first line repeated a recent reply: a second line with the same
    // bytes means one of the two is a copy, and either way the reply says this.
    if (lines_ == 2 && maybeCopy_ && line == first_) {
        remember(nowMs, line);
        return Step::Reply;
    }
    if (lines_ >= 2) {
        // Timing cannot tell which of two lines is this command's: neither is shown, and one
        // of them was a reply owed (or a copy).
        payOne();
        remember(nowMs, line);
        return Step::Unplaced;
    }
    firstAt_ = nowMs;
    first_ = line;
    if (readingOn_)
        return Step::ReadOn;
    // The same bytes as a reply just before: maybe its second copy. Replies that differ, or
    // come later, cost a healthy unit nothing.
    const bool maybeCopy = std::any_of(recent_.begin(), recent_.end(), [&](const auto& taken) {
        return taken.second == line && nowMs - taken.first <= kCopyWindow.count();
    });
    if (maybeCopy) {
        readingOn_ = true;
        maybeCopy_ = true;
        return Step::ReadOn;
    }
    learn(nowMs - sentAt_);
    remember(nowMs, line);
    return Step::Reply;
}

qint64 ReplyMatcher::readUntil() const
{
    // Until a line comes the read waits its whole timeout: a slow reply is no reason to owe.
    if (lines_ == 0)
        return sentAt_ + kReadTimeout.count();
    return std::max(sentAt_ + windowMs(), firstAt_ + kSecondLine.count());
}

ReplyMatcher::End ReplyMatcher::windowEnded(qint64 nowMs, bool partialLine)
{
    if (lines_ == 0) {
        // One reply owed, for a fixed time: nothing renews it.
        owedUntil_.push_back(nowMs + kOwedLifetime.count());
        return End::Timeout;
    }
    // A second line had begun: its end, when it comes, is dropped and pays then.
    if (partialLine)
        return End::Unplaced;
    // A lone line is the reply, never dropped as owed: that would make every slow reply owe
    // the next one.
    remember(firstAt_, first_);
    return End::Reply;
}

void ReplyMatcher::linesDropped(qint64 nowMs, qsizetype lines)
{
    expire(nowMs);
    for (; lines > 0; --lines)
        payOne();
}

int ReplyMatcher::owed(qint64 nowMs) const
{
    return int(std::count_if(owedUntil_.begin(), owedUntil_.end(), [nowMs](qint64 until) { return until > nowMs; }));
}

qint64 ReplyMatcher::learnedLatencyMs() const
{
    if (latencies_.empty())
        return -1;
    return *std::max_element(latencies_.begin(), latencies_.end());
}

qint64 ReplyMatcher::windowMs() const
{
    const qint64 latency = learnedLatencyMs();
    if (latency < 0)
        return kReadTimeout.count();
    return std::min<qint64>(kReadTimeout.count(), 2 * latency + kSecondLine.count());
}

void ReplyMatcher::expire(qint64 nowMs)
{
    while (!owedUntil_.empty() && owedUntil_.front() <= nowMs)
        owedUntil_.pop_front();
}

void ReplyMatcher::learn(qint64 latencyMs)
{
    latencies_.push_back(std::max<qint64>(latencyMs, 0));
    if (latencies_.size() > std::size_t(kLatencySamples))
        latencies_.pop_front();
}

void ReplyMatcher::remember(qint64 nowMs, const QByteArray& line)
{
    while (!recent_.empty() && nowMs - recent_.front().first > kCopyWindow.count())
        recent_.pop_front();
    recent_.emplace_back(nowMs, line);
}

void ReplyMatcher::payOne()
{
    if (!owedUntil_.empty())
        owedUntil_.pop_front();
}
