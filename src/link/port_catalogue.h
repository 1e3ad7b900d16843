#pragma once

#include <QList>
#include <QString>
#include <QStringList>

/// One serial port as the catalogue lists it.
struct PortEntry
{
    QString name;        ///< what the window shows and the operator types ("COM7", "ttyUSB0")
    QString description; ///< the driver's description text
    QString device;      ///< what the serial port is opened with
    /// The USB adapter's serial number, as enumeration reports it; empty when it has none
    QString serialNumber{};
    /// The port's interface on its USB adapter (bInterfaceNumber: 0 and 1 on a dual-port
    /// FT2232); -1 when it is not known
    int usbInterface = -1;
};

/// The serial ports the window can discover and open.
class PortCatalogue
{
public:
    virtual ~PortCatalogue();

    /// Every port, in the platform's enumeration order.
    virtual QList<PortEntry> ports() const = 0;

    /// The device a port name opens: a listed port's device, any other name as typed. Off
    /// Windows an absolute path is taken as it stands, without listing the ports. A name
    /// "usb:SERIAL" or "usb:SERIAL:N" opens the one port it names (usbMatches), and an empty
    /// device when it names none or several.
    QString deviceFor(const QString& name) const;
    /// The listed ports a name "usb:SERIAL" stands for: those whose USB serial number is
    /// SERIAL; where none is, and SERIAL is "S:N", those of serial number S on the adapter's
    /// interface N. Never a guess: more than one means the name is ambiguous.
    QList<PortEntry> usbMatches(const QString& name) const;
    /// Whether a port of that name is listed.
    bool lists(const QString& name) const;
};

namespace Link {
/// What a port name "usb:SERIAL" asks for (SERIAL, or "SERIAL:N"); empty for any other name.
QString usbSerial(const QString& name);

/// What follows "usb:" to name the listed port at index at alone: its serial number, with
/// ":N" (its interface) when another listed port has the same serial number; empty when the
/// port has no serial number, or cannot be told apart from another by its interface.
QString usbName(const QList<PortEntry>& ports, int at);

/// The port the port dialog's entry names: "COM" followed by the entry, as typed. Off Windows,
/// where no port is called COMn unless a udev rule makes one, an entry that is itself a listed
/// port's name ("ttyUSB1") or an absolute device path ("/dev/ttyUSB1") names that port when
/// "COM" + entry is neither listed nor an existing device.
QString portNameForEntry(const PortCatalogue& catalogue, const QString& entry);

/// The file Qt Serial Port opens for a device name off Windows: an absolute or relative path
/// as it stands, any other name under /dev ("COM3" is /dev/COM3).
QString systemDevicePath(const QString& device);

/// The device itself, every link resolved, on Linux ("/dev/serial/by-id/usb-…" is
/// "/dev/ttyUSB0"): the name a port is locked by, so that programs naming it differently
/// still exclude each other. A link left dangling by a pulled adapter leads to the device it
/// named, whose lock a recorder keeps meanwhile. The device as given elsewhere (COM names),
/// and for a path that does not exist, so that the open fails on the name given.
QString realDevicePath(const QString& device);

/// Names of the ports whose description holds "USB Serial Port" (case-sensitive), in
/// enumeration order: the ports start-up may take for the unit.
QStringList candidatePorts(const PortCatalogue& catalogue);
} // namespace Link
