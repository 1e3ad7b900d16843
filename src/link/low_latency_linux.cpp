#include "link/low_latency.h"

#include <QtGlobal>

// Built only for Linux; the guard keeps the Linux headers out of any other build.
#ifdef Q_OS_LINUX

#include <linux/serial.h>
#include <sys/ioctl.h>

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

} // namespace

bool Link::requestLowLatency(int fd)
{
    return setFlag(fd, true);
}

void Link::restoreLowLatency(int fd)
{
    setFlag(fd, false);
}

#endif // Q_OS_LINUX
