#pragma once

#include <QElapsedTimer>

/// How long the thread that reads it has been held up since start(): the wall time less the
/// time it was runnable but waiting for a processor, as the kernel counts it per thread
/// (schedstat). Its own work and its waits in system calls count, a loaded machine's queue
/// does not. Where the kernel keeps no such count, the wall time.
class HeldClock
{
public:
    void start();
    double elapsedMs() const;
    /// False where the queue cannot be left out, and elapsedMs() is the wall time.
    bool leavesOutQueue() const { return queued_ >= 0; }

private:
    /// This thread's time on run queues so far, in ns; negative when the kernel does not say.
    static qint64 queuedNs();

    QElapsedTimer wall_;
    qint64 queued_ = -1;
};
