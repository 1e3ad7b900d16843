#pragma once

#include "sim/line_reader.h"
#include "sim/vorl_model.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSerialPort>

/// Serves the simulated unit on an existing serial port (a second adapter on a null-modem
/// cable, one end of a virtual COM-port pair), through QSerialPort, on any platform.
class SerialPortServer : public QObject
{
    Q_OBJECT

public:
    explicit SerialPortServer(QObject* parent = nullptr);

    /// Opens the port at 115200 8N1; false with the system's reason in *error.
    bool open(const QString& port, const QString& logPath, QString* error, bool logAppend = false);

signals:
    /// The port failed (unplugged, gone) or a reply could not be written whole; serving stops.
    void failed(const QString& reason);

private:
    void onReadyRead();
    void onError(QSerialPort::SerialPortError error);
    void fail(const QString& reason);
    void log(const char* kind, const QByteArray& bytes);

    QSerialPort port_;
    QFile log_;
    QElapsedTimer clock_;
    LineReader pending_;
    VorlModel model_;
    bool failed_ = false;
};
