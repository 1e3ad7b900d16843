#pragma once

#include <QString>

#include <memory>

class QLockFile;

/// A port's lock file, held while its device is gone (a pulled cable): the file QSerialPort
/// takes when it opens the device, and that other serial programs look for. A recorder keeps
/// its claim on the unit across the loss with it, and lets go just before it opens the device
/// again. None on Windows, where a port has no lock file.
class PortClaim
{
public:
    PortClaim();
    ~PortClaim();

    /// Takes the lock file of the device at its real path (realDevicePath), letting go of the
    /// one held before; false when another process holds it or it cannot be made.
    bool take(const QString& real);
    void release();
    /// The real path whose lock file is held; empty when none is.
    QString device() const { return device_; }

private:
    std::unique_ptr<QLockFile> lock_;
    QString device_;
};
