// The simulated unit: its model under a stepped clock, and its server on a real pseudo-terminal.
#include "link/serial_connection.h"
#include "sim/simulated_unit.h"
#include "sim/vorl_model.h"
#include "support/panel.h"
#include "support/test_main.h"
#include "support/transcript.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

/// A client that opens the device with plain POSIX calls and changes no terminal setting.
class RawClient
{
public:
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal; fd_ is -1
    // if the open fails, which ok() reports.
    explicit RawClient(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY)) {}
    ~RawClient()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // Succeeds only if one write() takes all the bytes; a short write counts as a failure.
    bool send(const std::string& bytes) { return ::write(fd_, bytes.data(), bytes.size()) == ssize_t(bytes.size()); }

    /// Reads until `count` bytes or an LF arrived, or the time is up.
    std::string read(std::size_t count, int timeoutMs, bool stopAtLf = true)
    {
        std::string got;
        QDeadlineTimer deadline(timeoutMs);
        char buffer[8192];
        // Ends at count bytes, at the deadline, at the first LF when stopAtLf is set, on a poll
        // timeout or error, or on end of file or a read error; whatever arrived so far is
        // returned.
        while (got.size() < count && !deadline.hasExpired()) {
            pollfd in{fd_, POLLIN, 0};
            // Waits only for the time left, so several short reads still share one overall
            // deadline.
            if (::poll(&in, 1, int(deadline.remainingTime())) <= 0)
                break;
            // Asks for no more than is still wanted, so count is never exceeded: with count 64 and
            // 60 bytes already held, at most 4 more are read.
            const ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, count - got.size()));
            if (n <= 0)
                break;
            got.append(buffer, std::size_t(n));
            // The LF check covers the whole buffer; bytes a read returned after the LF stay in
            // got.
            if (stopAtLf && got.find('\n') != std::string::npos)
                break;
        }
        return got;
    }

private:
    // A descriptor of -1 marks a failed open; the destructor closes only a valid one.
    int fd_;
};

} // namespace

class TestSim : public QObject
{
    Q_OBJECT

private slots:
    void modelConversation();
    void tecConvergesToSetPoint();
    void steadyReadingsDoNotDrift();
    void serverIsRaw();
    void pacingMatchesWireSpeed();
    void faultModes_data();
    void faultModes();
    void silentUnitTimesOut();
    void overlongAndStreamingLines();
    void unplugIsAnErrorForTheClient_data();
    void unplugIsAnErrorForTheClient();
    void wireLogFile();
    void memoryStaysBounded();
    void pacedReplyEndsAtOnce_data();
    void pacedReplyEndsAtOnce();
    void simRefusesUnsafeArguments_data();
    void simRefusesUnsafeArguments();
    void simLogAppendOrReplace_data();
    void simLogAppendOrReplace();
};

void TestSim::modelConversation()
{
    // One unit, one conversation: each reply depends on what came before.
    const QList<QPair<const char*, const char*>> conversation = {
        {":PLAC", "<ACK>"},        {"FIRM?", "VORL 2.6 FW 3.12"},
        {"PLID?", "<LD-40417>"},   {"PLMD?", "<LDM-405-50>"},
        {"PLST?", "OFF"},          {":PLOF", "<ERR 2>"},
        {"PLCR?", "0.0"},          {":PLON", "<ACK>"},
        {":PLON", "<ERR 2>"},      {"PLST?", "APC"},
        {"PLCR?", "45.0"},         {":PLDC 150", "<ERR 3>"},
        {":PLDC abc", "<ERR 3>"},  {":PLDC -1", "<ERR 3>"},
        {":PLDC 60", "<ACK>"},     {"PLSC?", "60.0"},
        {"PLCR?", "45.0"},         {":PLSD 8192", "<ERR 3>"},
        {":PLSD 10.5", "<ERR 3>"}, {":PLSD 100", "<ACK>"},
        {"PLDC?", "100"},          {":PLSV", "<ACK>"},
        {"PLCR?", "60.0"},         {":SETT 50", "<ERR 3>"},
        {":SETT 2 6", "<ERR 3>"},  {"SETP?", "25.00"},
        {":SETT 30", "<ACK>"},     {"SETP?", "30.00"},
        {"BOGUS?", "<ERR 1>"},     {":PLOF", "<ACK>"},
        {"PLST?", "OFF"},          {"FIRM?\r", "<ERR 1>"},
        {"firm?", "<ERR 1>"},
    };
    // One model for the whole table, because the replies depend on earlier commands: :PLOF fails
    // while the laser is off, a second :PLON fails, and PLCR? reads 45.0 until :PLSV, then 60.0.
    VorlModel model;
    double now = 0;
    for (const auto& [command, reply] : conversation) {
        // The clock moves 0.1 s per command, so time-dependent state advances as it would in a
        // real exchange.
        now += 0.1;
        // Every command gets a CR appended and every reply must end in CRLF; "FIRM?\r" therefore
        // arrives as "FIRM?\r\r" and is refused like the lowercase "firm?".
        QCOMPARE(QString::fromStdString(model.handle(std::string(command) + "\r", now)),
                 QString::fromLatin1(reply) + QStringLiteral("\r\n"));
    }
}

