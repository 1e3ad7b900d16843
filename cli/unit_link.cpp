/*
 * Opens and drives vorl's single connection to a unit, and turns each failure into one "vorl:"
 * line and an exit status. open() finds the device afresh each time, then either attaches to a
 * recorder already serving it or opens the serial port itself. Either way the result becomes the
 * one channel that exchange(), request(), hold() and flushInput() go through. exchange() judges a
 * pending termination signal before the exchange's own outcome, and request() adds the refusal
 * check on top of it. close() drops the channel, so a later open() starts from nothing.
 */
#include "cli/unit_link.h"

#include "cli/exit_status.h"
#include "link/attached_unit.h"
#include "link/port_catalogue.h"
#include "link/termination_signals.h"
#include "protocol/command_set.h"
#include "protocol/reply_cleaning.h"

#include <csignal>

namespace {

// Named only for the common termination signals; SIGHUP, SIGQUIT and SIGPIPE are named only on
// Linux builds, and any other number reads as "signal N", e.g. "signal 10".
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
    // Flushed at once so the line is out before whatever the command does next.
    err.flush();
}

UnitLink::UnitLink(const QString& name, const PortCatalogue& ports, QTextStream& err)
    : name_(name),
      ports_(ports),
      err_(err)
{}

UnitLink::~UnitLink() = default;

