#include "recorder.h"

#include "csv.h"
#include "recording_format.h"
#include "termination_signals.h"
#include "vorl_cli.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cstring>

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <io.h>
#endif

Recorder::Recorder(const QString& port, const PortCatalogue& ports, const Options& options, QTextStream& out,
                   QTextStream& err, bool statusLine)
    : link_(port, ports, err),
      options_(options),
      stdout_(out),
      err_(err),
      statusLine_(statusLine)
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &Recorder::takeRow);
}

Recorder::~Recorder() = default;

int Recorder::run()
{
    if (!link_.open())
        return Exit::kNoUnit;

    // The identity first: a unit that does not answer here is not recorded.
    QStringList identity;
    for (const Query& query : Recording::identityQueries()) {
        QString reply;
        const int status = link_.exchange(QLatin1String(query.command), &reply);
        if (status != Exit::kDone)
            return status;
        identity.append(QStringLiteral("# %1: %2").arg(QLatin1String(query.name), clean(reply, query.cleaning)));
    }

    if (options_.output.isEmpty()) {
        sink_ = &stdout_;
    } else {
        file_.setFileName(options_.output);
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
            tell(err_, QStringLiteral("cannot write %1: %2").arg(options_.output, file_.errorString()));
            return Exit::kNoUnit;
        }
        fileStream_.setDevice(&file_);
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
        fileStream_.setCodec("UTF-8");
#endif
        sink_ = &fileStream_;
    }

    // One sync for the lines before the first row; the start time is the first row's zero.
    writeLine(QStringLiteral("# vorl record %1").arg(QCoreApplication::applicationVersion()), false);
    writeLine(QStringLiteral("# port: %1").arg(link_.name()), false);
    for (const QString& line : identity)
        writeLine(line, false);
    clock_.start();
    writeLine(QStringLiteral("# started: %1").arg(Recording::timestamp(QDateTime::currentDateTime())), false);
    writeLine(Recording::columns().join(QLatin1Char(',')));

    TerminationSignals signals_;
    connect(&signals_, &TerminationSignals::received, this, &Recorder::finish);
    connect(link_.connection(), &SerialConnection::connectionLost, this, &Recorder::onLost);

    QTimer::singleShot(0, this, &Recorder::takeRow);
    const int status = loop_.exec();
    clearStatus();
    link_.close();
    if (file_.isOpen())
        file_.close();
    return writeFailed_ ? Exit::kNoUnit : status;
}

void Recorder::takeRow()
{
    if (!link_.isOpen()) {
        onLost();
        // Told once, when the link went; each attempt after that is silent.
        if (!link_.open(true)) {
            scheduleNext();
            return;
        }
        connect(link_.connection(), &SerialConnection::connectionLost, this, &Recorder::onLost);
        lostTold_ = false;
        writeLine(QStringLiteral("# reconnected"));
        clearStatus();
        tell(err_, QStringLiteral("reconnected to %1").arg(link_.name()));
    }

    const QDateTime now = QDateTime::currentDateTime();
    const double elapsedS = clock_.nsecsElapsed() / 1e9;
    QStringList values = {Recording::timestamp(now), QString::number(elapsedS, 'f', 3)};
    link_.flushInput();
    for (const Query& query : Recording::rowQueries()) {
        const QString reply = link_.connection()->exchange(QLatin1String(query.command));
        const QString value = clean(reply, query.cleaning);
        values.append(value);
        if (std::strcmp(query.command, kTecQueries.back().command) == 0)
            lastTemperature_ = value;
    }
    if (!link_.isOpen()) {
        // A row cut short by a pulled cable is no reading.
        onLost();
        scheduleNext();
        return;
    }
    writeLine(Csv::row(values));
    ++rows_;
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
        const qint64 end = static_cast<qint64>(options_.durationS * 1000.0 + 0.5);
        if (due >= end) {
            if (now >= end) {
                finish();
                return;
            }
            timer_.disconnect();
            connect(&timer_, &QTimer::timeout, this, &Recorder::finish);
            due = end;
        }
    }
    timer_.start(static_cast<int>(due - now));
}

void Recorder::finish()
{
    if (finished_)
        return;
    finished_ = true;
    timer_.stop();
    writeLine(QStringLiteral("# ended: %1").arg(Recording::timestamp(QDateTime::currentDateTime())));
    loop_.exit(Exit::kDone);
}

void Recorder::onLost()
{
    if (lostTold_)
        return;
    lostTold_ = true;
    const QString reason = link_.lossReason().isEmpty() ? QStringLiteral("port closed") : link_.lossReason();
    writeLine(QStringLiteral("# connection lost: %1").arg(reason));
    clearStatus();
    tell(err_, QStringLiteral("connection to %1 lost (%2); opening it again every %3 s")
                   .arg(link_.name(), reason)
                   .arg(options_.intervalS));
}

void Recorder::writeLine(const QString& line, bool sync)
{
    if (!sink_ || writeFailed_)
        return;
    *sink_ << line << '\n';
    sink_->flush();
    if (file_.isOpen()) {
        if (file_.error() != QFileDevice::NoError) {
            writeFailed_ = true;
            clearStatus();
            tell(err_, QStringLiteral("cannot write %1: %2").arg(options_.output, file_.errorString()));
            return;
        }
        if (!sync)
            return;
            // Flushed to the disk too: a power cut then costs at most the row being written.
#ifdef Q_OS_LINUX
        ::fdatasync(file_.handle());
#elif defined(Q_OS_WIN)
        // QFile's handle() is a C runtime descriptor there; _commit is FlushFileBuffers on it.
        ::_commit(file_.handle());
#endif
    }
}

void Recorder::showStatus()
{
    if (!statusLine_)
        return;
    const qint64 s = clock_.elapsed() / 1000;
    QString text = QStringLiteral("vorl: recording: %1 rows, %2:%3:%4, TEC temperature %5")
                       .arg(rows_)
                       .arg(s / 3600, 2, 10, QLatin1Char('0'))
                       .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
                       .arg(s % 60, 2, 10, QLatin1Char('0'))
                       .arg(lastTemperature_.isEmpty() ? QStringLiteral("(no reply)") : lastTemperature_.left(20));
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