void TestSim::tecConvergesToSetPoint()
{
    VorlModel model(0.0);
    const double start = model.temperature(0.0);
    QCOMPARE(QString::fromStdString(model.handle(":SETT 35\r", 0.0)), QStringLiteral("<ACK>\r\n"));
    double previous = start;
    // Once a second for 30 s, each TEMP? reading must be no lower than the one before and never
    // above the set point of 35.
    for (double t = 1.0; t <= 30.0; t += 1.0) {
        const double reading = QString::fromStdString(model.handle("TEMP?\r", t)).trimmed().toDouble();
        QVERIFY2(reading >= previous && reading <= 35.0, qPrintable(QString::number(reading)));
        previous = reading;
    }
    // First order: after one time constant, 63 % of the way.
    VorlModel fresh(0.0);
    fresh.handle(":SETT 35\r", 0.0);
    // A separate model, read directly at one time constant, avoids any effect from the readings
    // taken above.
    const double oneTau = fresh.temperature(VorlModel::kTecTimeConstantS);
    // A first-order approach covers 1 - 1/e, about 0.632, of the distance at one time constant;
    // the check allows a 0.01 error.
    QVERIFY(qAbs((oneTau - start) / (35.0 - start) - 0.632) < 0.01);
    // After 30 s the reading must be within 0.01 of the set point.
    QVERIFY(qAbs(previous - 35.0) < 0.01);
    // The effort shows in the TEC readings while it heats and fades once there.
    VorlModel effort(0.0);
    effort.handle(":SETT 35\r", 0.0);
    const double heating = QString::fromStdString(effort.handle("CURR?\r", 0.5)).toDouble();
    const double settled = QString::fromStdString(effort.handle("CURR?\r", 60.0)).toDouble();
    // Early CURR? while heating must exceed the reading after 60 s, and the settled value must not
    // be negative.
    QVERIFY(heating > settled && settled >= 0);
}

void TestSim::steadyReadingsDoNotDrift()
{
    // What a recorder's row reads: a steady unit gives it again at any later time, until a
    // command changes the unit; a live one drifts.
    const QStringList row{"VOLT?", "CURR?", "TEMP?", "PLCR?", "PLBT?", "SETP?"};
    // Sends every query of the row at time t and returns the replies in row order.
    const auto readings = [&](VorlModel& model, double t) {
        QStringList replies;
        for (const QString& query : row)
            replies.append(QString::fromStdString(model.handle(query.toStdString() + "\r", t)));
        return replies;
    };
    // The third argument makes this model steady; the second passes the laser serial constant.
    VorlModel steady(0.0, VorlModel::kLaserSerial, true);
    VorlModel live(0.0);
    const QStringList first = readings(steady, 0.1);
    QCOMPARE(first, (QStringList{"0.132\r\n", "0.060\r\n", "25.00\r\n", "0.0\r\n", "27.50\r\n", "25.00\r\n"}));
    const QStringList liveFirst = readings(live, 0.1);
    // Times from under a second to ten minutes: the steady model must repeat its first row
    // exactly, while the live one must differ at each time.
    for (const double t : {0.6, 3.0, 47.0, 141.0, 600.0}) {
        QCOMPARE(readings(steady, t), first);
        QVERIFY2(readings(live, t) != liveFirst, qPrintable(QStringLiteral("live readings at %1 s").arg(t)));
    }
    // A command changes the steady unit: after :PLON, PLBT? moves from 27.50 to 28.70.
    QCOMPARE(QString::fromStdString(steady.handle(":PLON\r", 601.0)), QStringLiteral("<ACK>\r\n"));
    QCOMPARE(QString::fromStdString(steady.handle("PLBT?\r", 602.0)), QStringLiteral("28.70\r\n"));
}

