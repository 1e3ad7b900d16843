/*
 * Runs a simulated serial unit on a new pseudo-terminal. start sets the line up in raw mode at
 * 115200 and starts a thread running serve. serve polls the controlling side and a wake-up pipe,
 * cuts the incoming bytes into lines with a LineReader and hands each to the responder through
 * handleLine. A reply is sent at once after its hold-back, optionally paced byte by byte, or is
 * queued in scheduled_ for sendDue to send later. Other threads reach the serving thread only
 * through the faults and the request flags under mutex_; stop and unplug set a flag, notify the
 * condition variable and write to the pipe, so both poll and timed waits end early. Each command
 * received and each reply byte written is recorded in a bounded in-memory log and, when a log path
 * is given, in a file.
 */
#include "sim/pty_server.h"

#include "sim/line_reader.h"

#include "sim/wire_escape.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace {

// Reads errno, so it must be called straight after the failing call, before anything else can
// change errno.
std::string systemError(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

PtyServer::PtyServer(Responder responder, ServerOptions options)
    : responder_(std::move(responder)),
      options_(std::move(options))
{}

PtyServer::~PtyServer()
{
    stop();
}

// Each failure returns at once and leaves what was already opened for stop(), which the destructor
// calls, to close.
bool PtyServer::start(std::string* error)
{
    auto fail = [&](const char* what) {
        if (error)
            *error = systemError(what);
        return false;
    };
    // O_NOCTTY keeps the new terminal from becoming this process's controlling terminal.
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0)
        return fail("posix_openpt");
    if (grantpt(master_) != 0 || unlockpt(master_) != 0)
        return fail("grantpt/unlockpt");
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0)
        return fail("ptsname_r");
    devicePath_ = name;
    // Holding the device side open keeps the line up while clients come and go.
    slave_ = ::open(name, O_RDWR | O_NOCTTY);
    if (slave_ < 0)
        return fail("open pty");
    termios tio{};
    if (tcgetattr(slave_, &tio) != 0)
        return fail("tcgetattr");
    // Raw mode turns off echo, line editing and CR/LF translation, so bytes cross exactly as
    // written.
    cfmakeraw(&tio);
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    if (tcsetattr(slave_, TCSANOW, &tio) != 0)
        return fail("tcsetattr");
    // Non-blocking, so a full terminal buffer makes write fail with EAGAIN and writeAll waits in
    // poll, where a stop or unplug can still end the wait.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    // A byte written to the write end makes the read end readable and so ends the serving thread's
    // poll early.
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return fail("pipe");
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    // A program the test process starts must not inherit the line: its copy of the
    // controlling side would keep the line up after an unplug.
    for (int fd : {master_, slave_, wakeRead_, wakeWrite_})
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (!options_.logPath.empty()) {
        // "a" keeps what the file already holds, "w" empties it first.
        logFile_ = std::fopen(options_.logPath.c_str(), options_.logAppend ? "a" : "w");
        if (!logFile_)
            return fail("open log");
    }
    // The zero point for wire log times and for the unplugAfterMs fault.
    started_ = Clock::now();
    thread_ = std::thread(&PtyServer::serve, this);
    return true;
}

void PtyServer::stop()
{
    // The thread is joined before the descriptors close, so it never polls or writes a closed
    // descriptor; every descriptor is reset to -1 and the log file to null, so a second stop, as
    // the destructor makes, closes nothing twice.
    requestAndWake(&PtyServer::stopping_);
    if (thread_.joinable())
        thread_.join();
    closeLine();
    for (int* fd : {&wakeRead_, &wakeWrite_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    if (logFile_)
        std::fclose(logFile_);
    logFile_ = nullptr;
}

// Locked because the serving thread copies the faults at every turn of its loop.
void PtyServer::setFaults(const Faults& faults)
{
    std::lock_guard<std::mutex> lock(mutex_);
    options_.faults = faults;
}

Faults PtyServer::faults() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return options_.faults;
}

void PtyServer::unplug()
{
    requestAndWake(&PtyServer::unplugRequested_);
}

// The pointer to member picks which flag is set. The condition variable ends a hold-back in
// waitUntil, and the pipe byte ends a poll; both are needed because the thread may be in either.
void PtyServer::requestAndWake(bool PtyServer::*request)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        this->*request = true;
    }
    wake_.notify_all();
    // Before start or after stop there is no pipe, and only the flag is set.
    if (wakeWrite_ >= 0 && ::write(wakeWrite_, "x", 1) < 0) {
        // The thread also polls with a timeout; a lost wake-up only delays it.
    }
}

