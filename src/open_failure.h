#pragma once

#include <QSerialPort>
#include <QString>

/// The one-line message for a port that could not be opened: "Cannot open COM7: <reason>",
/// with the usual fix where the cause is known. name: the port as shown; device: what was
/// opened; error and reason: what Qt Serial Port reported.
QString openFailureMessage(const QString& name, const QString& device, QSerialPort::SerialPortError error,
                           const QString& reason);