void TestSim::serverIsRaw()
{
    // The transcript expects "FIRM?\r" and answers with a bare CR inside the reply, so any CR or
    // LF translation on either side would show.
    Transcript unit({saysRaw("FIRM?", "A\rB\r\n")});
    RawClient client(unit.server().devicePath());
    QVERIFY(client.ok());
    QVERIFY(client.send("FIRM?\r\n"));
    // The CR reached the unit as CR (the transcript checks "FIRM?\r"), and the reply's CR and
    // LF reach the client untranslated.
    QCOMPARE(client.read(64, 2000), std::string("A\rB\r\n"));
    QCOMPARE(unit.problems(), QStringList());
}

void TestSim::pacingMatchesWireSpeed()
{
    // Long enough (0.87 s) that a loaded machine's wake-up delays are a small part of it.
    const std::size_t size = 10000;
    ServerOptions options;
    options.paced = true;
    // 9998 'p' bytes plus CRLF make 10000 bytes on the wire.
    Transcript unit({saysRaw("FIRM?", std::string(size - 2, 'p') + "\r\n")}, options);
    RawClient client(unit.server().devicePath());
    QVERIFY(client.send("FIRM?\r\n"));
    QElapsedTimer clock;
    clock.start();
    std::string got;
    while (got.size() < size && clock.elapsed() < 5000)
        got += client.read(size - got.size(), 500, false);
    // Microseconds per byte divided by 86.806: 10000 bytes in 0.868 s give a ratio of 1.0.
    const double ratio = clock.nsecsElapsed() / 1000.0 / double(size) / 86.806;
    QCOMPARE(got.size(), size);
    // Never faster than the wire (no byte is written before it is due); a busy machine may
    // only make it slower, and an unpaced reply would take almost no time.
    QVERIFY2(ratio > 0.97 && ratio < 1.3, qPrintable(QString::number(ratio)));
}

void TestSim::faultModes_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("minimumMs");
    // minimumMs is the least time the exchange must take; only the delay row asks for 300 ms.
    QTest::newRow("healthy") << ""
                             << "25.00\r\n"
                             << 0;
    QTest::newRow("delay") << "delay"
                           << "25.00\r\n"
                           << 300;
    // The expected reply starts with U+FFFD, the replacement character in place of the bad bytes.
    QTest::newRow("invalid UTF-8") << "invalidUtf8"
                                   << "\uFFFD25.00\r\n"
                                   << 0;
    QTest::newRow("LF only") << "lfOnly"
                             << "25.00\n"
                             << 0;
}

void TestSim::faultModes()
{
    QFETCH(QString, fault);
    QFETCH(QString, reply);
    QFETCH(int, minimumMs);
    ServerOptions options;
    // The row's name sets at most one fault; the healthy row sets none.
    options.faults.delayMs = fault == QLatin1String("delay") ? 300 : 0;
    options.faults.invalidUtf8 = fault == QLatin1String("invalidUtf8");
    options.faults.lfOnly = fault == QLatin1String("lfOnly");
    SimulatedUnit unit(options);
    QVERIFY(unit.start());
    SerialConnection client(QStringLiteral("COM7"), QString::fromStdString(unit.devicePath()));
    QVERIFY(client.open(nullptr));
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(client.exchange(QStringLiteral("SETP?")).reply, reply);
    // Only a lower bound is checked, so a slow machine cannot fail the delay row.
    QVERIFY(clock.elapsed() >= minimumMs);
}