bool PtyServer::unplugged() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return unplugged_;
}

// unplugged_ is set only when an unplug was requested, so a stop or a poll failure closes the line
// without reporting it unplugged.
void PtyServer::closeLine()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (int* fd : {&master_, &slave_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    if (unplugRequested_)
        unplugged_ = true;
}

std::vector<WireEvent> PtyServer::wireLog() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return std::vector<WireEvent>(log_.begin(), log_.end());
}

// Every received line was recorded with an added LF; trailing CR and LF are stripped, so
// "PING\r\n" gives "PING".
std::vector<std::string> PtyServer::commands() const
{
    std::vector<std::string> result;
    for (const WireEvent& event : wireLog()) {
        if (!event.fromPanel)
            continue;
        std::string line = event.bytes;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        result.push_back(line);
    }
    return result;
}

// The time is taken before locking, so waiting for the lock does not shift it; past kMaxLogEvents
// the oldest event is dropped.
void PtyServer::record(bool fromPanel, const std::string& bytes)
{
    const double t = std::chrono::duration<double>(Clock::now() - started_).count();
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back({t, fromPanel, bytes});
    if (log_.size() > kMaxLogEvents)
        log_.pop_front();
    if (logFile_) {
        // Long replies are shortened in the file; the in-memory log keeps them whole.
        const std::string shown = bytes.size() > 200 ? bytes.substr(0, 200) + "..." : bytes;
        std::fprintf(logFile_, "%.6f %s %s\n", t, fromPanel ? "cmd" : "reply", Sim::escapeWireBytes(shown).c_str());
        std::fflush(logFile_);
    }
}

bool PtyServer::waitFor(std::chrono::milliseconds delay)
{
    return waitUntil(Clock::now() + delay);
}

// The predicate makes the wait return at once when a flag is already set, and a spurious wake-up
// goes back to waiting.
bool PtyServer::waitUntil(Clock::time_point target)
{
    // Sleeps, never spins: the machine may be running the panel on the same core.
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_until(lock, target, [this] { return stopping_ || unplugRequested_; });
    return !stopping_ && !unplugRequested_;
}

bool PtyServer::interrupted() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_ || unplugRequested_;
}

