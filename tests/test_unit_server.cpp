// A recorder that serves its unit: vorl attached to it, the wire kept whole, writes in the
// recording, hostile clients, who may attach, a squatter's endpoint, a stale one.
#include "cli/unit_server.h"
#include "link/attach_protocol.h"
#include "link/open_failure.h"
#include "link/serial_connection.h"
#include "link/unit_endpoint.h"
#include "protocol/laser_indicator.h"
#include "sim/simulated_unit.h"
#include "support/panel.h"
#include "support/programs.h"
#include "support/recording.h"
#include "support/test_main.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QMainWindow>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// What the recorder may grow by while hostile clients come and go. AddressSanitizer keeps freed
// blocks in quarantine (the recorder's capped at Recording::kQuarantineMiB) and adds a shadow to each, so
// the same bounded work looks larger there.
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 kGrowthBoundKiB = 32 * 1024;
#else
constexpr qint64 kGrowthBoundKiB = 8 * 1024;
#endif

QString readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

/// The rows of a recording: the elapsed seconds of each.
QList<double> rowTimes(const QString& csv)
{
    QList<double> times;
    for (const QString& line : readAll(csv).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("20")))
            times.append(line.section(QLatin1Char(','), 1, 1).toDouble());
    }
    return times;
}

/// The slot a row at t seconds belongs to: elapsed_s counts from just after the slots' zero,
/// so a row on time may show a few ms early.
double slotOf(double t, double interval)
{
    return std::floor(t / interval + 0.1);
}

/// Every row in its own slot of interval: none skipped, none later than its slot.
QString slotFault(const QList<double>& times, double interval)
{
    for (int i = 0; i < times.size(); ++i) {
        const double slot = slotOf(times.at(i), interval);
        if (i > 0 && slot != slotOf(times.at(i - 1), interval) + 1)
            return QStringLiteral("row %1 at %2 s skipped a slot (the one before at %3 s)")
                .arg(i)
                .arg(times.at(i))
                .arg(times.at(i - 1));
    }
    return QString();
}

qint64 residentKiB(qint64 pid)
{
    const QString status = readAll(QStringLiteral("/proc/%1/status").arg(pid));
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral(R"(VmRSS:\s+(\d+))")).match(status);
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

/// Whether process pid has the file at path open.
bool holdsOpen(qint64 pid, const QString& path)
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
        // A device gone while open reads "/dev/pts/4 (deleted)".
        if (QFile::symLinkTarget(fds.filePath(fd)).startsWith(path))
            return true;
    }
    return false;
}

/// How the wire went: each command with the reply that followed it, none sent before the
/// one before was answered. Empty when it was so.
QString wireFault(PtyServer& server)
{
    bool awaitingReply = false;
    std::string last;
    for (const WireEvent& event : server.wireLog()) {
        if (event.fromPanel && awaitingReply)
            return QStringLiteral("\"%1\" sent before \"%2\" was answered")
                .arg(QString::fromStdString(event.bytes).trimmed(), QString::fromStdString(last).trimmed());
        if (!event.fromPanel && !awaitingReply)
            return QStringLiteral("a reply with no command: %1").arg(QString::fromStdString(event.bytes).trimmed());
        awaitingReply = event.fromPanel;
        last = event.bytes;
    }
    return QString();
}

/// The recording has rows enough.
bool waitForRows(const Recording& recording, int rows)
{
    return waitWithoutEvents([&] { return rowTimes(recording.csv()).size() >= rows; }, 20000);
}

/// vorl record on port, which recording serves, into output: refused, naming the recorder and
/// its file. Empty when it was so.
QString secondRecorderFault(const QString& port, const Recording& recording, const QString& output)
{
    const Result second
        = runVorl({QStringLiteral("--port"), port, QStringLiteral("record"), QStringLiteral("--output"), output},
                  WhileRunning::TurnEvents);
    const QString expected = QStringLiteral(
                                 "vorl: Cannot record %1: it is recorded by vorl, process %2 into %3; "
                                 "attach to it instead (vorl read, the panel)\n")
                                 .arg(port)
                                 .arg(recording.pid())
                                 .arg(recording.csv());
    if (second.status == 1 && second.err == expected)
        return QString();
    return QStringLiteral("exit %1, \"%2\"; expected exit 1, \"%3\"").arg(second.status).arg(second.err, expected);
}

/// A client that speaks the recorder's messages by hand.
class RawClient
{
public:
    bool connectTo(const QString& endpoint)
    {
        socket_.connectToServer(endpoint);
        return socket_.waitForConnected(5000);
    }
    void send(const QJsonObject& message) { sendBytes(Link::Attach::encode(message)); }
    void sendBytes(const QByteArray& bytes)
    {
        socket_.write(bytes);
        socket_.flush();
    }
    bool hello(int version = Link::Attach::kVersion)
    {
        send({{QStringLiteral("type"), QStringLiteral("hello")},
              {QStringLiteral("id"), 0},
              {QStringLiteral("version"), version},
              {QStringLiteral("program"), QStringLiteral("test")},
              {QStringLiteral("pid"), QCoreApplication::applicationPid()}});
        return waitFor([](const QJsonObject& m) { return m.value(QStringLiteral("type")) == QLatin1String("hello"); });
    }
    /// Waits for a message that pred takes; every message read is kept.
    template <typename Pred> bool waitFor(Pred pred, int timeoutMs = 10000, QJsonObject* found = nullptr)
    {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            while (socket_.canReadLine()) {
                QJsonObject message;
                if (!Link::Attach::decode(socket_.readLine(), &message))
                    return false;
                messages_.append(message);
                if (pred(message)) {
                    if (found)
                        *found = message;
                    return true;
                }
            }
            if (deadline.hasExpired() || socket_.state() != QLocalSocket::ConnectedState)
                return false;
            socket_.waitForReadyRead(static_cast<int>(std::min<qint64>(50, deadline.remainingTime())));
        }
    }
    /// The recorder closed the connection.
    bool waitForDrop(int timeoutMs = 10000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (socket_.state() == QLocalSocket::ConnectedState && !deadline.hasExpired()) {
            socket_.waitForReadyRead(50);
            while (socket_.canReadLine()) {
                QJsonObject message;
                if (Link::Attach::decode(socket_.readLine(), &message))
                    messages_.append(message);
            }
        }
        return socket_.state() != QLocalSocket::ConnectedState;
    }
    QList<QJsonObject> messages() const { return messages_; }
    QLocalSocket& socket() { return socket_; }

