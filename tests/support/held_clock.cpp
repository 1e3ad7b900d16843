/*
 * Measures how long the calling thread was held up since start(): a wall-clock timer, less the
 * growth of the thread's run-queue wait read from the kernel's per-thread schedstat file. Because
 * that file describes the calling thread, start() and elapsedMs() must be called on the same
 * thread.
 */
#include "support/held_clock.h"

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#endif

void HeldClock::start()
{
    queued_ = queuedNs();
    wall_.start();
}

double HeldClock::elapsedMs() const
{
    const qint64 wall = wall_.nsecsElapsed();
    // With a baseline of 5 ms queued at start() and 7 ms now, 2 ms of waiting comes off the wall
    // time; a negative baseline leaves the wall time whole.
    const qint64 queued = queued_ >= 0 ? queuedNs() - queued_ : 0;
    return double(wall - queued) / 1e6;
}

qint64 HeldClock::queuedNs()
{
#ifdef Q_OS_LINUX
    // "time on a processor, time waiting on a run queue, time slices", in ns.
    const int file = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return -1;
    char text[96] = {};
    // At most 95 bytes are read, so the zero-filled buffer always stays terminated for sscanf.
    const ssize_t got = ::read(file, text, sizeof text - 1);
    ::close(file);
    unsigned long long running = 0;
    unsigned long long queued = 0;
    // Both fields must parse; the first, the running time, is read only to get past it.
    if (got <= 0 || std::sscanf(text, "%llu %llu", &running, &queued) != 2)
        return -1;
    return qint64(queued);
#else
    return -1;
#endif
}
