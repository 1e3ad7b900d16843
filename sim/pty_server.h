#pragma once

#include "sim/line_reader.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

/// What a simulated unit does wrong; each field is one switch.
struct Faults
{
    bool silent = false;      ///< never replies
    int delayMs = 0;          ///< holds every reply back this long
    bool invalidUtf8 = false; ///< replaces the first byte of each reply with 0xFF 0xFE
    bool lfOnly = false;      ///< ends replies with LF alone
    bool overlong = false;    ///< answers with a long line that has no LF
    bool stream = false;      ///< sends bytes without pause, no LF
    int unplugAfterMs = -1;   ///< closes the line this long after start
};

struct ServerOptions
{
    bool paced = false; ///< 115200 baud 8N1 both ways: 86.8 us a byte
    int latencyMs = 0;  ///< adapter-like hold-back before each reply
    Faults faults;
    std::string logPath;    ///< wire log file, when not empty
    bool logAppend = false; ///< added after what the log file holds, instead of replacing it
};

/// A reply to one command, and how long to hold it back.
struct Reply
{
    std::string bytes;
    int delayMs = 0;
    /// Sent when due without holding up the commands after it, as a unit that answers each
    /// command in its own time would (a reply late past the next command's); otherwise the
    /// unit answers nothing else until this is sent.
    bool detached = false;
    /// The same bytes sent again this long after them, in a write of their own; negative: once.
    int copyAfterMs = -1;
};

struct WireEvent
{
    double timeS;   ///< monotonic, seconds since the server started
    bool fromPanel; ///< a command received (true) or a reply sent (false)
    std::string bytes;
};

/// Serves a unit on a new pseudo-terminal, from a thread of its own.
///
/// The server owns the controlling side in raw mode and keeps the device side open itself,
/// so clients may come and go. Lines are split at LF and handed to the responder with any CR
/// still on them.
class PtyServer
{
public:
    using Responder = std::function<std::optional<Reply>(const std::string& line)>;
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::nanoseconds kByteTime{86806}; // 10 bits at 115200 baud
    static constexpr std::size_t kOverlongBytes = 100000;
    /// Events the in-memory wire log keeps: the most recent ones, about half an hour of
    /// polling, so a unit left running for days stays in bounded memory. The file log
    /// (ServerOptions::logPath) keeps every event.
    static constexpr std::size_t kMaxLogEvents = 20000;
    /// Bytes of a command line kept while its LF has not come (LineReader).
    static constexpr std::size_t kMaxLineBytes = LineReader::kMaxLineBytes;

    PtyServer(Responder responder, ServerOptions options = {});
    ~PtyServer();

    PtyServer(const PtyServer&) = delete;
    PtyServer& operator=(const PtyServer&) = delete;

    /// Creates the pseudo-terminal and starts serving; false with a reason on failure.
    bool start(std::string* error = nullptr);
    void stop();

    /// The device path a client opens, e.g. /dev/pts/4.
    std::string devicePath() const { return devicePath_; }

    void setFaults(const Faults& faults);
    /// Closes the line at once, as pulling the adapter would.
    void unplug();
    bool unplugged() const;

    /// The most recent kMaxLogEvents events, oldest first.
    std::vector<WireEvent> wireLog() const;
    /// The commands in wireLog(), without their CR LF.
    std::vector<std::string> commands() const;

private:
    void serve();
    void handleLine(const std::string& line);
    void sendReply(const std::string& bytes);
    /// Bytes written before an error, a stop or an unplug.
    std::size_t writeAll(const char* data, std::size_t size);
    /// Sleeps until then, or less when stopping or unplugging; false in the latter case.
    bool waitFor(std::chrono::milliseconds delay);
    bool waitUntil(Clock::time_point target);
    bool interrupted() const;
    void record(bool fromPanel, const std::string& bytes);
    void closeLine();
    /// Sets a request flag and wakes the serving thread out of poll() and any hold-back.
    void requestAndWake(bool PtyServer::*request);
    Faults faults() const;
    /// Sends the detached replies that are due; the time until the next one, at most limitMs.
    int sendDue(int limitMs);

    Responder responder_;
    ServerOptions options_;
    int master_ = -1;
    int slave_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::string devicePath_;
    Clock::time_point started_;
    std::thread thread_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool unplugRequested_ = false;
    bool unplugged_ = false;
    std::deque<WireEvent> log_;
    std::multimap<Clock::time_point, std::string> scheduled_; ///< detached replies and copies (serving thread only)
    FILE* logFile_ = nullptr;
};
