#include "link/port_catalogue.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

PortCatalogue::~PortCatalogue() = default;

QString PortCatalogue::deviceFor(const QString& name) const
{
    if (!Link::usbSerial(name).isEmpty()) {
        const QList<PortEntry> matches = usbMatches(name);
        return matches.size() == 1 ? matches.first().device : QString();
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

QList<PortEntry> PortCatalogue::usbMatches(const QString& name) const
{
    // Enumeration only: no port is opened to tell which one it is.
    const QString asked = Link::usbSerial(name);
    const QList<PortEntry> listed = ports();
    QList<PortEntry> matches;
    for (const PortEntry& port : listed) {
        if (port.serialNumber == asked)
            matches.append(port);
    }
    // A serial number may hold a colon itself: it is looked for whole first.
    const int colon = asked.lastIndexOf(QLatin1Char(':'));
    if (!matches.isEmpty() || colon <= 0)
        return matches;
    const QString number = asked.mid(colon + 1);
    bool ok = !number.isEmpty() && std::all_of(number.begin(), number.end(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
    const int usbInterface = ok ? number.toInt(&ok) : -1;
    if (!ok)
        return matches;
    for (const PortEntry& port : listed) {
        if (port.serialNumber == asked.left(colon) && port.usbInterface == usbInterface)
            matches.append(port);
    }
    return matches;
}

QString Link::usbName(const QList<PortEntry>& ports, int at)
{
    const PortEntry& port = ports.at(at);
    if (port.serialNumber.isEmpty())
        return QString();
    bool shared = false;
    for (int i = 0; i < ports.size(); ++i) {
        if (i == at || ports.at(i).serialNumber != port.serialNumber)
            continue;
        shared = true;
        if (port.usbInterface < 0 || ports.at(i).usbInterface == port.usbInterface)
            return QString();
    }
    return shared ? QStringLiteral("%1:%2").arg(port.serialNumber).arg(port.usbInterface) : port.serialNumber;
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
    QString path = Link::systemDevicePath(device);
    const QString real = QFileInfo(path).canonicalFilePath();
    if (!real.isEmpty())
        return real;
    // A chain of links is followed as the system follows it, with a bound against a loop.
    bool linked = false;
    for (int i = 0; i < 40 && QFileInfo(path).isSymLink(); ++i) {
        path = QFileInfo(path).symLinkTarget();
        linked = true;
    }
    if (linked) {
        const QFileInfo target(path);
        const QString folder = QFileInfo(target.absolutePath()).canonicalFilePath();
        return folder.isEmpty() ? path : folder + QLatin1Char('/') + target.fileName();
    }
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