// A write that fails with EAGAIN or EINTR, or writes nothing, waits up to 50 ms for room and then
// tries again; interrupted() is checked on each round, so a stop cannot hang here.
std::size_t PtyServer::writeAll(const char* data, std::size_t size)
{
    std::size_t written = 0;
    while (written < size && !interrupted()) {
        const ssize_t n = ::write(master_, data + written, size - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            break;
        pollfd out{master_, POLLOUT, 0};
        ::poll(&out, 1, 50);
    }
    return written;
}

void PtyServer::sendReply(const std::string& bytes)
{
    std::size_t sent = 0;
    if (!options_.paced) {
        sent = writeAll(bytes.data(), bytes.size());
    } else {
        // Byte i is on the wire once (i + 1) byte times have passed; a late wake-up sends
        // every byte due by then, so lateness never adds up.
        const auto t0 = Clock::now();
        while (sent < bytes.size()) {
            // Worked example: if the thread wakes 300 us after t0 instead of 86.8 us, due is 300 /
            // 86.8 = 3, so bytes 0 to 2 go in one write.
            if (!waitUntil(t0 + kByteTime * static_cast<long>(sent + 1)))
                break;
            const auto due
                = std::min<std::size_t>(bytes.size(), static_cast<std::size_t>((Clock::now() - t0) / kByteTime));
            const std::size_t want = due - sent;
            const std::size_t n = writeAll(bytes.data() + sent, want);
            sent += n;
            if (n < want)
                break;
        }
    }
    // The log holds what reached the line, not what was meant to.
    if (sent > 0)
        record(false, bytes.substr(0, sent));
}

// The command is logged before the faults are checked, so a silent or streaming unit still records
// what it received.
void PtyServer::handleLine(const std::string& line)
{
    record(true, line + "\n");
    const Faults f = faults();
    if (f.silent || f.stream)
        return;
    std::optional<Reply> reply = responder_(line);
    if (!reply)
        return;
    std::string bytes = reply->bytes;
    // Applied in this order: overlong replaces the reply, lfOnly then removes the CR before the
    // final LF, and invalidUtf8 puts 0xFF in front.
    if (f.overlong)
        bytes.assign(kOverlongBytes, 'x');
    if (f.lfOnly && bytes.size() >= 2 && bytes.compare(bytes.size() - 2, 2, "\r\n") == 0)
        bytes.erase(bytes.size() - 2, 1);
    if (f.invalidUtf8)
        bytes.insert(0, "\xFF");
    // The hold-back adds up; for example 5 ms latency, a 100 ms delay fault and a 0 ms reply delay
    // hold the reply 105 ms.
    const int holdMs = options_.latencyMs + f.delayMs + reply->delayMs;
    // A detached reply is only queued, so the next command is read at once; its copy is timed from
    // the reply's own due time.
    if (reply->detached) {
        const Clock::time_point due = Clock::now() + std::chrono::milliseconds(holdMs);
        scheduled_.emplace(due, bytes);
        if (reply->copyAfterMs >= 0)
            scheduled_.emplace(due + std::chrono::milliseconds(reply->copyAfterMs), bytes);
        return;
    }
    // A stop or unplug during the hold-back drops the reply unsent.
    if (holdMs > 0 && !waitFor(std::chrono::milliseconds(holdMs)))
        return;
    sendReply(bytes);
    // A copy of a reply sent here is timed from the end of its sending, not from the command.
    if (reply->copyAfterMs >= 0)
        scheduled_.emplace(Clock::now() + std::chrono::milliseconds(reply->copyAfterMs), bytes);
}

// The multimap is ordered by due time, and replies due at the same time keep the order they were
// queued in. The return value is poll's timeout: the next reply due in 12.3 ms gives 13, an empty
// queue gives limitMs, and an overdue one gives 0.
int PtyServer::sendDue(int limitMs)
{
    while (!scheduled_.empty() && scheduled_.begin()->first <= Clock::now()) {
        sendReply(scheduled_.begin()->second);
        scheduled_.erase(scheduled_.begin());
    }
    if (scheduled_.empty())
        return limitMs;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(scheduled_.begin()->first - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(wait, 0, limitMs));
}

void PtyServer::serve()
{
#ifdef __linux__
    // Wake-ups on time matter for pacing; the default 50 us slack is most of a byte time.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
#endif
    LineReader pending;
    Clock::time_point lineArrival = Clock::now();
    const std::string streamChunk(4096, 'x');
    char buffer[4096];
    for (;;) {
        // A copy taken once per turn, so setFaults from another thread takes effect at the next
        // turn.
        const Faults f = faults();
        const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count();
        bool unplugNow = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_)
                return;
            // The unplug fault is checked once per turn; since poll waits at most 50 ms, it
            // usually takes effect within 50 ms, though a held or paced reply can delay it
            // further.
            if (f.unplugAfterMs >= 0 && elapsedMs >= f.unplugAfterMs)
                unplugRequested_ = true;
            unplugNow = unplugRequested_;
        }
        if (unplugNow) {
            closeLine();
            return;
        }
        // POLLOUT is asked for only when streaming; otherwise a writable line would wake poll at
        // once on every turn.
        pollfd fds[2] = {{master_, static_cast<short>(POLLIN | (f.stream ? POLLOUT : 0)), 0}, {wakeRead_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, sendDue(50));
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "simulated unit: %s; the line is closed\n", systemError("poll").c_str());
            closeLine();
            return;
        }
        // Drained so that old wake-up bytes do not keep the pipe readable.
        if (fds[1].revents & POLLIN) {
            char drain[64];
            if (::read(wakeRead_, drain, sizeof drain) < 0) {
                // Nothing to do: the pipe is only a wake-up.
            }
        }
        // The written count is ignored: the bytes are all 'x', so a partial write loses nothing.
        if (f.stream && (fds[0].revents & POLLOUT)) {
            const ssize_t n = ::write(master_, streamChunk.data(), streamChunk.size());
            (void)n;
        }
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) {
                // Time is measured from the first byte of a new line, not from bytes added to one
                // that has already started.
                if (pending.empty())
                    lineArrival = Clock::now();
                pending.append(buffer, static_cast<std::size_t>(n));
                std::size_t lineBytes;
                std::string line;
                while ((lineBytes = pending.nextLineBytes()) > 0) {
                    // Paced, a command is complete only once its bytes could have crossed the wire.
                    if (options_.paced && !waitUntil(lineArrival + kByteTime * static_cast<long>(lineBytes)))
                        break;
                    pending.takeLine(&line);
                    handleLine(line);
                    // The next buffered line is timed from now, as it could only follow once this
                    // line's reply is done.
                    lineArrival = Clock::now();
                }
            }
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            // Sleeps a little on a hang-up or error, so a line that keeps reporting one does not
            // spin the loop.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}
