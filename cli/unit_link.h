#pragma once

#include "link/serial_connection.h"

#include <QList>
#include <QString>
#include <QTextStream>

#include <memory>

class AttachedUnit;
class PortCatalogue;
struct PortEntry;

/// vorl's connection to the unit: each exchange is checked, and a failure is told on standard
/// error in one "vorl:" line with the exit status it calls for. The unit is reached through the
/// port, or through the recorder that holds it (AttachedUnit), by the one UnitChannel.
class UnitLink
{
public:
    UnitLink(const QString& name, const PortCatalogue& ports, QTextStream& err);
    ~UnitLink();

    /// Opens the port, or attaches to the recorder that serves it; on failure tells why (unless
    /// quiet) and returns false. portOnly: the port itself, no recorder looked for (a recorder
    /// that serves it already, opening it again after a loss, would find itself).
    bool open(bool quiet = false, bool portOnly = false);
    /// A recorder: a port that another recorder serves is refused, naming it and its file.
    void refuseServedPort() { mayAttach_ = false; }
    bool isOpen() const { return channel_ && channel_->isOpen(); }
    QString name() const { return name_; }
    /// For a port named "usb:SERIAL", the device it was last found as; empty otherwise.
    QString usbDevice() const { return device_; }
    /// The port itself; null when attached to a recorder.
    SerialConnection* connection() const { return port_; }
    UnitChannel* channel() const { return channel_.get(); }
    /// Attached to a recorder: only this link's exchanges run until release() (a sequence).
    void hold();
    void release();
    /// The reason the link was lost; empty while it holds.
    QString lossReason() const { return lossReason_; }

    /// One exchange. Returns Exit::kDone with the reply as received, or the status for a lost
    /// link or a missing or incomplete reply, already told unless quiet. A reply cut at the
    /// link's limit counts as complete (lastReplyCut()).
    int exchange(const QString& command, QString* reply, bool quiet = false);
    /// The last exchange's reply was longer than SerialConnection::kMaxReplyBytes.
    bool lastReplyCut() const { return lastCut_; }
    /// As exchange, and an "<ERR n>" reply is a refusal (Exit::kRefused), told too.
    int request(const QString& command, QString* reply);

    void flushInput();
    void close();

    /// The message for a refused command.
    static QString refusal(const QString& command, const QString& reply);

private:
    QString noUsbSerialMessage(const QString& serial) const;
    /// The refusal of a usb: name that several ports answer to, naming each and how to name it.
    QString ambiguousMessage(const QList<PortEntry>& matches) const;

    QString name_;
    QString device_;
    const PortCatalogue& ports_;
    QTextStream& err_;
    std::unique_ptr<UnitChannel> channel_;
    SerialConnection* port_ = nullptr;
    AttachedUnit* attached_ = nullptr;
    bool mayAttach_ = true;
    bool lastCut_ = false;
    QString lossReason_;
};

namespace Cli {
/// Writes one message line "vorl: text" on err and flushes it.
void printError(QTextStream& err, const QString& text);
/// A value whose reply was cut at the link's limit, marked so: "…[cut at 4096 bytes]".
QString markedCut(const QString& value, bool cut);
} // namespace Cli
