/*
 * Holds a port list given at construction and returns it until setPorts replaces it.
 */
#include "link/fixed_port_catalogue.h"

#include <utility>

FixedPortCatalogue::FixedPortCatalogue(QList<PortEntry> entries) : entries_(std::move(entries)) {}

QList<PortEntry> FixedPortCatalogue::ports() const
{
    return entries_;
}

void FixedPortCatalogue::setPorts(QList<PortEntry> entries)
{
    entries_ = std::move(entries);
}
