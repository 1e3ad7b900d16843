#include "serial_port_server.h"

#include "port_catalogue.h"
#include "wire_escape.h"

#ifdef Q_OS_LINUX
#include "exclusive_lock.h"
#endif

SerialPortServer::SerialPortServer(QObject* parent)
    : QObject(parent)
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

bool SerialPortServer::open(const QString& port, const QString& logPath, QString* error)
{
    // Locked by the device's real path, as the panel and vorl lock it: a link to the port
    // they hold is refused here too.
    port_.setPortName(realDevicePath(port));
    port_.setBaudRate(115200);
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    if (!port_.open(QIODevice::ReadWrite)) {
        *error = port_.errorString();
        return false;
    }
#ifdef Q_OS_LINUX
    if (!lockExclusively(static_cast<int>(port_.handle()))) {
        port_.close();
        const qint64 holder = exclusiveLockHolder(realDevicePath(port));
        *error = holder > 0 ? QStringLiteral("in use by %1 (process %2)").arg(processProgram(holder)).arg(holder)
                            : QStringLiteral("in use by another program");
        return false;
    }
#endif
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
    // A line without LF is kept to its first kMaxLineBytes, the rest dropped up to its LF: a
    // peer that never sends one must not fill the memory.
    int lineBytes = pending_.size() - (pending_.lastIndexOf('\n') + 1);
    for (const char byte : port_.readAll()) {
        if (byte == '\n') {
            pending_ += byte;
            lineBytes = 0;
        } else if (lineBytes < kMaxLineBytes) {
            pending_ += byte;
            ++lineBytes;
        }
    }
    int lf;
    while (!failed_ && (lf = pending_.indexOf('\n')) >= 0) {
        const QByteArray line = pending_.left(lf);
        pending_.remove(0, lf + 1);
        log("cmd", line + '\n');
        const QByteArray reply = QByteArray::fromStdString(model_.handle(line.toStdString(), clock_.nsecsElapsed() / 1e9));
        const qint64 written = port_.write(reply);
        // The log holds what was handed to the port, not what was meant to be.
        if (written > 0)
            log("reply", reply.left(static_cast<int>(written)));
        if (written != reply.size())
            fail(QStringLiteral("the reply could not be written: %1").arg(port_.errorString()));
    }
}
