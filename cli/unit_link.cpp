#include "cli/unit_link.h"

#include "cli/exit_status.h"
#include "link/attached_unit.h"
#include "link/port_catalogue.h"
#include "link/termination_signals.h"
#include "protocol/command_set.h"
#include "protocol/reply_cleaning.h"

#include <csignal>

namespace {

QString signalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
#ifdef Q_OS_LINUX
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    case SIGQUIT:
        return QStringLiteral("SIGQUIT");
    case SIGPIPE:
        return QStringLiteral("SIGPIPE");
#endif
    default:
        return QStringLiteral("signal %1").arg(signalNumber);
    }
}

} // namespace

void Cli::printError(QTextStream& err, const QString& text)
{
    // One line each, whatever the text holds: a reply's control characters (a line break, an
    // escape sequence) are shown as the panel shows them, never passed to the terminal.
    err << "vorl: " << Protocol::displayText(text) << '\n';
    err.flush();
}

UnitLink::UnitLink(const QString& name, const PortCatalogue& ports, QTextStream& err)
    : name_(name),
      ports_(ports),
      err_(err)
{}

UnitLink::~UnitLink() = default;

bool UnitLink::open(bool quiet)
{
    // The device is looked up each time: a replugged adapter may come back elsewhere, under
    // another name or COM number.
    const QString serial = Link::usbSerial(name_);
    QString device = ports_.deviceFor(name_);
    if (!serial.isEmpty()) {
        if (device.isEmpty()) {
            if (!quiet)
                Cli::printError(err_, noUsbSerialMessage(serial));
            return false;
        }
        device_ = device;
    }
    const auto tell = [&](const QString& text) {
        if (!quiet)
            Cli::printError(err_, text);
        return false;
    };
    // A port a recorder holds is reached through it; the port itself stays untouched.
    std::unique_ptr<AttachedUnit> attached;
    QString why;
    switch (AttachedUnit::attach(name_, device.isEmpty() ? name_ : device, QStringLiteral("vorl"), &attached, &why)) {
    case AttachedUnit::Attach::Refused:
        return tell(why);
    case AttachedUnit::Attach::Attached:
        if (!mayAttach_) {
            const QString file
                = attached->recording().isEmpty() ? QStringLiteral("its standard output") : attached->recording();
            return tell(QStringLiteral("Cannot record %1: it is %2 into %3; attach to it instead (vorl read, the "
                                       "panel)")
                            .arg(name_, attached->sharedBy(), file));
        }
        attached_ = attached.get();
        port_ = nullptr;
        channel_ = std::move(attached);
        break;
    case AttachedUnit::Attach::NotServed: {
        auto connection = std::make_unique<SerialConnection>(name_, device);
        QString message;
        if (!connection->open(&message))
            return tell(message);
        attached_ = nullptr;
        port_ = connection.get();
        channel_ = std::move(connection);
        break;
    }
    }
    lossReason_.clear();
    QObject::connect(channel_.get(), &UnitChannel::connectionLost,
                     [this](const QString&, const QString& reason) { lossReason_ = reason; });
    return true;
}

void UnitLink::hold()
{
    if (attached_)
        attached_->hold();
}

void UnitLink::release()
{
    if (attached_)
        attached_->release();
}

QString Cli::markedCut(const QString& value, bool cut)
{
    return cut ? value + QStringLiteral("…[cut at %1 bytes]").arg(SerialConnection::kMaxReplyBytes) : value;
}

int UnitLink::exchange(const QString& command, QString* reply, bool quiet)
{
    const Link::ExchangeResult result
        = channel_ ? channel_->exchange(command) : Link::ExchangeResult{Link::ExchangeOutcome::Lost, {}, false};
    *reply = result.reply;
    lastCut_ = result.cut;
    const auto tell = [&](const QString& text) {
        if (!quiet)
            Cli::printError(err_, text);
    };
    if (const int signalNumber = TerminationSignals::requested()) {
        tell(QStringLiteral("interrupted by %1 during \"%2\" on %3").arg(signalName(signalNumber), command, name_));
        return Exit::interrupted(signalNumber);
    }
    if (!isOpen() || result.outcome == Link::ExchangeOutcome::Lost) {
        // Attached, the recorder's own link may be lost while the recorder stays.
        const QString reason = !lossReason_.isEmpty() ? lossReason_
                               : isOpen()             ? QStringLiteral("the recorder's link to the unit is lost")
                                                      : QStringLiteral("port closed");
        tell(QStringLiteral("connection to %1 lost (%2)").arg(name_, reason));
        return Exit::kNoUnit;
    }
    if (reply->isEmpty()) {
        tell(QStringLiteral("no reply from the unit on %1 to \"%2\" within %3 s")
                 .arg(name_, command)
                 .arg(SerialConnection::kReadTimeout.count() / 1000.0));
        return Exit::kNoReply;
    }
    // A line over the link's limit keeps its first bytes, without its line end; its cell or
    // value is marked (markedCut).
    if (!reply->endsWith(QLatin1Char('\n')) && !result.cut) {
        tell(QStringLiteral("incomplete reply from the unit on %1 to \"%2\" within %3 s: %4")
                 .arg(name_, command)
                 .arg(SerialConnection::kReadTimeout.count() / 1000.0)
                 .arg(Protocol::cleanTerminator(reply->left(80))));
        return Exit::kNoReply;
    }
    return Exit::kDone;
}

int UnitLink::request(const QString& command, QString* reply)
{
    const int status = exchange(command, reply);
    if (status != Exit::kDone)
        return status;
    if (Protocol::isRefusal(*reply)) {
        Cli::printError(err_, refusal(command, *reply));
        return Exit::kRefused;
    }
    return Exit::kDone;
}

void UnitLink::flushInput()
{
    if (channel_)
        channel_->flushInput();
}

void UnitLink::close()
{
    port_ = nullptr;
    attached_ = nullptr;
    channel_.reset();
}

QString UnitLink::noUsbSerialMessage(const QString& serial) const
{
    QStringList seen;
    for (const PortEntry& port : ports_.ports()) {
        if (!port.serialNumber.isEmpty())
            seen.append(QStringLiteral("%1 has %2").arg(port.name, port.serialNumber));
    }
    return QStringLiteral("no serial port has the USB serial number %1 (%2); see vorl ports")
        .arg(serial,
             seen.isEmpty() ? QStringLiteral("no port has a USB serial number") : seen.join(QStringLiteral(", ")));
}

QString UnitLink::refusal(const QString& command, const QString& reply)
{
    return QStringLiteral("the unit refused \"%1\": %2").arg(command, Protocol::cleanTerminator(reply));
}