private:
    QLocalSocket socket_;
    QList<QJsonObject> messages_;
};

/// A client that writes and never reads: a bare socket, so no library takes its bytes in.
class DeafClient
{
public:
    ~DeafClient()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool connectTo(const QString& endpoint)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(endpoint);
        if (path.size() >= static_cast<int>(sizeof address.sun_path))
            return false;
        std::copy(path.begin(), path.end(), address.sun_path);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    /// False once the recorder has closed the connection.
    bool send(const QByteArray& bytes)
    {
        for (qint64 done = 0; done < bytes.size();) {
            const ssize_t n
                = ::send(fd_, bytes.constData() + done, static_cast<size_t>(bytes.size() - done), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }
    /// The recorder has closed its end, or does within waitMs; what it sent before may still
    /// wait unread here.
    bool hungUp(int waitMs = 0) const
    {
        pollfd watched{fd_, POLLRDHUP, 0};
        return ::poll(&watched, 1, waitMs) == 1 && (watched.revents & (POLLHUP | POLLRDHUP)) != 0;
    }
    /// Once hung up: what the recorder got through to it before it let go.
    QByteArray readRest()
    {
        QByteArray all;
        char buffer[65536];
        for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
            all.append(buffer, static_cast<int>(n));
        return all;
    }

private:
    int fd_ = -1;
};

int sent(PtyServer& server, const std::string& command)
{
    const std::vector<std::string> commands = server.commands();
    return static_cast<int>(std::count(commands.begin(), commands.end(), command));
}

bool isEvent(const QJsonObject& message, const char* event)
{
    return message.value(QStringLiteral("type")) == QLatin1String("event")
           && message.value(QStringLiteral("event")) == QLatin1String(event);
}

} // namespace

class TestUnitServer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void attachedCommandsAsOnThePort_data();
    void attachedCommandsAsOnThePort();
    void secondRecorderRefused();
    void panelAndVorlAttached();
    void panelAnswersWhileItWaits();
    void sequenceHeldWhole();
    void eventsWritesAndTheEnd();
    void hostileClients_data();
    void hostileClients();
    void messageLinesKeepTheirBound_data();
    void messageLinesKeepTheirBound();
    void whoMayAttach_data();
    void whoMayAttach();
    void strangerRefusedThroughTheSeam();
    void squatterNotTrusted_data();
    void squatterNotTrusted();
    void staleEndpointTakenOver();
    void claimKeptWhileUnplugged();
    void pythonExampleAttaches();

private:
    std::unique_ptr<QTemporaryDir> work_;
};

void TestUnitServer::init()
{
    // Each test's endpoints in a folder of its own.
    work_ = std::make_unique<QTemporaryDir>();
    QVERIFY(work_->isValid());
    qputenv("VORL_SERVE_DIR", QFile::encodeName(work_->path()));
}

void TestUnitServer::attachedCommandsAsOnThePort_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("exactOutput");   // false: the readings drift, the names must match
    QTest::addColumn<QStringList>("writes"); // the "# write:" lines' commands
    QTest::newRow("read") << QStringList{QStringLiteral("read")} << false << QStringList{};
    QTest::newRow("info --json") << QStringList{QStringLiteral("info"), QStringLiteral("--json")} << false
                                 << QStringList{};
    QTest::newRow("laser on") << QStringList{QStringLiteral("laser"), QStringLiteral("on")} << true
                              << QStringList{QStringLiteral(":PLON")};
    QTest::newRow("set-point") << QStringList{QStringLiteral("set-point"), QStringLiteral("24.5")} << true
                               << QStringList{QStringLiteral(":SETT 24.5")};
    QTest::newRow("refused set point") << QStringList{QStringLiteral("set-point"), QStringLiteral("x")} << true
                                       << QStringList{QStringLiteral(":SETT x")};
    QTest::newRow("laser-settings") << QStringList{QStringLiteral("laser-settings"), QStringLiteral("--power"),
                                                   QStringLiteral("5")}
                                    << true
                                    << QStringList{QStringLiteral(":PLOF"), QStringLiteral(":PLSD 5"),
                                                   QStringLiteral(":PLSV"), QStringLiteral(":PLON")};
}

