#pragma once

#include "link/port_catalogue.h"

/// A catalogue with a given list of ports (simulated units).
class FixedPortCatalogue : public PortCatalogue
{
public:
    explicit FixedPortCatalogue(QList<PortEntry> entries);

    QList<PortEntry> ports() const override;
    /// Replaces the list; a window started on this catalogue sees the new one.
    void setPorts(QList<PortEntry> entries);

private:
    QList<PortEntry> entries_;
};
