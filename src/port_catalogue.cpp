#include "port_catalogue.h"

PortCatalogue::~PortCatalogue() = default;

QString PortCatalogue::deviceFor(const QString& name) const
{
    for (const PortEntry& entry : ports()) {
        if (entry.name == name)
            return entry.device;
    }
    return name;
}