void TestSim::silentUnitTimesOut()
{
    ServerOptions options;
    options.faults.silent = true;
    SimulatedUnit unit(options);
    QVERIFY(unit.start());
    SerialConnection client(QStringLiteral("COM7"), QString::fromStdString(unit.devicePath()));
    QVERIFY(client.open(nullptr));
    QCOMPARE(client.exchange(QStringLiteral("SETP?")).reply, QString());
    // The server received and recorded the command even though it never answered.
    QCOMPARE(unit.server().commands(), std::vector<std::string>{"SETP?"});
    QCOMPARE(repliesSent(unit.server()), 0);
}

void TestSim::overlongAndStreamingLines()
{
    ServerOptions options;
    options.faults.overlong = true;
    SimulatedUnit overlong(options);
    QVERIFY(overlong.start());
    RawClient a(overlong.devicePath());
    QVERIFY(a.send("FIRM?\r\n"));
    // Asking for one byte more than kOverlongBytes, with no stop at an LF, shows that the server
    // sends exactly that many and no line end.
    const std::string line = a.read(PtyServer::kOverlongBytes + 1, 3000, false);
    QCOMPARE(line.size(), PtyServer::kOverlongBytes);
    QVERIFY(line.find('\n') == std::string::npos);

    options.faults = {};
    options.faults.stream = true;
    SimulatedUnit streaming(options);
    QVERIFY(streaming.start());
    RawClient b(streaming.devicePath());
    // The streaming unit is sent no command; it floods on its own, and 1 MiB must arrive within 5
    // s with no LF.
    const std::string flood = b.read(1 << 20, 5000, false);
    QCOMPARE(flood.size(), std::size_t(1 << 20));
    QVERIFY(flood.find('\n') == std::string::npos);
}

void TestSim::unplugIsAnErrorForTheClient_data()
{
    QTest::addColumn<bool>("onDemand");
    QTest::newRow("on demand") << true;
    QTest::newRow("after a time") << false;
}

void TestSim::unplugIsAnErrorForTheClient()
{
    QFETCH(bool, onDemand);
    ServerOptions options;
    if (!onDemand)
        options.faults.unplugAfterMs = 300;
    SimulatedUnit unit(options);
    QVERIFY(unit.start());
    // Registered so that QSignalSpy can store the error enum from the signal.
    qRegisterMetaType<QSerialPort::SerialPortError>();
    QSerialPort port;
    port.setPortName(QString::fromStdString(unit.devicePath()));
    QVERIFY(port.open(QIODevice::ReadWrite));
    // The spy is connected after open(), so only errors that come after the open count.
    QSignalSpy errors(&port, &QSerialPort::errorOccurred);
    if (onDemand)
        unit.server().unplug();
    // For the timed row the unplug is due at 300 ms, well inside the 3 s wait.
    QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), 3000);
    const auto error = errors.first().first().value<QSerialPort::SerialPortError>();
    // A timeout or no-error report would not show the unplug, so only a real port error passes.
    QVERIFY2(error != QSerialPort::NoError && error != QSerialPort::TimeoutError, qPrintable(QString::number(error)));
    QVERIFY(unit.server().unplugged());
}

void TestSim::wireLogFile()
{
    QTemporaryDir dir;
    ServerOptions options;
    options.logPath = dir.filePath(QStringLiteral("wire.log")).toStdString();
    SimulatedUnit unit(options);
    QVERIFY(unit.start());
    SerialConnection client(QStringLiteral("COM7"), QString::fromStdString(unit.devicePath()));
    QVERIFY(client.open(nullptr));
    client.exchange(QStringLiteral("PLST?"));
    client.exchange(QStringLiteral(":PLON"));
    // Stopped before the file is read, so that both exchanges are in it.
    unit.server().stop();
    QFile log(QString::fromStdString(options.logPath));
    QVERIFY(log.open(QIODevice::ReadOnly));
    // Each line reads "<seconds> <cmd|reply> <bytes>", with CR and LF written as escapes.
    const QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4);
    const QStringList expected = {"cmd PLST?\\r\\n", "reply OFF\\r\\n", "cmd :PLON\\r\\n", "reply <ACK>\\r\\n"};
    double previous = -1;
    for (int i = 0; i < lines.size(); ++i) {
        const int space = lines[i].indexOf(QLatin1Char(' '));
        bool isNumber = false;
        const double t = lines[i].left(space).toDouble(&isNumber);
        // The leading time must parse as a number and must never go backwards.
        QVERIFY(isNumber && t >= previous);
        previous = t;
        QCOMPARE(lines[i].mid(space + 1), expected[i]);
    }
}

