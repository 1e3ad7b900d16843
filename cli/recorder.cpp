#include "cli/recorder.h"

#include "cli/exit_status.h"
#include "cli/unit_server.h"
#include "link/attach_protocol.h"
#include "link/port_catalogue.h"
#include "link/termination_signals.h"
#include "protocol/laser_indicator.h"
#include "protocol/reply_cleaning.h"
#include "recording/csv.h"
#include "recording/recording_format.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonObject>
#include <QThread>

#include <csignal>
#include <cstring>

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <io.h>
#endif

namespace {

/// The identity's values that tell one unit from another; the laser's usage figures change
/// while it runs.
bool isIdentifying(const char* name)
{
    return std::strcmp(name, "laser_time") != 0 && std::strcmp(name, "laser_uses") != 0;
}

QString identityValue(const QStringList& identity, const char* name)
{
    const std::vector<Query> queries = Recording::identityQueries();
    for (std::size_t i = 0; i < queries.size(); ++i) {
        if (std::strcmp(queries[i].name, name) == 0)
            return identity.value(static_cast<int>(i));
    }
    return QString();
}

/// "name: value" of each identifying value, as a "#" line shows them.
QString describeIdentity(const QStringList& identity)
{
    QStringList parts;
    const std::vector<Query> queries = Recording::identityQueries();
    for (std::size_t i = 0; i < queries.size(); ++i) {
        if (isIdentifying(queries[i].name))
            parts.append(QStringLiteral("%1: %2").arg(QLatin1String(queries[i].name),
                                                      Protocol::displayText(identity.value(static_cast<int>(i)))));
    }
    return parts.join(QStringLiteral("; "));
}

bool sameUnit(const QStringList& a, const QStringList& b)
{
    const std::vector<Query> queries = Recording::identityQueries();
    for (std::size_t i = 0; i < queries.size(); ++i) {
        const int at = static_cast<int>(i);
        if (isIdentifying(queries[i].name) && a.value(at) != b.value(at))
            return false;
    }
    return true;
}

bool readerWentAway()
{
#ifdef SIGPIPE
    return TerminationSignals::requested() == SIGPIPE;
#else
    return false;
#endif
}

} // namespace

Recorder::Recorder(const QString& port, const PortCatalogue& ports, const Options& options, CliStreams io,
                   TerminationSignals& termination)
    : link_(port, ports, io.err),
      options_(options),
      stdout_(io.out),
      err_(io.err),
      statusLine_(io.statusLine),
      outTerminal_(io.outTerminal),
      outFd_(io.outFd),
      signals_(termination)
{
    link_.refuseServedPort();
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &Recorder::takeRow);
}

Recorder::~Recorder() = default;

int Recorder::run()
{
    if (!link_.open())
        return Exit::kNoUnit;
    device_ = Link::realDevicePath(link_.connection()->device());

    // The identity first: a unit that does not answer here is not recorded.
    if (const int status = readIdentity(false, &identity_))
        return status;

    if (!openOutput())
        return TerminationSignals::requested() ? Exit::interrupted(TerminationSignals::requested()) : Exit::kNoUnit;

    clock_.start();
    writeHeader();

    connect(&signals_, &TerminationSignals::received, this, [this] { finish(); });
    connect(link_.connection(), &SerialConnection::connectionLost, this, &Recorder::onLost);
    startServing();

    // A signal that came before the loop runs is delivered in it.
    QTimer::singleShot(0, this, &Recorder::takeRow);
    const int status = loop_.exec();
    server_.reset();
    clearStatus();
    link_.close();
    claim_.release();
    if (file_.isOpen())
        file_.close();
    return writeFailed_ && !readerWentAway() ? Exit::kNoUnit : status;
}

int Recorder::readIdentity(bool quiet, QStringList* values)
{
    values->clear();
    for (const Query& query : Recording::identityQueries()) {
        QString reply;
        if (const int status = link_.exchange(QLatin1String(query.command), &reply, quiet))
            return status;
        values->append(Cli::markedCut(Protocol::clean(reply, query.cleaning), link_.lastReplyCut()));
    }
    return Exit::kDone;
}