void TestUnitServer::attachedCommandsAsOnThePort()
{
    QFETCH(QStringList, args);
    QFETCH(bool, exactOutput);
    QFETCH(QStringList, writes);
    SimulatedUnit alone;
    QVERIFY(alone.start());
    const Result direct
        = runVorl(QStringList{QStringLiteral("--port"), QString::fromStdString(alone.devicePath())} + args,
                  WhileRunning::TurnEvents);

    SimulatedUnit unit;
    QVERIFY(unit.start());
    const QString device = QString::fromStdString(unit.devicePath());
    Recording recording(device, work_->filePath(QStringLiteral("run.csv")));
    QVERIFY(recording.start());
    const Result attached = runVorl(QStringList{QStringLiteral("--port"), device} + args, WhileRunning::TurnEvents);
    QCOMPARE(attached.status, direct.status);
    const auto names = [](const QString& text) {
        QStringList keys;
        for (const QString& line : text.split(QLatin1Char('\n')))
            keys.append(line.section(QLatin1Char(':'), 0, 0));
        return keys;
    };
    if (exactOutput) {
        QCOMPARE(attached.out, direct.out);
        QString attachedErr = attached.err;
        QString directErr = direct.err;
        QCOMPARE(attachedErr.replace(device, QStringLiteral("PORT")),
                 directErr.replace(QString::fromStdString(alone.devicePath()), QStringLiteral("PORT")));
    } else {
        QCOMPARE(names(attached.out), names(direct.out));
        QCOMPARE(attached.err, direct.err);
    }
    // Each write in the recording, with its time, its reply and who sent it.
    QVERIFY(waitForRows(recording, 1));
    QStringList noted;
    const QRegularExpression line(
        QStringLiteral(R"(^# write: 20\S+; sent: (.*); reply: (.+); by: vorl \(process \d+\)$)"));
    for (const QString& text : readAll(recording.csv()).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = line.match(text);
        if (match.hasMatch())
            noted.append(match.captured(1));
    }
    QCOMPARE(noted, writes);
    QVERIFY2(wireFault(unit.server()).isEmpty(), qPrintable(wireFault(unit.server())));
}

void TestUnitServer::secondRecorderRefused()
{
    SimulatedUnit unit;
    QVERIFY(unit.start());
    const QString device = QString::fromStdString(unit.devicePath());
    Recording recording(device, work_->filePath(QStringLiteral("run.csv")));
    QVERIFY(recording.start());
    const QString fault = secondRecorderFault(device, recording, work_->filePath(QStringLiteral("other.csv")));
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QVERIFY(!QFileInfo::exists(work_->filePath(QStringLiteral("other.csv"))));
}

void TestUnitServer::panelAndVorlAttached()
{
    SimulatedUnit unit;
    QVERIFY(unit.start());
    const QString device = QString::fromStdString(unit.devicePath());
    Recording recording(device, work_->filePath(QStringLiteral("run.csv")));
    QVERIFY(recording.start());
    PanelWindow panel = startPanel(device);
    QVERIFY(panel->attachedUnit());
    auto* port = widget<QLabel>(panel.get(), "COM_port");
    QCOMPARE(port->text(), QStringLiteral("COM7 (recorded)"));
    QCOMPARE(port->toolTip(), QStringLiteral("COM7 (recorded by vorl, process %1)").arg(recording.pid()));
    const QRect formPlace(110, 20, 67, 16);
    QVERIFY(port->geometry() != formPlace);
    QCOMPARE(labelText(panel.get(), "laser_SN"), QString::fromStdString(VorlModel::kLaserSerial));
    emitTick(panel.get());
    QTRY_VERIFY(!labelText(panel.get(), "VORL_temp").isEmpty());

    RawClient watcher;
    QVERIFY(watcher.connectTo(recording.endpoint()));
    QVERIFY(watcher.hello());
    QTest::mouseClick(widget<QPushButton>(panel.get(), "laser_on"), Qt::LeftButton);
    QTRY_COMPARE(labelText(panel.get(), "laser_status"), Protocol::indicatorText(LaserIndicator::On));
    const QString by = QStringLiteral("by: vorl-panel \\(process %1\\)").arg(QCoreApplication::applicationPid());
    QTRY_VERIFY(
        readAll(recording.csv()).contains(QRegularExpression(QStringLiteral("; sent: :PLON; reply: <ACK>; ") + by)));
    QJsonObject write;
    QVERIFY(watcher.waitFor([](const QJsonObject& m) { return isEvent(m, "write"); }, 10000, &write));
    QCOMPARE(write.value(QStringLiteral("program")).toString(), QStringLiteral("vorl-panel"));
    QCOMPARE(write.value(QStringLiteral("command")).toString(), QStringLiteral(":PLON"));

    // vorl beside the panel, while its ticks go on.
    const Result off = runVorl({QStringLiteral("--port"), device, QStringLiteral("laser"), QStringLiteral("off")},
                               WhileRunning::TurnEvents);
    QCOMPARE(off.status, 0);
    QCOMPARE(off.out, QStringLiteral("laser: off\n"));
    QVERIFY(watcher.waitFor([](const QJsonObject& m) {
        return isEvent(m, "write") && m.value(QStringLiteral("program")) == QLatin1String("vorl");
    }));
    QVERIFY2(wireFault(unit.server()).isEmpty(), qPrintable(wireFault(unit.server())));

    // ctrl+c on the recorder: the panel says so as it says a lost link, and the port is free.
    ::kill(static_cast<pid_t>(recording.pid()), SIGINT);
    QTRY_VERIFY_WITH_TIMEOUT(panel->statusBar()->currentMessage().contains(
                                 QStringLiteral("Connection to COM7 lost (the recording on COM7 ended).")),
                             10000);
    QVERIFY(recording.waitForEnd());
    QCOMPARE(runVorl({QStringLiteral("--port"), device, QStringLiteral("read")}, WhileRunning::TurnEvents).status, 0);

    // Reconnected to the port itself, the label is the form's again.
    const PortDialogAnswer answer(QStringLiteral("7"));
    QTest::mouseClick(widget<QPushButton>(panel.get(), "change_COM"), Qt::LeftButton);
    QVERIFY(answer.dialog());
    QVERIFY(!panel->attachedUnit());
    QCOMPARE(port->text(), QStringLiteral("COM7"));
    QCOMPARE(port->toolTip(), QStringLiteral("COM7"));
    QCOMPARE(port->geometry(), formPlace);
}

