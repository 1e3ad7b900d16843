#include "link/port_claim.h"

#include "link/open_failure.h"

#include <QLockFile>

PortClaim::PortClaim() = default;

PortClaim::~PortClaim() = default;

bool PortClaim::take(const QString& real)
{
    release();
    const QString path = Link::serialPortLockFile(real, Link::serialPortLockDirectories());
    if (path.isEmpty())
        return false;
    auto lock = std::make_unique<QLockFile>(path);
    // As QSerialPort takes it: a file whose process has ended is taken over, a live one's is not.
    if (!lock->tryLock())
        return false;
    lock_ = std::move(lock);
    device_ = real;
    return true;
}

void PortClaim::release()
{
    lock_.reset();
    device_.clear();
}
