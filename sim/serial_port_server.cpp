#include "serial_port_server.h"

#include "wire_escape.h"

SerialPortServer::SerialPortServer(QObject* parent)
    : QObject(parent)
{
    connect(&port_, &QSerialPort::readyRead, this, &SerialPortServer::onReadyRead);
}

bool SerialPortServer::open(const QString& port, const QString& logPath, QString* error)
{
    port_.setPortName(port);
    port_.setBaudRate(115200);
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    if (!port_.open(QIODevice::ReadWrite)) {
        *error = port_.errorString();
        return false;
    }
    if (!logPath.isEmpty()) {
        log_.setFileName(logPath);
        if (!log_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            *error = log_.errorString();
            return false;
        }
    }
    clock_.start();
    return true;
}

void SerialPortServer::log(const char* kind, const QByteArray& bytes)
{
    if (!log_.isOpen())
        return;
    const std::string escaped = escapeWireBytes(bytes.toStdString());
    log_.write(QByteArray::number(clock_.nsecsElapsed() / 1e9, 'f', 6) + ' ' + kind + ' ' + escaped.c_str() + '\n');
    log_.flush();
}

void SerialPortServer::onReadyRead()
{
    pending_ += port_.readAll();
    int lf;
    while ((lf = pending_.indexOf('\n')) >= 0) {
        const QByteArray line = pending_.left(lf);
        pending_.remove(0, lf + 1);
        log("cmd", line + '\n');
        const QByteArray reply = QByteArray::fromStdString(model_.handle(line.toStdString(), clock_.nsecsElapsed() / 1e9));
        port_.write(reply);
        log("reply", reply);
    }
}
