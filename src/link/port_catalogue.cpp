#include "link/port_catalogue.h"

#include <QDir>
#include <QFileInfo>

PortCatalogue::~PortCatalogue() = default;

QString PortCatalogue::deviceFor(const QString& name) const
{
    const QString serial = Link::usbSerial(name);
    if (!serial.isEmpty()) {
        PortEntry entry;
        return findUsbSerial(serial, &entry) ? entry.device : QString();
    }
#ifndef Q_OS_WIN
    // No port is listed under a path, and listing them probes the machine's ports (Qt opens
    // each ttyS* to see whether it is real): a path opens itself.
    if (name.startsWith(QLatin1Char('/')))
        return name;
#endif
    for (const PortEntry& entry : ports()) {
        if (entry.name == name)
            return entry.device;
    }
    return name;
}

bool PortCatalogue::findUsbSerial(const QString& serial, PortEntry* entry) const
{
    // Enumeration only: no port is opened to tell which one it is.
    for (const PortEntry& port : ports()) {
        if (port.serialNumber == serial) {
            *entry = port;
            return true;
        }
    }
    return false;
}

QString Link::usbSerial(const QString& name)
{
    static const QLatin1String prefix("usb:");
    return name.startsWith(prefix) ? name.mid(prefix.size()) : QString();
}

bool PortCatalogue::lists(const QString& name) const
{
    for (const PortEntry& entry : ports()) {
        if (entry.name == name)
            return true;
    }
    return false;
}

QString Link::portNameForEntry(const PortCatalogue& catalogue, const QString& entry)
{
    const QString prefixed = QStringLiteral("COM") + entry;
#ifdef Q_OS_WIN
    Q_UNUSED(catalogue);
    return prefixed;
#else
    if (catalogue.lists(prefixed) || QFileInfo::exists(Link::systemDevicePath(catalogue.deviceFor(prefixed))))
        return prefixed;
    if (catalogue.lists(entry) || QDir::isAbsolutePath(entry))
        return entry;
    return prefixed;
#endif
}

QString Link::systemDevicePath(const QString& device)
{
    // As Qt Serial Port maps a port name to the file it opens on Unix.
    if (device.startsWith(QLatin1Char('/')) || device.startsWith(QLatin1String("./"))
        || device.startsWith(QLatin1String("../")))
        return device;
    return QStringLiteral("/dev/") + device;
}

QString Link::realDevicePath(const QString& device)
{
#ifdef Q_OS_LINUX
    const QString real = QFileInfo(Link::systemDevicePath(device)).canonicalFilePath();
    if (!real.isEmpty())
        return real;
#endif
    return device;
}

QStringList Link::candidatePorts(const PortCatalogue& catalogue)
{
    static const QLatin1String adapterDescription("USB Serial Port");
    QStringList names;
    for (const PortEntry& port : catalogue.ports()) {
        if (port.description.contains(adapterDescription, Qt::CaseSensitive))
            names.append(port.name);
    }
    return names;
}
