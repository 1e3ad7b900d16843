#include "link/low_latency.h"

#include <QtGlobal>

// Built only for Linux; the guard keeps the Linux headers out of any other build.
#ifdef Q_OS_LINUX

#include <QFile>
#include <QFileInfo>

#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

/// Rewrites the port's serial settings with the flag on or off; false when nothing changed.
bool setFlag(int fd, bool on)
{
    serial_struct settings{};
    // A pseudo-terminal answers ENOTTY here; some drivers answer EINVAL or EPERM below.
    if (::ioctl(fd, TIOCGSERIAL, &settings) != 0)
        return false;
    if (((settings.flags & ASYNC_LOW_LATENCY) != 0) == on)
        return false;
    // Everything else goes back as read: a user may change only the user flags.
    settings.flags = on ? settings.flags | ASYNC_LOW_LATENCY : settings.flags & ~ASYNC_LOW_LATENCY;
    return ::ioctl(fd, TIOCSSERIAL, &settings) == 0;
}

bool lowLatencyOn(int fd)
{
    serial_struct settings{};
    return ::ioctl(fd, TIOCGSERIAL, &settings) == 0 && (settings.flags & ASYNC_LOW_LATENCY) != 0;
}

bool isPseudoTerminal(int fd)
{
    // Unix 98 pseudo-terminal slaves have majors 136 to 143 (devices.txt).
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    const unsigned int m = major(st.st_rdev);
    return m >= 136 && m <= 143;
}

/// The latency timer ftdi_sio reports for the tty, in milliseconds.
std::optional<int> latencyTimerMs(const QString& device)
{
    QFile file(QStringLiteral("/sys/class/tty/%1/device/latency_timer").arg(QFileInfo(device).fileName()));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const int ms = file.read(16).trimmed().toInt(&ok);
    if (!ok || ms < 0 || ms > 255)
        return std::nullopt;
    return ms;
}

} // namespace

std::optional<std::chrono::milliseconds> Link::adapterHoldBack(std::optional<int> latencyTimerMs, bool lowLatency,
                                                               bool pseudoTerminal)
{
    // The driver's own figure first: it is the one the adapter runs with.
    if (latencyTimerMs)
        return std::chrono::milliseconds(*latencyTimerMs);
    if (lowLatency)
        return std::chrono::milliseconds(1);
    if (pseudoTerminal)
        return std::chrono::milliseconds(0);
    return std::nullopt;
}

std::optional<std::chrono::milliseconds> Link::adapterHoldBack(int fd, const QString& device)
{
    // A pseudo-terminal has neither a latency timer nor serial settings: asking its driver
    // again would only fail.
    if (isPseudoTerminal(fd))
        return adapterHoldBack(std::nullopt, false, true);
    const std::optional<int> timer = latencyTimerMs(device);
    return adapterHoldBack(timer, !timer && lowLatencyOn(fd), false);
}

bool Link::requestLowLatency(int fd)
{
    return setFlag(fd, true);
}

void Link::restoreLowLatency(int fd)
{
    setFlag(fd, false);
}

#endif // Q_OS_LINUX