void TestSim::memoryStaysBounded()
{
    // More events than the in-memory log keeps, then a line far longer than a unit's buffer:
    // memory keeps the most recent events and the line's first bytes, the file every event.
    QTemporaryDir dir;
    ServerOptions options;
    options.logPath = dir.filePath(QStringLiteral("wire.log")).toStdString();
    SimulatedUnit unit(options);
    QVERIFY(unit.start());
    RawClient client(unit.devicePath());
    QVERIFY(client.ok());
    constexpr int kBatch = 100;
    // Each command logs two events, so kBatch * batches commands make more events than
    // kMaxLogEvents; if that were 1000, batches would be 6, giving 1200 events.
    const int batches = int(PtyServer::kMaxLogEvents) / 2 / kBatch + 1;
    std::string batch;
    for (int i = 0; i < kBatch; ++i)
        batch += "PLST?\r\n";
    for (int b = 0; b < batches; ++b) {
        QVERIFY(client.send(batch));
        const std::string replies = client.read(std::size_t(kBatch) * 5, 10000, false);
        // Every PLST? must be answered before the next batch, so the commands are not run
        // together.
        QCOMPARE(replies.size(), std::size_t(kBatch) * 5); // "OFF\r\n" each
    }
    // A 1 MiB line with no line end, which the CRLF then ends, followed by one last PLST?.
    QVERIFY(client.send(std::string(1 << 20, 'x')));
    QVERIFY(client.send("\r\nPLST?\r\n"));
    std::string tail;
    QDeadlineTimer deadline(10000);
    while (tail.find("OFF\r\n") == std::string::npos && !deadline.hasExpired())
        tail += client.read(64, int(deadline.remainingTime()));
    QVERIFY2(tail.find("OFF\r\n") != std::string::npos, tail.c_str());
    unit.server().stop();

    const std::vector<WireEvent> log = unit.server().wireLog();
    // The in-memory log is capped at exactly kMaxLogEvents and keeps the newest events.
    QCOMPARE(log.size(), PtyServer::kMaxLogEvents);
    QCOMPARE(log.back().bytes, std::string("OFF\r\n"));
    // The last four events are the long line, its reply, the final PLST? and its OFF, so the long
    // line is the fourth from the end.
    const std::string longLine = log[log.size() - 4].bytes;
    QVERIFY(log[log.size() - 4].fromPanel);
    // Only its first kMaxLineBytes bytes are kept, followed by an LF.
    QCOMPARE(longLine, std::string(PtyServer::kMaxLineBytes, 'x') + "\n");
    QFile file(QString::fromStdString(options.logPath));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const int fileEvents = file.readAll().count('\n');
    // The file has lost nothing: two events for each batched command, plus the four at the end.
    QCOMPARE(fileEvents, 2 * batches * kBatch + 4);
}

void TestSim::pacedReplyEndsAtOnce_data()
{
    QTest::addColumn<bool>("unplug");
    QTest::newRow("stop") << false;
    QTest::newRow("unplug") << true;
}

void TestSim::pacedReplyEndsAtOnce()
{
    QFETCH(bool, unplug);
    // 29998 'p' bytes plus CRLF.
    const std::size_t size = 30000; // 2.6 s at wire speed
    ServerOptions options;
    options.paced = true;
    Transcript unit({saysRaw("FIRM?", std::string(size - 2, 'p') + "\r\n")}, options);
    RawClient client(unit.server().devicePath());
    QVERIFY(client.send("FIRM?\r\n"));
    // Waits for the first byte, so the stop comes in the middle of the paced reply.
    QVERIFY(!client.read(1, 2000).empty()); // the reply is under way
    QElapsedTimer clock;
    clock.start();
    if (unplug) {
        unit.server().unplug();
        // Waits for unplugged(), so the measured time covers the whole unplug.
        QTRY_VERIFY_WITH_TIMEOUT(unit.server().unplugged(), 5000);
    } else {
        unit.server().stop();
    }
    // Well before the reply would have ended.
    QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
    // The log holds the part that was sent, not the whole reply.
    const std::vector<WireEvent> log = unit.server().wireLog();
    // Two events: the command and the part of the reply that was sent.
    QCOMPARE(log.size(), std::size_t(2));
    QVERIFY(!log[1].fromPanel);
    QVERIFY2(!log[1].bytes.empty() && log[1].bytes.size() < size, qPrintable(QString::number(log[1].bytes.size())));
}

