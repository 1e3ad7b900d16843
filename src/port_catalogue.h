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
};

/// The serial ports the window can discover and open.
class PortCatalogue
{
public:
    virtual ~PortCatalogue();

    /// Every port, in the platform's enumeration order.
    virtual QList<PortEntry> ports() const = 0;

    /// The device a port name opens: a listed port's device, any other name as typed.
    QString deviceFor(const QString& name) const;
};

/// Names of the ports whose description holds "USB Serial Port" (case-sensitive), in
/// enumeration order: the ports start-up may take for the unit.
QStringList candidatePorts(const PortCatalogue& catalogue);