bool UnitLink::open(bool quiet, bool portOnly)
{
    // The device is looked up each time: a replugged adapter may come back elsewhere, under
    // another name or COM number.
    const QString serial = Link::usbSerial(name_);
    QString device;
    if (serial.isEmpty()) {
        // Without a USB serial in the name the catalogue maps the name to a device; when that
        // yields nothing, the name itself is passed to attach below.
        device = ports_.deviceFor(name_);
    } else {
        // Never a guess: a name two ports answer to opens neither.
        const QList<PortEntry> matches = ports_.usbMatches(name_);
        if (matches.size() != 1) {
            if (!quiet)
                Cli::printError(err_, matches.isEmpty() ? noUsbSerialMessage(serial) : ambiguousMessage(matches));
            return false;
        }
        device = matches.first().device;
        // device_ is set only on this path, so usbDevice() keeps the last device a usb: name was
        // found as, even when a later lookup fails.
        device_ = device;
    }
    // Prints only when not quiet and always yields false, so each failure below is a one-line
    // return.
    const auto tell = [&](const QString& text) {
        if (!quiet)
            Cli::printError(err_, text);
        return false;
    };
    // A port a recorder holds is reached through it; the port itself stays untouched.
    std::unique_ptr<AttachedUnit> attached;
    QString why;
    // portOnly skips looking for a serving recorder and goes straight to the port, as if none
    // served it.
    const AttachedUnit::Attach found = portOnly ? AttachedUnit::Attach::NotServed
                                                : AttachedUnit::attach(name_, device.isEmpty() ? name_ : device,
                                                                       QStringLiteral("vorl"), &attached, &why);
    switch (found) {
    case AttachedUnit::Attach::Refused:
        return tell(why);
    case AttachedUnit::Attach::Attached:
        // mayAttach_ is cleared by refuseServedPort(); the message names who shares the port and
        // the file it records into.
        if (!mayAttach_) {
            const QString file
                = attached->recording().isEmpty() ? QStringLiteral("its standard output") : attached->recording();
            return tell(QStringLiteral("Cannot record %1: it is %2 into %3; attach to it instead (vorl read, the "
                                       "panel)")
                            .arg(name_, attached->sharedBy(), file));
        }
        // attached_ and port_ are plain views into the object channel_ owns; after a successful
        // open exactly one of them is non-null.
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
    // Cleared on each successful open so a reason from an earlier channel is not reported for this
    // one; the lambda stores whatever reason the channel gives when it reports the loss.
    lossReason_.clear();
    QObject::connect(channel_.get(), &UnitChannel::connectionLost,
                     [this](const QString&, const QString& reason) { lossReason_ = reason; });
    return true;
}

void UnitLink::hold()
{
    // With the port opened directly there is no recorder to ask, so hold() and release() do
    // nothing.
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
    // Appends the marker only when cut is true: "abc" with cut gives "abc…[cut at N bytes]", N
    // being SerialConnection::kMaxReplyBytes.
    return cut ? value + QStringLiteral("…[cut at %1 bytes]").arg(SerialConnection::kMaxReplyBytes) : value;
}

int UnitLink::exchange(const QString& command, QString* reply, bool quiet)
{
    using Link::ExchangeOutcome;
    // With no channel (never opened, or closed) the exchange counts as Lost without anything being
    // sent, and the reply is empty.
    const Link::ExchangeResult result
        = channel_ ? channel_->exchange(command) : Link::ExchangeResult{ExchangeOutcome::Lost, {}, false};
    *reply = result.reply;
    lastCut_ = result.cut;
    const auto tell = [&](const QString& text) {
        if (!quiet)
            Cli::printError(err_, text);
    };
    // A signal ends the command whatever became of the exchange it came in.
    if (const int signalNumber = TerminationSignals::requested()) {
        tell(QStringLiteral("interrupted by %1 during \"%2\" on %3").arg(signalName(signalNumber), command, name_));
        // requested() gives the pending signal's number, or 0 when none; the status comes from
        // Exit::interrupted for that number.
        return Exit::interrupted(signalNumber);
    }
    // The read timeout in seconds for the messages: a 2000 ms timeout reads as "2", 1500 ms as
    // "1.5".
    const QString timeout = QString::number(SerialConnection::kReadTimeout.count() / 1000.0);
    switch (result.outcome) {
    case ExchangeOutcome::Reply:
        return Exit::kDone;
    case ExchangeOutcome::Stopped:
        // Stopped falls through to the same no-reply message as a Timeout with nothing received.
        break;
    case ExchangeOutcome::Lost: {
        // Attached, the recorder's own link may be lost while the recorder stays.
        const QString reason = !lossReason_.isEmpty() ? lossReason_
                               : isOpen()             ? QStringLiteral("the recorder's link to the unit is lost")
                                                      : QStringLiteral("port closed");
        tell(QStringLiteral("connection to %1 lost (%2)").arg(name_, reason));
        return Exit::kNoUnit;
    }
    case ExchangeOutcome::Unplaced:
        tell(QStringLiteral("the unit on %1 sent more than one line for \"%2\" while a late reply was due; "
                            "none is taken as its reply")
                 .arg(name_, command));
        return Exit::kNoReply;
    case ExchangeOutcome::Timeout:
        // A Timeout with some bytes received is an incomplete reply, shown up to 80 characters;
        // with none it falls to the plain no-reply message.
        if (!reply->isEmpty()) {
            tell(QStringLiteral("incomplete reply from the unit on %1 to \"%2\" within %3 s: %4")
                     .arg(name_, command, timeout, Protocol::cleanTerminator(reply->left(80))));
            return Exit::kNoReply;
        }
        break;
    }
    tell(QStringLiteral("no reply from the unit on %1 to \"%2\" within %3 s").arg(name_, command, timeout));
    return Exit::kNoReply;
}

int UnitLink::request(const QString& command, QString* reply)
{
    const int status = exchange(command, reply);
    if (status != Exit::kDone)
        return status;
    // Only a reply already judged complete is checked; request() has no quiet mode, so a refusal
    // is always told.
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
    // All three are cleared together so isOpen() and connection() both report a closed link.
    port_ = nullptr;
    attached_ = nullptr;
    channel_.reset();
}

QString UnitLink::noUsbSerialMessage(const QString& serial) const
{
    QStringList seen;
    // Lists every catalogued port that has a serial number, so the message shows which serials
    // exist.
    for (const PortEntry& port : ports_.ports()) {
        if (!port.serialNumber.isEmpty())
            seen.append(QStringLiteral("%1 has %2").arg(port.name, port.serialNumber));
    }
    return QStringLiteral("no serial port has the USB serial number %1 (%2); see vorl ports")
        .arg(serial,
             seen.isEmpty() ? QStringLiteral("no port has a USB serial number") : seen.join(QStringLiteral(", ")));
}

QString UnitLink::ambiguousMessage(const QList<PortEntry>& matches) const
{
    const QList<PortEntry> listed = ports_.ports();
    QStringList ports;
    QStringList names;
    for (const PortEntry& port : matches) {
        ports.append(port.usbInterface >= 0 ? QStringLiteral("%1 (interface %2)").arg(port.name).arg(port.usbInterface)
                                            : port.name);
        // Each match is found again in the full list by name and device, because Link::usbName
        // needs the list and an index; a port without a usb name is offered by its plain name.
        for (int i = 0; i < listed.size(); ++i) {
            if (listed.at(i).name == port.name && listed.at(i).device == port.device) {
                const QString usb = Link::usbName(listed, i);
                names.append(usb.isEmpty() ? port.name : QStringLiteral("usb:") + usb);
            }
        }
    }
    return QStringLiteral(
               "%1 names %2 ports, %3: an adapter with several ports; nothing was sent. Name one of "
               "them: %4")
        .arg(name_)
        .arg(matches.size())
        .arg(ports.join(QStringLiteral(", ")), names.join(QStringLiteral(" or ")));
}

QString UnitLink::refusal(const QString& command, const QString& reply)
{
    return QStringLiteral("the unit refused \"%1\": %2").arg(command, Protocol::cleanTerminator(reply));
}