void TestUnitServer::panelAnswersWhileItWaits()
{
    // Another client holds the unit: the panel's START waits for it, the window answering.
    SimulatedUnit unit;
    QVERIFY(unit.start());
    const QString device = QString::fromStdString(unit.devicePath());
    Recording recording(device, work_->filePath(QStringLiteral("run.csv")));
    QVERIFY(recording.start());
    PanelWindow panel = startPanel(device);
    QVERIFY(panel->attachedUnit());
    RawClient holder;
    QVERIFY(holder.connectTo(recording.endpoint()));
    QVERIFY(holder.hello());
    holder.send({{QStringLiteral("type"), QStringLiteral("hold")}, {QStringLiteral("id"), 1}});
    QVERIFY(
        holder.waitFor([](const QJsonObject& m) { return m.value(QStringLiteral("type")) == QLatin1String("held"); }));
    QElapsedTimer sinceClose;
    int timersRun = 0;
    QTimer ticking;
    QObject::connect(&ticking, &QTimer::timeout, [&] { ++timersRun; });
    ticking.start(20);
    QTimer::singleShot(300, [&] {
        sinceClose.start();
        panel->close();
    });
    QElapsedTimer click;
    click.start();
    QTest::mouseClick(widget<QPushButton>(panel.get(), "laser_on"), Qt::LeftButton);
    QVERIFY(sinceClose.isValid());
    QVERIFY2(sinceClose.elapsed() < 500, qPrintable(QStringLiteral("%1 ms").arg(sinceClose.elapsed())));
    // Ended by the close, long before the hold's own bound.
    QVERIFY(click.elapsed() < Link::Attach::kHoldIdle.count());
    QVERIFY2(timersRun >= 5, qPrintable(QStringLiteral("%1 timer events while waiting").arg(timersRun)));
    QTRY_VERIFY(!panel.get());
    for (const std::string& command : unit.server().commands())
        QVERIFY(command != ":PLON");
}

void TestUnitServer::sequenceHeldWhole()
{
    // Rows every 0.1 s: without the hold, a row's queries would come between the steps.
    SimulatedUnit unit;
    QVERIFY(unit.start());
    const QString device = QString::fromStdString(unit.devicePath());
    Recording recording(device, work_->filePath(QStringLiteral("run.csv")));
    QVERIFY(recording.start(0.1));
    for (int i = 0; i < 4; ++i) {
        const Result result = runVorl({QStringLiteral("--port"), device, QStringLiteral("laser-settings"),
                                       QStringLiteral("--power"), QStringLiteral("5")},
                                      WhileRunning::TurnEvents);
        QCOMPARE(result.status, 0);
    }
    const std::vector<std::string> commands = unit.server().commands();
    const std::vector<std::string> sequence = {":PLOF", "PLSC?", ":PLSD 5", ":PLSV", ":PLON"};
    int sequences = 0;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (commands[i] != ":PLOF")
            continue;
        ++sequences;
        for (std::size_t k = 0; k < sequence.size(); ++k)
            QCOMPARE(QString::fromStdString(commands.at(i + k)), QString::fromStdString(sequence[k]));
    }
    QCOMPARE(sequences, 4);
    QVERIFY2(wireFault(unit.server()).isEmpty(), qPrintable(wireFault(unit.server())));
}

void TestUnitServer::eventsWritesAndTheEnd()
{
    SimulatedUnit unit;
    QVERIFY(unit.start());
    const QString device = QString::fromStdString(unit.devicePath());
    Recording recording(device, work_->filePath(QStringLiteral("run.csv")));
    QVERIFY(recording.start());
    RawClient watcher;
    QVERIFY(watcher.connectTo(recording.endpoint()));
    QVERIFY(watcher.hello());
    QJsonObject row;
    QVERIFY(watcher.waitFor([](const QJsonObject& m) { return isEvent(m, "row"); }, 10000, &row));
    QCOMPARE(row.value(QStringLiteral("values")).toObject().keys().size(), 6);

    QProcess off;
    off.start(binary("vorl"), {QStringLiteral("--port"), device, QStringLiteral("laser"), QStringLiteral("off")});
    QVERIFY(off.waitForStarted());
    const qint64 offPid = off.processId();
    QJsonObject write;
    QVERIFY(watcher.waitFor([](const QJsonObject& m) { return isEvent(m, "write"); }, 10000, &write));
    QCOMPARE(write.value(QStringLiteral("command")).toString(), QStringLiteral(":PLOF"));
    QCOMPARE(write.value(QStringLiteral("program")).toString(), QStringLiteral("vorl"));
    QCOMPARE(static_cast<qint64>(write.value(QStringLiteral("pid")).toDouble()), offPid);
    QVERIFY(off.state() == QProcess::NotRunning || off.waitForFinished(10000));
    QCOMPARE(off.exitCode(), 0);
    QVERIFY(readAll(recording.csv())
                .contains(QRegularExpression(
                    QStringLiteral("; sent: :PLOF; reply: [^;]+; by: vorl \\(process %1\\)\n").arg(offPid))));

    // ctrl+c: the clients are told, and the port is free at once.
    ::kill(static_cast<pid_t>(recording.pid()), SIGINT);
    QVERIFY(watcher.waitFor([](const QJsonObject& m) { return isEvent(m, "ended"); }));
    QVERIFY(watcher.waitForDrop());
    QVERIFY(recording.waitForEnd());
    QCOMPARE(recording.process().exitCode(), 0);
    QCOMPARE(runVorl({QStringLiteral("--port"), device, QStringLiteral("read")}, WhileRunning::TurnEvents).status, 0);
}

