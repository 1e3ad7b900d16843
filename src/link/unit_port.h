#pragma once

#include <QString>
#include <QtGlobal>

class QSerialPort;

namespace Link {
constexpr qint32 kUnitBaudRate = 115200;

/// Sets port to the unit's line: 115200 baud, 8N1, no flow control.
void configureUnitLine(QSerialPort* port);

/// Opens port read-write on device's real path (realDevicePath), so that programs naming one
/// device differently still exclude each other, and on Linux takes an flock on it
/// (exclusive_lock.h). On failure the port is closed and *message holds the operator's
/// one-line message (openFailureMessage, exclusiveLockMessage), naming the port as name.
bool openUnitPort(QSerialPort* port, const QString& name, const QString& device, QString* message);
} // namespace Link
