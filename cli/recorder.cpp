#include "cli/recorder.h"

#include "cli/exit_status.h"
#include "link/termination_signals.h"
#include "protocol/reply_cleaning.h"
#include "recording/csv.h"
#include "recording/recording_format.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QThread>

#include <csignal>
#include <cstring>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <io.h>
#endif

namespace {

/// A reply cut at the link's limit says so in its cell and in the status line.
QString markedCut(const QString& value, bool cut)
{
    return cut ? value + QStringLiteral("…[cut at %1 bytes]").arg(SerialConnection::kMaxReplyBytes) : value;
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

bool Recorder::wouldDestroy(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

QString Recorder::existsMessage(const QString& path)
{
    return QStringLiteral(
               "%1 exists; nothing was recorded. Add --append to record after its rows, "
               "or --force to replace it")
        .arg(path);
}

Recorder::Recorder(const QString& port, const PortCatalogue& ports, const Options& options, QTextStream& out,
                   QTextStream& err, bool statusLine, TerminationSignals& termination)
    : link_(port, ports, err),
      options_(options),
      stdout_(out),
      err_(err),
      statusLine_(statusLine),
      signals_(termination)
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
        // As shown, not as received: a line break in a reply must not start a line of its own.
        identity.append(
            QStringLiteral("# %1: %2")
                .arg(QLatin1String(query.name), Protocol::displayText(Protocol::clean(reply, query.cleaning))));
    }

    if (!openOutput())
        return TerminationSignals::requested() ? Exit::interrupted(TerminationSignals::requested()) : Exit::kNoUnit;

    // One sync for the lines before the first row; the start time is the first row's zero.
    writeLine(QStringLiteral("# vorl record %1").arg(QCoreApplication::applicationVersion()), false);
    writeLine(QStringLiteral("# port: %1").arg(link_.name()), false);
    for (const QString& line : identity)
        writeLine(line, false);
    clock_.start();
    writeLine(QStringLiteral("# started: %1").arg(Recording::timestamp(QDateTime::currentDateTime())), false);
    writeLine(Recording::columns().join(QLatin1Char(',')));

    connect(&signals_, &TerminationSignals::received, this, &Recorder::finish);
    connect(link_.connection(), &SerialConnection::connectionLost, this, &Recorder::onLost);

    // A signal that came before the loop runs is delivered in it.
    QTimer::singleShot(0, this, &Recorder::takeRow);
    const int status = loop_.exec();
    clearStatus();
    link_.close();
    if (file_.isOpen())
        file_.close();
    return writeFailed_ && !readerWentAway() ? Exit::kNoUnit : status;
}

bool Recorder::openOutput()
{
    if (options_.output.isEmpty()) {
        toStdout_ = true;
        return true;
    }
    const auto cannot = [this] {
        Cli::printError(err_, QStringLiteral("cannot write %1: %2").arg(options_.output, file_.errorString()));
        return false;
    };
    file_.setFileName(options_.output);
    // Unbuffered: each line reaches the system whole or is taken back (writeLine). Text: CR LF
    // line ends on Windows, as before.
    QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered | QIODevice::Text;
    const bool regular = !QFileInfo::exists(options_.output) || QFileInfo(options_.output).isFile();
    if (regular) {
        switch (options_.existing) {
        case Existing::Refuse:
            mode |= QIODevice::NewOnly;
            break;
        case Existing::Append:
            mode |= QIODevice::Append;
            break;
        case Existing::Replace:
            mode |= QIODevice::Truncate;
            break;
        }
    }
#ifdef Q_OS_LINUX
    struct stat status;
    const QByteArray path = QFile::encodeName(options_.output);
    if (::stat(path.constData(), &status) == 0 && S_ISFIFO(status.st_mode)) {
        // Opening a FIFO blocks until a reader comes, and no signal interrupts that: ask
        // without blocking until one does, or until a signal ends the wait.
        bool told = false;
        int fd = -1;
        while ((fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO) {
            if (TerminationSignals::requested()) {
                Cli::printError(err_,
                                QStringLiteral("interrupted while waiting for a reader of %1").arg(options_.output));
                return false;
            }
            if (!told)
                Cli::printError(err_, QStringLiteral("waiting for a program to read %1").arg(options_.output));
            told = true;
            QThread::msleep(static_cast<unsigned long>(SerialConnection::kTerminationSlice.count()));
        }
        if (fd < 0) {
            Cli::printError(err_, QStringLiteral("cannot write %1: %2")
                                      .arg(options_.output, QString::fromLocal8Bit(std::strerror(errno))));
            return false;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        if (!file_.open(fd, mode, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return cannot();
        }
        return true;
    }
#endif
    if (!file_.open(mode)) {
        if (options_.existing == Existing::Refuse && wouldDestroy(options_.output)) {
            Cli::printError(err_, existsMessage(options_.output));
            return false;
        }
        return cannot();
    }
    if (options_.existing == Existing::Append && file_.size() > 0) {
        // A last row cut short (a power cut) must not run into the new block.
        QFile previous(options_.output);
        if (previous.open(QIODevice::ReadOnly) && previous.seek(previous.size() - 1) && previous.read(1) != "\n")
            file_.write("\n");
    }
    return true;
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
        Cli::printError(err_, QStringLiteral("reconnected to %1").arg(link_.name()));
    }

    const QDateTime now = QDateTime::currentDateTime();
    const double elapsedS = clock_.nsecsElapsed() / 1e9;
    QStringList values = {Recording::timestamp(now), QString::number(elapsedS, 'f', 3)};
    link_.flushInput();
    bool cut = false;
    for (const Query& query : Recording::rowQueries()) {
        SerialConnection& connection = *link_.connection();
        const QString reply = connection.exchange(QLatin1String(query.command));
        const QString value = markedCut(Protocol::clean(reply, query.cleaning), connection.lastReplyCut());
        cut = cut || connection.lastReplyCut();
        values.append(value);
        if (std::strcmp(query.command, kTecQueries.back().command) == 0)
            lastTemperature_ = value;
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
    writeLine(QStringLiteral("# ended: %1").arg(Recording::timestamp(QDateTime::currentDateTime())), true, true);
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
    Cli::printError(err_, QStringLiteral("connection to %1 lost (%2); opening it again every %3 s")
                              .arg(link_.name(), reason)
                              .arg(options_.intervalS));
}

void Recorder::writeLine(const QString& line, bool sync, bool last)
{
    if (!toStdout_ && !file_.isOpen())
        return;
    if (writeFailed_ && !last)
        return;
    bool written = true;
    QString reason;
    if (toStdout_) {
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
        Cli::printError(err_, QStringLiteral("cannot write to standard output; the recording stops"));
    else
        Cli::printError(err_, QStringLiteral("cannot write %1: %2; the recording stops").arg(options_.output, reason));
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