void TestUnitServer::hostileClients_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("dropped"); // the recorder closes its connection
    QTest::addColumn<QString>("told"); // the reason it gives, in part
    QTest::newRow("connects and never reads") << QStringLiteral("silent") << false << QString();
    // Dropped with its answers unsent: nothing more is told.
    QTest::newRow("asks on and never reads") << QStringLiteral("deaf") << true << QString();
    // Its writes fail once it is dropped: what it was told may be lost with them.
    QTest::newRow("10 MB without a line end") << QStringLiteral("endless") << true << QString();
    QTest::newRow("another protocol version")
        << QStringLiteral("version") << true
        << QStringLiteral("its recorder speaks protocol version 1, the client version 2");
    QTest::newRow("what is no request") << QStringLiteral("garbage") << true << QStringLiteral("no request");
    QTest::newRow("a flood of requests") << QStringLiteral("flood") << true << QStringLiteral("requests waiting");
    QTest::newRow("killed in the middle of an exchange") << QStringLiteral("killed") << true << QString();
    QTest::newRow("holds the unit and goes silent") << QStringLiteral("holds") << false << QString();
    QTest::newRow("50 clients at once") << QStringLiteral("crowd") << true << QStringLiteral("at most 16 clients");
}

void TestUnitServer::hostileClients()
{
    QFETCH(QString, kind);
    QFETCH(bool, dropped);
    QFETCH(QString, told);
    // Half a second: a row may be 450 ms late on a loaded machine and still keep its slot.
    constexpr double kInterval = 0.5;
    SimulatedUnit unit;
    QVERIFY(unit.start());
    const QString device = QString::fromStdString(unit.devicePath());
    Recording recording(device, work_->filePath(QStringLiteral("run.csv")));
    QVERIFY(recording.start(kInterval));
    QVERIFY(waitForRows(recording, 2));
    const qint64 before = residentKiB(recording.pid());
    const QString endpoint = recording.endpoint();

    std::vector<std::unique_ptr<RawClient>> clients;
    const auto client = [&] {
        clients.push_back(std::make_unique<RawClient>());
        return clients.back().get();
    };
    RawClient* hostile = client();
    QVERIFY(hostile->connectTo(endpoint));
    if (kind == QLatin1String("silent")) {
        hostile->hello();
    } else if (kind == QLatin1String("endless")) {
        const QByteArray block(1024 * 1024, 'x');
        for (int i = 0; i < 10 && hostile->socket().state() == QLocalSocket::ConnectedState; ++i) {
            hostile->socket().write(block);
            hostile->socket().waitForBytesWritten(2000);
        }
    } else if (kind == QLatin1String("version")) {
        hostile->hello(2);
    } else if (kind == QLatin1String("garbage")) {
        QVERIFY(hostile->hello());
        hostile->sendBytes("GET / HTTP/1.0\n");
    } else if (kind == QLatin1String("flood")) {
        QVERIFY(hostile->hello());
        QByteArray many;
        for (int i = 0; i < 200; ++i)
            many += Link::Attach::encode({{QStringLiteral("type"), QStringLiteral("exchange")},
                                          {QStringLiteral("id"), i + 1},
                                          {QStringLiteral("command"), QStringLiteral("TEMP?")}});
        hostile->sendBytes(many);
    } else if (kind == QLatin1String("killed")) {
        QVERIFY(hostile->hello());
        hostile->send({{QStringLiteral("type"), QStringLiteral("hold")}, {QStringLiteral("id"), 1}});
        hostile->send({{QStringLiteral("type"), QStringLiteral("exchange")},
                       {QStringLiteral("id"), 2},
                       {QStringLiteral("command"), QStringLiteral("TEMP?")}});
        hostile->socket().abort();
    } else if (kind == QLatin1String("holds")) {
        QVERIFY(hostile->hello());
        hostile->send({{QStringLiteral("type"), QStringLiteral("hold")}, {QStringLiteral("id"), 1}});
        QVERIFY(hostile->waitFor(
            [](const QJsonObject& m) { return m.value(QStringLiteral("type")) == QLatin1String("held"); }));
    } else if (kind == QLatin1String("deaf")) {
        // Requests that cost the unit nothing, 30 at a time, each batch ended by one exchange
        // whose command on the wire says the batch was served: it keeps below the requests'
        // cap while its answers pile up, first in the kernel, then in the recorder.
        DeafClient deaf;
        QVERIFY(deaf.connectTo(endpoint));
        QVERIFY(deaf.send(Link::Attach::encode({{QStringLiteral("type"), QStringLiteral("hello")},
                                                {QStringLiteral("id"), 0},
                                                {QStringLiteral("version"), Link::Attach::kVersion}})));
        constexpr int kBatch = 30;
        const int marksBefore = sent(unit.server(), "FIRM?");
        qint64 owed = 0; // the answers' bytes to the requests it sent
        int id = 1;
        int batches = 0;
        // Far past the bound: a recorder without one keeps it connected, whatever it owes.
        while (!deaf.hungUp() && owed < 4 * Link::Attach::kMaxBacklogBytes) {
            QByteArray batch;
            for (int i = 0; i < kBatch; ++i, ++id) {
                batch += Link::Attach::encode(
                    {{QStringLiteral("type"), QStringLiteral("release")}, {QStringLiteral("id"), id}});
                owed += Link::Attach::encode(
                            {{QStringLiteral("type"), QStringLiteral("released")}, {QStringLiteral("id"), id}})
                            .size();
            }
            batch += Link::Attach::encode({{QStringLiteral("type"), QStringLiteral("exchange")},
                                           {QStringLiteral("id"), id++},
                                           {QStringLiteral("command"), QStringLiteral("FIRM?")}});
            if (!deaf.send(batch))
                break;
            ++batches;
            // Looked at every few ms: the unit is simulated in this process, and the wire log
            // it keeps is shared with its thread.
            const QDeadlineTimer served(10000);
            while (!deaf.hungUp(5) && sent(unit.server(), "FIRM?") < marksBefore + batches)
                QVERIFY2(!served.hasExpired(), qPrintable(QStringLiteral("batch %1 not served").arg(batches)));
        }
        QVERIFY2(deaf.hungUp(10000), qPrintable(QStringLiteral("still connected, owed %1 bytes").arg(owed)));
        // What the recorder kept for it when it let go: what it owed, less what reached it.
        qint64 reached = 0;
        for (const QByteArray& line : deaf.readRest().split('\n')) {
            QJsonObject message;
            if (Link::Attach::decode(line, &message)
                && message.value(QStringLiteral("type")) == QLatin1String("released"))
                reached += line.size() + 1;
        }
        // At the drop the recorder held more than its bound, answers to the exchanges and
        // rows among them, and never more than the bound, a message and the batch it served.
        const qint64 unsent = owed - reached;
        QVERIFY2(unsent >= Link::Attach::kMaxBacklogBytes * 3 / 4
                     && unsent <= Link::Attach::kMaxBacklogBytes + 64 * kBatch,
                 qPrintable(QStringLiteral("dropped with about %1 bytes of answers unsent, %2 reached it")
                                .arg(unsent)
                                .arg(reached)));
    } else if (kind == QLatin1String("crowd")) {
        for (int i = 0; i < 49; ++i)
            QVERIFY(client()->connectTo(endpoint));
        for (auto& c : clients)
            c->hello();
        hostile = clients.back().get();
    }
    if (dropped && kind != QLatin1String("killed") && kind != QLatin1String("deaf")) {
        QVERIFY2(hostile->waitForDrop(), qPrintable(kind));
        if (!told.isEmpty()) {
            const QList<QJsonObject> messages = hostile->messages();
            QVERIFY2(!messages.isEmpty(), qPrintable(hostile->socket().errorString()));
            QCOMPARE(messages.last().value(QStringLiteral("type")).toString(), QStringLiteral("refused"));
            QVERIFY2(messages.last().value(QStringLiteral("reason")).toString().contains(told),
                     qPrintable(messages.last().value(QStringLiteral("reason")).toString()));
        }
    }
    if (kind == QLatin1String("crowd")) {
        int refused = 0;
        for (auto& c : clients)
            refused += c->waitForDrop(kind == QLatin1String("crowd") ? 200 : 0) ? 1 : 0;
        QCOMPARE(refused, 50 - Link::Attach::kMaxClients);
        // The cap holds for vorl too, until the crowd goes.
        const Result turnedAway
            = runVorl({QStringLiteral("--port"), device, QStringLiteral("read")}, WhileRunning::TurnEvents);
        QCOMPARE(turnedAway.status, 1);
        QVERIFY2(turnedAway.err.contains(QStringLiteral("serves at most 16 clients at once")),
                 qPrintable(turnedAway.err));
        clients.clear();
    }
    // The recording goes on in its slots, another client is served, and the recorder's memory
    // stays bounded.
    const int rows = rowTimes(recording.csv()).size();
    QVERIFY(waitForRows(recording, rows + 6));
    // The recorder sees the crowd go in its own time.
    QDeadlineTimer served(10000);
    Result read;
    do
        read = runVorl({QStringLiteral("--port"), device, QStringLiteral("read")}, WhileRunning::TurnEvents);
    while (read.status != 0 && kind == QLatin1String("crowd") && !served.hasExpired());
    QVERIFY2(read.status == 0, qPrintable(read.err));
    QVERIFY(waitForRows(recording, rows + 8));
    QList<double> times = rowTimes(recording.csv());
    // A silent holder holds the rows back once, for its bound.
    if (kind == QLatin1String("holds")) {
        for (int i = 1; i < times.size(); ++i)
            QVERIFY(times.at(i) - times.at(i - 1) < Link::Attach::kHoldIdle.count() / 1000.0 + 1.0);
        times = times.mid(times.size() - 6);
    }
    QVERIFY2(slotFault(times, kInterval).isEmpty(), qPrintable(slotFault(times, kInterval)));
    QVERIFY2(residentKiB(recording.pid()) < before + kGrowthBoundKiB,
             qPrintable(QStringLiteral("%1 KiB, %2 before").arg(residentKiB(recording.pid())).arg(before)));
    QVERIFY2(wireFault(unit.server()).isEmpty(), qPrintable(wireFault(unit.server())));
    QVERIFY(recording.process().state() == QProcess::Running);
}

