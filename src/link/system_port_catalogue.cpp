#include "link/system_port_catalogue.h"

#include <QSerialPortInfo>

QList<PortEntry> SystemPortCatalogue::ports() const
{
    QList<PortEntry> entries;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        QString description = info.description();
#ifndef Q_OS_WIN
        if (info.hasVendorIdentifier() && info.vendorIdentifier() == kFtdiVendorId)
            description = QStringLiteral("USB Serial Port (%1)").arg(info.portName());
#endif
        entries.append({info.portName(), description, info.systemLocation(), info.serialNumber()});
    }
    return entries;
}
