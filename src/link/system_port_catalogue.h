#pragma once

#include "link/port_catalogue.h"

/// The machine's own serial ports, through QSerialPortInfo.
///
/// Off Windows, where the FTDI driver gives no "USB Serial Port" text, a port of an FTDI
/// adapter (USB vendor 0x0403) is described "USB Serial Port (NAME)", as that driver names
/// it on Windows; every other port keeps Qt's description.
class SystemPortCatalogue : public PortCatalogue
{
public:
    QList<PortEntry> ports() const override;

    static constexpr quint16 kFtdiVendorId = 0x0403;
};