void Recorder::writeHeader()
{
    // One sync for the lines before the first row; the start time is the first row's zero.
    writeLine(QStringLiteral("# vorl record %1").arg(QCoreApplication::applicationVersion()), false);
    writeLine(QStringLiteral("# port: %1").arg(link_.name()), false);
    if (!link_.usbDevice().isEmpty())
        writeLine(QStringLiteral("# device: %1").arg(link_.usbDevice()), false);
    const std::vector<Query> queries = Recording::identityQueries();
    // As shown, not as received: a line break in a reply must not start a line of its own.
    for (std::size_t i = 0; i < queries.size(); ++i)
        writeLine(QStringLiteral("# %1: %2")
                      .arg(QLatin1String(queries[i].name), Protocol::displayText(identity_.value(static_cast<int>(i)))),
                  false);
    recordingStartNs_ = clock_.nsecsElapsed();
    writeLine(QStringLiteral("# started: %1").arg(Recording::timestamp(QDateTime::currentDateTime())), false);
    writeLine(Recording::columns().join(QLatin1Char(',')));

    metrics_.port = link_.name();
    metrics_.laserSerial = identityValue(identity_, "laser_serial");
    metrics_.unitFirmware = identityValue(identity_, "unit_firmware");
    metrics_.laserModel = identityValue(identity_, "laser_model");
    metrics_.laserFirmware = identityValue(identity_, "laser_firmware");
}

bool Recorder::openOutput()
{
    if (options_.output.isEmpty()) {
        toStdout_ = true;
        // Rows go to the descriptor itself, so each goes whole or is taken back (writeLine).
        if (outFd_ >= 0)
            file_.open(outFd_, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle);
        return true;
    }
    const QString problem = Cli::openRecordingFile(&file_, options_.output, options_.existing, [this] {
        Cli::printError(err_, QStringLiteral("waiting for a program to read %1").arg(options_.output));
    });
    if (!problem.isEmpty()) {
        Cli::printError(err_, problem);
        return false;
    }
    if (options_.existing == Existing::Append && !file_.isSequential() && file_.size() > 0) {
        // A last row cut short (a power cut) must not run into the new block.
        QFile previous(options_.output);
        if (previous.open(QIODevice::ReadOnly) && previous.seek(previous.size() - 1) && previous.read(1) != "\n")
            file_.write("\n");
    }
    return true;
}

bool Recorder::checkIdentity()
{
    QStringList identity;
    const int status = readIdentity(true, &identity);
    if (TerminationSignals::requested()) {
        finish();
        return false;
    }
    if (status != Exit::kDone) {
        // As at the start: a unit that does not say which it is is not recorded. The port is
        // closed and opened again next interval.
        if (!identityUnansweredTold_) {
            clearStatus();
            Cli::printError(err_, QStringLiteral("the unit on %1 does not answer its identity; nothing is recorded "
                                                 "until it does")
                                      .arg(link_.name()));
        }
        identityUnansweredTold_ = true;
        link_.close();
        holdClaim();
        writeMetrics();
        return false;
    }
    identityUnansweredTold_ = false;
    lostTold_ = false;
    if (sameUnit(identity, identity_)) {
        writeLine(QStringLiteral("# reconnected"));
        if (server_) {
            server_->setLinkLost(QString());
            server_->publish({{QStringLiteral("event"), QStringLiteral("reconnected")}});
        }
        if (!link_.usbDevice().isEmpty())
            writeLine(QStringLiteral("# device: %1").arg(link_.usbDevice()));
        clearStatus();
        Cli::printError(err_, QStringLiteral("reconnected to %1").arg(link_.name()));
        return true;
    }
    writeLine(QStringLiteral("# unit changed: %1").arg(describeIdentity(identity)));
    if (server_) {
        server_->setLinkLost(QString());
        server_->publish({{QStringLiteral("event"), QStringLiteral("unit-changed")},
                          {QStringLiteral("identity"), describeIdentity(identity)}});
    }
    clearStatus();
    const QString was = QStringLiteral("laser_serial %1, was %2")
                            .arg(identityValue(identity, "laser_serial"), identityValue(identity_, "laser_serial"));
    if (!options_.followUnit) {
        Cli::printError(err_, QStringLiteral("another unit answered on %1 after the reconnect (%2); the recording "
                                             "stops. --follow-unit records it as a new recording")
                                  .arg(link_.name(), was));
        finish(Exit::kUnitChanged);
        return false;
    }
    Cli::printError(err_, QStringLiteral("another unit answered on %1 after the reconnect (%2); a new recording "
                                         "starts")
                              .arg(link_.name(), was));
    identity_ = identity;
    writeHeader();
    return true;
}

