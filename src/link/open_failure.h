#pragma once

#include <QSerialPort>
#include <QString>
#include <QStringList>

namespace Link {
/// The one-line message for a port that could not be opened: "Cannot open COM7: <reason>",
/// with the usual fix where the cause is known. name: the port as shown; device: what was
/// opened; error and reason: what Qt Serial Port reported.
///
/// Off Windows three causes get their fix: a device the user may not open (its group, and how
/// to join it), a port another process holds (Qt Serial Port's lock file names it: "Cannot open
/// COM7: COM7 is in use by vorl-panel (process 4242). …"), and a lock file nobody holds that
/// cannot be removed (where it is). A device path too long for a lock file's name is said so.
QString openFailureMessage(const QString& name, const QString& device, QSerialPort::SerialPortError error,
                           const QString& reason);

/// The same, with the folders searched for the lock file given (as Qt Serial Port searches
/// serialPortLockDirectories()).
QString openFailureMessage(const QString& name, const QString& device, QSerialPort::SerialPortError error,
                           const QString& reason, const QStringList& lockDirectories);

/// The folders Qt Serial Port keeps its lock files in off Windows, in the order it tries them.
QStringList serialPortLockDirectories();

/// The lock file Qt Serial Port uses for device: "LCK.." and the device's name under /dev with
/// every "/" as "_", in the first readable folder that holds it or may be written; empty when
/// there is none.
QString serialPortLockFile(const QString& device, const QStringList& lockDirectories);

/// The message for a port that another program holds with an flock and perhaps no lock file
/// (Linux): "Cannot open COM7: COM7 is in use by vorl (process 4242). …", with "another
/// program" where the holder cannot be seen. device: the device's real path.
QString exclusiveLockMessage(const QString& name, const QString& device);
} // namespace Link