void TestUnitServer::messageLinesKeepTheirBound_data()
{
    QTest::addColumn<QByteArray>("buffered");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("a line and the start of the next") << QByteArray("{\"a\":1}\n{\"b\"") << QByteArray("{\"a\":1}\n");
    QTest::newRow("a line of the bound, its LF in it") << QByteArray("{\"abc\":1}\nx") << QByteArray("{\"abc\":1}\n");
    QTest::newRow("a line past the bound is cut there") << QByteArray("{\"abcdef\":1}\n") << QByteArray("{\"abcdef\":");
    QTest::newRow("no line end within the bound") << QByteArray(64, 'x') << QByteArray(10, 'x');
}

void TestUnitServer::messageLinesKeepTheirBound()
{
    QFETCH(QByteArray, buffered);
    QFETCH(QByteArray, line);
    QBuffer device(&buffered);
    QVERIFY(device.open(QIODevice::ReadOnly));
    // A bound of 10 bytes: a longer line comes cut, and its decode fails as a line too long should.
    QCOMPARE(Link::Attach::readLine(device, 10), line);
    QCOMPARE(device.pos(), qint64(line.size()));
}

void TestUnitServer::whoMayAttach_data()
{
    QTest::addColumn<qint64>("uid");
    QTest::addColumn<QString>("group");
    QTest::addColumn<bool>("may");
    QTest::addColumn<QString>("why");
    const qint64 own = ::geteuid();
    // daemon (uid 1) is in its own group and no other on Debian.
    QTest::newRow("this user") << own << QString() << true << QString();
    QTest::newRow("a stranger") << qint64(1) << QString() << false
                                << QStringLiteral("user \"daemon\" may not attach: only user \"%1\" may")
                                       .arg(qEnvironmentVariable("USER", QStringLiteral("root")));
    QTest::newRow("a stranger in the group") << qint64(1) << QStringLiteral("daemon") << true << QString();
    QTest::newRow("a stranger outside the group")
        << qint64(1) << QStringLiteral("dialout") << false
        << QStringLiteral("user \"daemon\" may not attach: only user \"%1\" and the group \"dialout\" may")
               .arg(qEnvironmentVariable("USER", QStringLiteral("root")));
}