void Recorder::takeRow()
{
    // A timer that fired late on a loaded machine must not start a row past the end.
    if (options_.durationS > 0 && clock_.elapsed() >= endMs()) {
        finish();
        return;
    }
    // A client's sequence (Save Settings) runs whole; the row follows it (UnitServer's bounds).
    if (server_ && server_->held()) {
        rowHeld_ = true;
        return;
    }
    if (!link_.isOpen()) {
        onLost();
        // Told once, when the link went; each attempt after that is silent.
        if (!reopen()) {
            scheduleNext();
            return;
        }
        connect(link_.connection(), &SerialConnection::connectionLost, this, &Recorder::onLost);
        // Which unit answers now, before any row of it is written.
        if (!checkIdentity()) {
            if (!finished_)
                scheduleNext();
            return;
        }
    }

    const QDateTime now = QDateTime::currentDateTime();
    const double elapsedS = (clock_.nsecsElapsed() - recordingStartNs_) / 1e9;
    QStringList values = {Recording::timestamp(now), QString::number(elapsedS, 'f', 3)};
    link_.flushInput();
    bool cut = false;
    int replies = 0;
    int missing = 0;
    QStringList unplaced;
    for (const Query& query : Recording::rowQueries()) {
        SerialConnection& connection = *link_.connection();
        const Link::ExchangeResult result = connection.exchange(QLatin1String(query.command));
        // A line the link could not tell from a late one is no value: its cell stays empty,
        // and a note says which and when.
        if (result.outcome == Link::ExchangeOutcome::Unplaced)
            unplaced.append(QStringLiteral("# reply not placed: %1 at %2")
                                .arg(QLatin1String(query.name), Recording::timestamp(QDateTime::currentDateTime())));
        const QString& reply = result.reply;
        const QString value = Cli::markedCut(Protocol::clean(reply, query.cleaning), result.cut);
        cut = cut || result.cut;
        (reply.isEmpty() ? missing : replies) += 1;
        values.append(value);
        if (std::strcmp(query.command, kTecQueries.back().command) == 0)
            lastTemperature_ = value;
    }
    std::optional<bool> laserOn;
    if (!options_.metrics.isEmpty()) {
        // The laser's state is no column of the row, but a lab watches it.
        const QString word
            = Protocol::cleanTerminator(link_.connection()->exchange(QLatin1String(Command::kLaserState)).reply);
        const LaserIndicator state = Protocol::indicatorForStateWord(word);
        if (state == LaserIndicator::On || state == LaserIndicator::Off)
            laserOn = state == LaserIndicator::On;
    }
    lastCut_ = cut;
    if (TerminationSignals::requested()) {
        // A row a signal cut short is no reading either.
        finish();
        return;
    }
    if (!link_.isOpen()) {
        // A row cut short by a pulled cable is no reading.
        onLost();
        scheduleNext();
        return;
    }
    for (const QString& note : unplaced)
        writeLine(note);
    writeLine(Csv::row(values));
    if (server_) {
        QJsonObject readings;
        const std::vector<Query> queries = Recording::rowQueries();
        for (std::size_t i = 0; i < queries.size(); ++i)
            readings.insert(QLatin1String(queries[i].name), values.value(static_cast<int>(i) + 2));
        server_->publish({{QStringLiteral("event"), QStringLiteral("row")},
                          {QStringLiteral("time"), values.at(0)},
                          {QStringLiteral("elapsed_s"), elapsedS},
                          {QStringLiteral("values"), readings}});
    }
    ++rows_;
    metrics_.rows = rows_;
    metrics_.missingReplies += missing;
    metrics_.up = replies > 0;
    metrics_.readings = values.mid(2);
    metrics_.laserOn = laserOn;
    if (replies > 0)
        metrics_.lastReadingS = now.toMSecsSinceEpoch() / 1000.0;
    writeMetrics();
    showStatus();
    if (options_.count > 0 && rows_ >= options_.count) {
        finish();
        return;
    }
    scheduleNext();
}

void Recorder::scheduleNext()
{
    if (writeFailed_) {
        finish();
        return;
    }
    const qint64 now = clock_.elapsed();
    // Slots missed while a silent unit held a row up are skipped, not caught up.
    while (slotMs(nextSlot_) <= now)
        ++nextSlot_;
    qint64 due = slotMs(nextSlot_);
    if (options_.durationS > 0) {
        const qint64 end = endMs();
        if (due >= end) {
            if (now >= end) {
                finish();
                return;
            }
            timer_.disconnect();
            connect(&timer_, &QTimer::timeout, this, [this] { finish(); });
            due = end;
        }
    }
    timer_.start(static_cast<int>(due - now));
}

void Recorder::finish(int status)
{
    if (finished_)
        return;
    finished_ = true;
    timer_.stop();
    const QString ended = Recording::timestamp(QDateTime::currentDateTime());
    writeLine(QStringLiteral("# ended: %1").arg(ended), true, true);
    if (server_)
        server_->end(ended);
    // What the file said last no longer holds: no readings, and the unit not up.
    metrics_.up = false;
    metrics_.readings.clear();
    metrics_.laserOn.reset();
    writeMetrics();
    loop_.exit(status);
}

