#pragma once

#include "port_catalogue.h"

/// A catalogue with a given list of ports (simulated units).
class FixedPortCatalogue : public PortCatalogue
{
public:
    explicit FixedPortCatalogue(QList<PortEntry> entries);

    QList<PortEntry> ports() const override;

private:
    QList<PortEntry> entries_;
};
