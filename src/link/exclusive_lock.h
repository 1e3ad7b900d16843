#pragma once

#include <QString>
#include <QtGlobal>

// Linux only: flock(2) on an open port, as pyserial's "exclusive" and other serial tools take
// it. It holds the port however a program names it and whatever lock files it writes, and it
// goes with the descriptor, so no process that ends leaves it behind.

namespace Link {
/// Takes flock(LOCK_EX | LOCK_NB) on the port open as fd. False only when another open file
/// already holds a lock on the device; any other failure leaves the port usable as it is.
bool lockExclusively(int fd);

/// The process that holds an flock on the file at path, as /proc/locks names it; 0 when
/// none is seen (none held, or one of a process outside this process's view).
qint64 exclusiveLockHolder(const QString& path);

/// The program a process runs: its command's file name; empty when it cannot be read.
QString processProgram(qint64 pid);
} // namespace Link