void Recorder::onLost()
{
    if (lostTold_)
        return;
    lostTold_ = true;
    const QString reason = link_.lossReason().isEmpty() ? QStringLiteral("port closed") : link_.lossReason();
    writeLine(QStringLiteral("# connection lost: %1").arg(reason));
    if (server_)
        server_->setLinkLost(reason);
    // After the port's own close, queued before this by the link that lost it.
    QMetaObject::invokeMethod(this, &Recorder::holdClaim, Qt::QueuedConnection);
    ++metrics_.connectionLosses;
    metrics_.up = false;
    metrics_.readings.clear();
    metrics_.laserOn.reset();
    writeMetrics();
    clearStatus();
    Cli::printError(err_, QStringLiteral("connection to %1 lost (%2); opening it again every %3 s")
                              .arg(link_.name(), reason)
                              .arg(options_.intervalS));
}

void Recorder::holdClaim()
{
    if (finished_ || link_.isOpen() || (!claim_.device().isEmpty() && claim_.device() == device_))
        return;
    link_.close();
    // Only a device that is gone, or one the port's name still leads to: a node of that name
    // back for another adapter (a usb: name that found no match, a link now elsewhere) is
    // not this recording's to hold.
    if (QFileInfo::exists(device_) && Link::realDevicePath(link_.name()) != device_)
        return;
    // Another program that took the device meanwhile keeps it; the next attempt tries again.
    claim_.take(device_);
}

bool Recorder::reopen()
{
    claim_.release();
    // Never its own endpoint: on Windows nothing tells a client which process serves a pipe.
    if (!link_.open(true, server_ != nullptr)) {
        holdClaim();
        return false;
    }
    const QString device = Link::realDevicePath(link_.connection()->device());
    if (device != device_) {
        // Come back under another name (another ttyUSB number, a link now elsewhere): the
        // clients find the recorder by the new one.
        device_ = device;
        QString why;
        if (server_ && !server_->moveTo(device, &why)) {
            // Deleted later: this may run inside one of its signals (released).
            server_.release()->deleteLater();
            clearStatus();
            Cli::printError(
                err_,
                QStringLiteral("%1 is recorded but no longer served to other programs: %2").arg(link_.name(), why));
        }
    }
    return true;
}

void Recorder::startServing()
{
    const auto exchanger = [this](const QString& command) {
        if (!link_.isOpen())
            return Link::ExchangeResult{Link::ExchangeOutcome::Lost, {}, false};
        return link_.connection()->exchange(command);
    };
    server_ = std::make_unique<UnitServer>(
        exchanger,
        UnitServer::Recording{link_.name(), Link::realDevicePath(link_.connection()->device()),
                              options_.output.isEmpty() ? QString() : QFileInfo(options_.output).absoluteFilePath()});
    QString why;
    if (!server_->listen(options_.serveGroup, &why)) {
        server_.reset();
        clearStatus();
        Cli::printError(err_,
                        QStringLiteral("%1 is recorded but not served to other programs: %2").arg(link_.name(), why));
        return;
    }
    connect(server_.get(), &UnitServer::wrote, this, &Recorder::noteWrite);
    connect(server_.get(), &UnitServer::clientsChanged, this, [this](int clients) {
        metrics_.clients = clients;
        writeMetrics();
    });
    connect(server_.get(), &UnitServer::released, this, [this] {
        if (rowHeld_ && !finished_) {
            rowHeld_ = false;
            takeRow();
        }
    });
}

void Recorder::noteWrite(const QString& time, const QString& command, const Link::ExchangeResult& result,
                         const QString& by)
{
    QString answer;
    switch (result.outcome) {
    case Link::ExchangeOutcome::Reply:
        answer = Protocol::displayText(Protocol::cleanTerminator(result.reply));
        break;
    case Link::ExchangeOutcome::Timeout:
        answer = QStringLiteral("(no reply)");
        break;
    case Link::ExchangeOutcome::Lost:
        answer = QStringLiteral("(link lost)");
        break;
    case Link::ExchangeOutcome::Stopped:
        answer = QStringLiteral("(stopped)");
        break;
    case Link::ExchangeOutcome::Unplaced:
        answer = QStringLiteral("(reply not placed)");
        break;
    }
    writeLine(QStringLiteral("# write: %1; sent: %2; reply: %3; by: %4")
                  .arg(time, Protocol::displayText(command), answer, Protocol::displayText(by)));
    ++metrics_.clientWrites;
    writeMetrics();
}

