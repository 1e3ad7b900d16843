#pragma once

// Linux only: the tty driver's low-latency flag (ASYNC_LOW_LATENCY) on an open serial port.
// With it set, the FTDI driver runs its adapter's latency timer at 1 ms instead of 16 ms,
// so short replies are not held back; other USB serial drivers use the flag or ignore it.

namespace Link {
/// Sets the flag on the tty open as fd. Returns true only when the flag was off and is now
/// on; then restoreLowLatency must clear it again. Any failure (no serial settings, the
/// driver refuses) leaves the port as it was.
bool requestLowLatency(int fd);

/// Clears the flag that requestLowLatency set, so other programs find the port unchanged.
void restoreLowLatency(int fd);
} // namespace Link
