#include "link/system_port_catalogue.h"

#include <QSerialPortInfo>

#ifdef Q_OS_LINUX
#include <QFile>
#include <QFileInfo>
#endif

namespace {

/// The port's interface on its USB adapter, from sysfs; -1 when it is not known. Qt's port
/// information has no interface number, and a dual adapter gives both ports one serial number.
int usbInterface(const QSerialPortInfo& info)
{
#ifdef Q_OS_LINUX
    // The tty's device is the USB interface (cdc_acm) or a port below it (usb-serial drivers
    // such as ftdi_sio); read only, nothing is opened on the port.
    QString folder = QFileInfo(QStringLiteral("/sys/class/tty/%1/device").arg(info.portName())).canonicalFilePath();
    for (int up = 0; up < 2 && !folder.isEmpty(); ++up, folder = QFileInfo(folder).path()) {
        QFile number(folder + QStringLiteral("/bInterfaceNumber"));
        if (number.open(QIODevice::ReadOnly)) {
            bool ok = false;
            const int value = number.readAll().trimmed().toInt(&ok, 16);
            return ok ? value : -1;
        }
    }
#else
    Q_UNUSED(info);
#endif
    return -1;
}

} // namespace

QList<PortEntry> SystemPortCatalogue::ports() const
{
    QList<PortEntry> entries;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        QString description = info.description();
#ifndef Q_OS_WIN
        if (info.hasVendorIdentifier() && info.vendorIdentifier() == kFtdiVendorId)
            description = QStringLiteral("USB Serial Port (%1)").arg(info.portName());
#endif
        entries.append({info.portName(), description, info.systemLocation(), info.serialNumber(), usbInterface(info)});
    }
    return entries;
}