void TestUnitServer::whoMayAttach()
{
    QFETCH(qint64, uid);
    QFETCH(QString, group);
    QFETCH(bool, may);
    QFETCH(QString, why);
    if (uid != static_cast<qint64>(::geteuid()) && ::geteuid() == 1)
        QSKIP("the test runs as daemon");
    QString reason;
    QCOMPARE(Link::userMayAttach(uid, group, &reason), may);
    if (!may && qEnvironmentVariableIsSet("USER"))
        QCOMPARE(reason, why);
}

void TestUnitServer::strangerRefusedThroughTheSeam()
{
    // The test holds the port and serves it; the seam says the peer is user daemon.
    SimulatedUnit unit;
    QVERIFY(unit.start());
    const QString device = QString::fromStdString(unit.devicePath());
    SerialConnection port(device, device);
    QString message;
    QVERIFY2(port.open(&message), qPrintable(message));
    UnitServer server([&](const QString& command) { return port.exchange(command); },
                      {device, Link::realDevicePath(device), QString()});
    QString why;
    QVERIFY2(server.listen(QString(), &why), qPrintable(why));
    QString seen;
    server.setPeerCheck([&](const Link::PeerCredentials& peer) {
        seen = QStringLiteral("%1").arg(peer.pid);
        QString reason;
        Link::userMayAttach(1, QString(), &reason);
        return reason;
    });
    const std::size_t sentBefore = unit.server().commands().size();
    const Result refused = runVorl({QStringLiteral("--port"), device, QStringLiteral("laser"), QStringLiteral("off")},
                                   WhileRunning::TurnEvents);
    QCOMPARE(refused.status, 1);
    QVERIFY2(
        refused.err.startsWith(
            QStringLiteral("vorl: Cannot attach to the recording of %1: user \"daemon\" may not attach").arg(device)),
        qPrintable(refused.err));
    QVERIFY(!seen.isEmpty());
    QCOMPARE(unit.server().commands().size(), sentBefore);
    // The same program, let in, is served.
    server.setPeerCheck([](const Link::PeerCredentials&) { return QString(); });
    const Result served = runVorl({QStringLiteral("--port"), device, QStringLiteral("laser"), QStringLiteral("off")},
                                  WhileRunning::TurnEvents);
    QCOMPARE(served.status, 0);
    QCOMPARE(unit.server().commands().back(), std::string(":PLOF"));
}

void TestUnitServer::squatterNotTrusted_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("why");
    QTest::newRow("a folder others may write") << QStringLiteral("folder") << QStringLiteral("it is not trusted");
    QTest::newRow("another process's socket in its place")
        << QStringLiteral("socket") << QStringLiteral("is not the one that holds the port");
}

void TestUnitServer::squatterNotTrusted()
{
    QFETCH(QString, how);
    QFETCH(QString, why);
    SimulatedUnit unit;
    QVERIFY(unit.start());
    const QString device = QString::fromStdString(unit.devicePath());
    Recording recording(device, work_->filePath(QStringLiteral("run.csv")));
    QVERIFY(recording.start());
    const QString endpoint = recording.endpoint();
    QLocalServer squatter;
    if (how == QLatin1String("folder")) {
        QVERIFY(::chmod(QFile::encodeName(QFileInfo(endpoint).path()).constData(), 0777) == 0);
    } else {
        QVERIFY(QFile::remove(endpoint));
        QVERIFY(squatter.listen(endpoint));
    }
    const std::size_t sentBefore = unit.server().commands().size();
    const Result result = runVorl({QStringLiteral("--port"), device, QStringLiteral("laser"), QStringLiteral("on")},
                                  WhileRunning::TurnEvents);
    QCOMPARE(result.status, 1);
    QVERIFY2(result.err.startsWith(QStringLiteral("vorl: Cannot attach to the recording of %1: ").arg(device))
                 && result.err.contains(why),
             qPrintable(result.err));
    // Nothing reached the unit from it: the rows' queries only.
    const std::vector<std::string> commands = unit.server().commands();
    for (std::size_t i = sentBefore; i < commands.size(); ++i)
        QVERIFY(commands[i] != ":PLON");
}

void TestUnitServer::staleEndpointTakenOver()
{
    SimulatedUnit unit;
    QVERIFY(unit.start());
    const QString device = QString::fromStdString(unit.devicePath());
    QString endpoint;
    {
        Recording killed(device, work_->filePath(QStringLiteral("first.csv")));
        QVERIFY(killed.start());
        endpoint = killed.endpoint();
        ::kill(static_cast<pid_t>(killed.pid()), SIGKILL);
        QVERIFY(killed.waitForEnd());
    }
    QVERIFY(QFileInfo::exists(endpoint)); // left behind
    // Its lock's owner is gone: the port is opened, not the endpoint.
    QCOMPARE(runVorl({QStringLiteral("--port"), device, QStringLiteral("read")}, WhileRunning::TurnEvents).status, 0);
    Recording next(device, work_->filePath(QStringLiteral("next.csv")));
    QVERIFY(next.start());
    QCOMPARE(next.endpoint(), endpoint);
    const Result on = runVorl({QStringLiteral("--port"), device, QStringLiteral("laser"), QStringLiteral("on")},
                              WhileRunning::TurnEvents);
    QVERIFY2(on.status == 0, qPrintable(on.err));
    QVERIFY(readAll(next.csv()).contains(QStringLiteral("; sent: :PLON; reply: <ACK>; by: vorl (process")));
}

