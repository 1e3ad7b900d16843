/*
 * Maps typed port names to devices through the catalogue and picks adapter ports by their
 * description.
 */
#include "port_catalogue.h"

PortCatalogue::~PortCatalogue() = default;

QString PortCatalogue::deviceFor(const QString& name) const
{
    // The first entry with the name wins; an unlisted name, such as a typed path, is opened as
    // typed.
    for (const PortEntry& entry : ports()) {
        if (entry.name == name)
            return entry.device;
    }
    return name;
}

QStringList candidatePorts(const PortCatalogue& catalogue)
{
    static const QLatin1String adapterDescription("USB Serial Port");
    QStringList names;
    for (const PortEntry& port : catalogue.ports()) {
        if (port.description.contains(adapterDescription, Qt::CaseSensitive))
            names.append(port.name);
    }
    return names;
}
