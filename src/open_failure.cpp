/*
 * Joins the shown port name and Qt's reason text into one line.
 */
#include "open_failure.h"

QString openFailureMessage(const QString& name, const QString& device, QSerialPort::SerialPortError error,
                           const QString& reason)
{
    Q_UNUSED(device);
    Q_UNUSED(error);
    return QStringLiteral("Cannot open %1: %2").arg(name, reason);
}
