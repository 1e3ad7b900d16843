#pragma once

#include "link/serial_connection.h"

#include <QString>
#include <QTextStream>

#include <memory>

class PortCatalogue;

/// vorl's connection to the unit: each exchange is checked, and a failure is told on standard
/// error in one "vorl:" line with the exit status it calls for.
class UnitLink
{
public:
    UnitLink(const QString& name, const PortCatalogue& ports, QTextStream& err);
    ~UnitLink();

    /// Opens the port; on failure tells why (unless quiet) and returns false.
    bool open(bool quiet = false);
    bool isOpen() const { return connection_ && connection_->isOpen(); }
    QString name() const { return name_; }
    SerialConnection* connection() const { return connection_.get(); }
    /// The reason the link was lost; empty while it holds.
    QString lossReason() const { return lossReason_; }

    /// One exchange. Returns Exit::kDone with the reply as received, or the status for a lost
    /// link or a missing or incomplete reply, already told.
    int exchange(const QString& command, QString* reply);
    /// As exchange, and an "<ERR n>" reply is a refusal (Exit::kRefused), told too.
    int request(const QString& command, QString* reply);

    void flushInput();
    void close();

    /// The message for a refused command.
    static QString refusal(const QString& command, const QString& reply);

private:
    QString name_;
    const PortCatalogue& ports_;
    QTextStream& err_;
    std::unique_ptr<SerialConnection> connection_;
    QString lossReason_;
};

namespace Cli {
/// Writes one message line "vorl: text" on err and flushes it.
void printError(QTextStream& err, const QString& text);
} // namespace Cli
