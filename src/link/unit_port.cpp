#include "link/unit_port.h"

#include "link/open_failure.h"
#include "link/port_catalogue.h"

#include <QSerialPort>

#ifdef Q_OS_LINUX
#include "link/exclusive_lock.h"
#endif

void Link::configureUnitLine(QSerialPort* port)
{
    port->setBaudRate(kUnitBaudRate);
    port->setDataBits(QSerialPort::Data8);
    port->setParity(QSerialPort::NoParity);
    port->setStopBits(QSerialPort::OneStop);
    port->setFlowControl(QSerialPort::NoFlowControl);
}

bool Link::openUnitPort(QSerialPort* port, const QString& name, const QString& device, QString* message)
{
    // Qt names its lock file after the path as written: a program that opens the port
    // through a link (/dev/serial/by-id/…) must lock the same file as one that names the
    // device. Resolved at every open, as a link may point elsewhere after a replug.
    const QString real = Link::realDevicePath(device);
    port->setPortName(real);
    if (!port->open(QIODevice::ReadWrite)) {
        if (message)
            *message = Link::openFailureMessage(name, real, port->error(), port->errorString());
        return false;
    }
#ifdef Q_OS_LINUX
    // Holds the port against programs that lock it another way (an flock, as pyserial's
    // exclusive) or write their lock file where this user cannot look.
    if (!Link::lockExclusively(static_cast<int>(port->handle()))) {
        port->close();
        if (message)
            *message = Link::exclusiveLockMessage(name, real);
        return false;
    }
#endif
    return true;
}
