#include "sim/serial_port_server.h"

#include "link/unit_port.h"
#include "sim/wire_escape.h"

SerialPortServer::SerialPortServer(QObject* parent) : QObject(parent)
{
    connect(&port_, &QSerialPort::readyRead, this, &SerialPortServer::onReadyRead);
    connect(&port_, &QSerialPort::errorOccurred, this, &SerialPortServer::onError);
}

void SerialPortServer::onError(QSerialPort::SerialPortError error)
{
    // A timeout is no fault; anything else while serving means the port is gone.
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError || !port_.isOpen())
        return;
    fail(port_.errorString());
}

void SerialPortServer::fail(const QString& reason)
{
    if (failed_)
        return;
    failed_ = true;
    // Qt is still inside its own error report; close once it has returned.
    QMetaObject::invokeMethod(
        this, [this] { port_.close(); }, Qt::QueuedConnection);
    emit failed(reason);
}

bool SerialPortServer::open(const QString& port, const QString& logPath, QString* error, bool logAppend)
{
    // Opened and locked as the panel and vorl open it: a link to the port they hold is
    // refused here too, with the same message.
    Link::configureUnitLine(&port_);
    if (!Link::openUnitPort(&port_, port, port, error))
        return false;
    if (!logPath.isEmpty()) {
        log_.setFileName(logPath);
        if (!log_.open(QIODevice::WriteOnly | (logAppend ? QIODevice::Append : QIODevice::Truncate))) {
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
    const std::string escaped = Sim::escapeWireBytes(bytes.toStdString());
    log_.write(QByteArray::number(clock_.nsecsElapsed() / 1e9, 'f', 6) + ' ' + kind + ' ' + escaped.c_str() + '\n');
    log_.flush();
}

void SerialPortServer::onReadyRead()
{
    const QByteArray bytes = port_.readAll();
    pending_.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    std::string command;
    while (!failed_ && pending_.takeLine(&command)) {
        const QByteArray line = QByteArray::fromStdString(command);
        log("cmd", line + '\n');
        const QByteArray reply = QByteArray::fromStdString(model_.handle(command, clock_.nsecsElapsed() / 1e9));
        const qint64 written = port_.write(reply);
        // The log holds what was handed to the port, not what was meant to be.
        if (written > 0)
            log("reply", reply.left(static_cast<int>(written)));
        if (written != reply.size())
            fail(QStringLiteral("the reply could not be written: %1").arg(port_.errorString()));
    }
}