void Recorder::writeMetrics()
{
    if (options_.metrics.isEmpty())
        return;
    QString error;
    if (Metrics::write(options_.metrics, Metrics::render(metrics_), &error)) {
        if (metricsFailed_) {
            clearStatus();
            Cli::printError(err_, QStringLiteral("the metrics file %1 is written again").arg(options_.metrics));
        }
        metricsFailed_ = false;
        return;
    }
    // Told once until a write succeeds again; the recording itself goes on.
    if (metricsFailed_)
        return;
    metricsFailed_ = true;
    clearStatus();
    Cli::printError(err_, QStringLiteral("cannot write the metrics file %1: %2; it keeps what it last said, and is "
                                         "written again after the next row")
                              .arg(options_.metrics, error));
}

void Recorder::writeLine(const QString& given, bool sync, bool last)
{
    if (!toStdout_ && !file_.isOpen())
        return;
    if (writeFailed_ && !last)
        return;
    // A terminal shows a unit's control characters as signs; a row clears the status line first.
    const QString line = toStdout_ && outTerminal_ ? Protocol::displayText(given) : given;
    if (toStdout_ && outTerminal_)
        clearStatus();
    bool written = true;
    QString reason;
    if (toStdout_ && !file_.isOpen()) {
        stdout_ << line << '\n';
        stdout_.flush();
        written = stdout_.status() == QTextStream::Ok;
    } else {
        const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
        const qint64 before = file_.isSequential() ? -1 : file_.size();
        // Qt reports no error for a short write; the write of the rest then says why.
        qint64 done = 0;
        for (qint64 n = 0; done < bytes.size() && (n = file_.write(bytes.constData() + done, bytes.size() - done)) > 0;)
            done += n;
        written = done == bytes.size();
        if (!written) {
            reason = file_.errorString();
            // Part of the line may have gone in before the disk filled: the file keeps its
            // last whole line as its last.
            if (before >= 0)
                file_.resize(before);
        }
        // Flushed to the disk too: a power cut then costs at most the row being written.
        // Standard output is flushed, not synced.
        sync = sync && !toStdout_;
#ifdef Q_OS_LINUX
        if (written && sync)
            ::fdatasync(file_.handle());
#elif defined(Q_OS_WIN)
        // QFile's handle() is a C runtime descriptor there; _commit is FlushFileBuffers on it.
        if (written && sync)
            ::_commit(file_.handle());
#else
        Q_UNUSED(sync);
#endif
    }
    if (written || writeFailed_)
        return;
    writeFailed_ = true;
    // A reader that went away (vorl record | head) ends the recording as a signal does.
    if (readerWentAway())
        return;
    clearStatus();
    if (toStdout_)
        Cli::printError(err_, reason.isEmpty() ? QStringLiteral("cannot write to standard output; the recording stops")
                                               : QStringLiteral("cannot write to standard output: %1; the recording "
                                                                "stops")
                                                     .arg(reason));
    else
        Cli::printError(err_, QStringLiteral("cannot write %1: %2; the recording stops").arg(options_.output, reason));
}

void Recorder::showStatus()
{
    if (!statusLine_)
        return;
    const qint64 s = clock_.elapsed() / 1000;
    QString text = QStringLiteral("vorl: recording: %1 %2, %3:%4:%5, TEC temperature %6")
                       .arg(rows_)
                       .arg(rows_ == 1 ? QStringLiteral("row") : QStringLiteral("rows"))
                       .arg(s / 3600, 2, 10, QLatin1Char('0'))
                       .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
                       .arg(s % 60, 2, 10, QLatin1Char('0'))
                       .arg(lastTemperature_.isEmpty() ? QStringLiteral("(no reply)")
                                                       : Protocol::displayText(lastTemperature_).left(20));
    if (lastCut_)
        text += QStringLiteral(", a reply cut at %1 bytes").arg(SerialConnection::kMaxReplyBytes);
    const int width = text.size();
    // Pads over a longer earlier line: no terminal control sequences needed.
    if (width < statusWidth_)
        text += QString(statusWidth_ - width, QLatin1Char(' '));
    statusWidth_ = width;
    err_ << '\r' << text;
    err_.flush();
}

void Recorder::clearStatus()
{
    if (!statusLine_ || statusWidth_ == 0)
        return;
    err_ << '\r' << QString(statusWidth_, QLatin1Char(' ')) << '\r';
    err_.flush();
    statusWidth_ = 0;
}