void TestSim::simRefusesUnsafeArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("unplug-after beyond a day") << QStringList{"--unplug-after", "86401"} << 2 << "--unplug-after";
    QTest::newRow("unplug-after beyond a long")
        << QStringList{"--unplug-after", "99999999999999999999"} << 2 << "--unplug-after";
    // FILE is replaced by the path of an existing file before the run; each row gives the expected
    // exit code and a piece of the error text.
    QTest::newRow("link over a file") << QStringList{"--link", "FILE"} << 1 << "not replaced";
    QTest::newRow("log over a file") << QStringList{"--log", "FILE"} << 2
                                     << "exists; nothing was served. Add --append to log after it, or --force";
    QTest::newRow("log over a file, --append and --force")
        << QStringList{"--log", "FILE", "--append", "--force"} << 2 << "exclude each other";
    QTest::newRow("--force without --log") << QStringList{"--force"} << 2 << "--force needs --log";
}

void TestSim::simLogAppendOrReplace_data()
{
    QTest::addColumn<QString>("flag");
    QTest::addColumn<bool>("kept"); // the file's old content stays in front
    QTest::newRow("--append") << QStringLiteral("--append") << true;
    QTest::newRow("--force") << QStringLiteral("--force") << false;
}

void TestSim::simLogAppendOrReplace()
{
    QFETCH(QString, flag);
    QFETCH(bool, kept);
    const QString binDir = qEnvironmentVariable("VORL_BIN_DIR");
    if (binDir.isEmpty())
        QSKIP("VORL_BIN_DIR is not set (run through ctest)");
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("wire.log"));
    {
        QFile old(file);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // Existing content that --append must keep at the front and --force must replace.
        old.write("an earlier run\n");
    }
    QProcess sim;
    sim.start(binDir + QStringLiteral("/vorl-sim"), {QStringLiteral("--log"), file, flag});
    // The simulator's first output line is its device path.
    QVERIFY(sim.waitForReadyRead(10000));
    const QString device = QString::fromUtf8(sim.readLine()).trimmed();
    {
        // The scope closes the connection before the simulator is terminated.
        SerialConnection connection(device, device);
        QString message;
        QVERIFY2(connection.open(&message), qPrintable(message));
        QCOMPARE(connection.exchange(QStringLiteral("FIRM?")).reply, QStringLiteral("VORL 2.6 FW 3.12\r\n"));
    }
    sim.terminate();
    QVERIFY(sim.waitForFinished(10000));
    // SIGTERM must end the simulator with exit code 0, just as a quit does.
    QCOMPARE(sim.exitCode(), 0);
    QFile log(file);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    QCOMPARE(text.startsWith("an earlier run\n"), kept);
    QVERIFY2(text.contains("FIRM?"), text.constData());
}

void TestSim::simRefusesUnsafeArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, message);
    const QString binDir = qEnvironmentVariable("VORL_BIN_DIR");
    if (binDir.isEmpty())
        QSKIP("VORL_BIN_DIR is not set (run through ctest)");
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("notes.txt"));
    {
        QFile notes(file);
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("keep me");
    }
    // Every "FILE" in the arguments becomes the path of the notes file.
    arguments.replaceInStrings(QStringLiteral("FILE"), file);
    QProcess sim;
    sim.start(binDir + QStringLiteral("/vorl-sim"), arguments);
    // Each row's arguments must make the simulator exit by itself, without serving anything.
    QVERIFY(sim.waitForFinished(10000));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), status);
    const QString err = QString::fromUtf8(sim.readAllStandardError());
    QVERIFY2(err.contains(message), qPrintable(err));
    QFile notes(file);
    QVERIFY(notes.open(QIODevice::ReadOnly));
    // Whatever the refusal, the existing file keeps its content.
    QCOMPARE(notes.readAll(), QByteArray("keep me"));
}

VORL_TEST_MAIN(TestSim)
#include "test_sim.moc"