void TestUnitServer::claimKeptWhileUnplugged()
{
    // The port is named by a link, as udev's are; the unit comes back on another device.
    const QString link = work_->filePath(QStringLiteral("unit"));
    SimulatedUnit first;
    QVERIFY(first.start());
    // Made now, so that it does not get the first one's device.
    SimulatedUnit again;
    QVERIFY(again.start());
    const QString firstDevice = QString::fromStdString(first.devicePath());
    QVERIFY(QFile::link(firstDevice, link));
    Recording recording(link, work_->filePath(QStringLiteral("run.csv")));
    QVERIFY(recording.start());
    QVERIFY(waitForRows(recording, 2));
    RawClient before;
    QVERIFY(before.connectTo(recording.endpoint()));
    QVERIFY(before.hello());

    first.server().unplug();
    QVERIFY(before.waitFor([](const QJsonObject& m) { return isEvent(m, "lost"); }));
    // Once the recorder has closed the device that went, its lock stays the recorder's, and
    // so does its endpoint.
    QVERIFY(waitWithoutEvents([&] { return !holdsOpen(recording.pid(), firstDevice); }, 10000));
    const QString lockPath = Link::serialPortLockFile(firstDevice, Link::serialPortLockDirectories());
    qint64 holder = 0;
    QString host;
    QString program;
    QVERIFY(QLockFile(lockPath).getLockInfo(&holder, &host, &program));
    QCOMPARE(holder, recording.pid());
    QVERIFY(recording.served());
    RawClient meanwhile;
    QVERIFY(meanwhile.connectTo(recording.endpoint()));
    QVERIFY(meanwhile.hello());
    QJsonObject lost;
    QVERIFY(meanwhile.waitFor([](const QJsonObject& m) { return isEvent(m, "lost"); }, 10000, &lost));
    QVERIFY(!lost.value(QStringLiteral("reason")).toString().isEmpty());
    const Result read = runVorl({QStringLiteral("--port"), link, QStringLiteral("read")}, WhileRunning::TurnEvents);
    QCOMPARE(read.status, 1);
    QCOMPARE(read.err,
             QStringLiteral("vorl: connection to %1 lost (the recorder's link to the unit is lost)\n").arg(link));
    const QString fault = secondRecorderFault(link, recording, work_->filePath(QStringLiteral("other.csv")));
    QVERIFY2(fault.isEmpty(), qPrintable(fault));

    // Plugged in again as another device: the recorder takes it, lets go of the old lock, and
    // serves it under its new name to the clients that came meanwhile and to new ones.
    const QString link2 = link + QStringLiteral(".new");
    QVERIFY(QFile::link(QString::fromStdString(again.devicePath()), link2));
    QVERIFY(::rename(QFile::encodeName(link2).constData(), QFile::encodeName(link).constData()) == 0);
    QVERIFY(meanwhile.waitFor([](const QJsonObject& m) { return isEvent(m, "reconnected"); }, 20000));
    // The old device's number may be another program's by now: only its lock is not the recorder's.
    QVERIFY(!QLockFile(lockPath).getLockInfo(&holder, &host, &program) || holder != recording.pid());
    meanwhile.send({{QStringLiteral("type"), QStringLiteral("exchange")},
                    {QStringLiteral("id"), 1},
                    {QStringLiteral("command"), QStringLiteral("TEMP?")}});
    QJsonObject reply;
    QVERIFY(meanwhile.waitFor(
        [](const QJsonObject& m) { return m.value(QStringLiteral("type")) == QLatin1String("reply"); }, 10000, &reply));
    QCOMPARE(reply.value(QStringLiteral("outcome")).toString(), QStringLiteral("reply"));
    QVERIFY(recording.served());
    const Result on = runVorl({QStringLiteral("--port"), link, QStringLiteral("laser"), QStringLiteral("on")},
                              WhileRunning::TurnEvents);
    QVERIFY2(on.status == 0, qPrintable(on.err));
    QVERIFY(readAll(recording.csv()).contains(QStringLiteral("; sent: :PLON; reply: <ACK>; by: vorl (process")));
    QVERIFY(recording.process().state() == QProcess::Running);
}

void TestUnitServer::pythonExampleAttaches()
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        QSKIP("no python3 here");
    SimulatedUnit unit;
    QVERIFY(unit.start());
    const QString device = QString::fromStdString(unit.devicePath());
    Recording recording(device, work_->filePath(QStringLiteral("run.csv")));
    QVERIFY(recording.start());
    QProcess script;
    script.start(python, {QStringLiteral(VORL_SOURCE_DIR "/docs/examples/vorl_attach.py"), recording.endpoint()});
    QVERIFY(script.waitForFinished(20000));
    const QString out = QString::fromUtf8(script.readAllStandardOutput());
    QVERIFY2(script.exitCode() == 0, qPrintable(out + QString::fromUtf8(script.readAllStandardError())));
    QVERIFY2(QRegularExpression(QStringLiteral(R"(^TEMP\? reply: \d+\.\d+\n$)")).match(out).hasMatch(),
             qPrintable(out));
    // The guide shows the script as it is, from its imports on.
    const QString example = readAll(QStringLiteral(VORL_SOURCE_DIR "/docs/examples/vorl_attach.py"));
    const QString code = example.mid(example.indexOf(QLatin1String("import json")));
    QVERIFY(!code.isEmpty());
    QVERIFY2(readAll(QStringLiteral(VORL_SOURCE_DIR "/docs/recording.md"))
                 .contains(QStringLiteral("```python\n") + code + QStringLiteral("```\n")),
             "docs/recording.md does not show docs/examples/vorl_attach.py as it is");
}

VORL_TEST_MAIN(TestUnitServer)
#include "test_unit_server.moc"
