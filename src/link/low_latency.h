#pragma once

// Linux only: the tty driver's low-latency flag (ASYNC_LOW_LATENCY) on an open serial port.
// With it set, the FTDI driver runs its adapter's latency timer at 1 ms instead of 16 ms,
// so short replies are not held back; other USB serial drivers use the flag or ignore it.

#include <QString>

#include <chrono>
#include <optional>

namespace Link {
/// Sets the flag on the tty open as fd. Returns true only when the flag was off and is now
/// on; then restoreLowLatency must clear it again. Any failure (no serial settings, the
/// driver refuses) leaves the port as it was.
bool requestLowLatency(int fd);

/// Clears the flag that requestLowLatency set, so other programs find the port unchanged.
void restoreLowLatency(int fd);

/// How long the adapter behind the tty open as fd (device: its real path) may hold received
/// bytes back: its latency timer where the driver reports one (ftdi_sio's latency_timer in
/// sysfs), 1 ms while the low-latency flag is on, none on a pseudo-terminal; nothing when
/// nothing tells.
std::optional<std::chrono::milliseconds> adapterHoldBack(int fd, const QString& device);

/// The same from what is known of the port: the driver's latency timer, if it reports one,
/// whether the low-latency flag is on, and whether it is a pseudo-terminal.
std::optional<std::chrono::milliseconds> adapterHoldBack(std::optional<int> latencyTimerMs, bool lowLatency,
                                                         bool pseudoTerminal);
} // namespace Link
