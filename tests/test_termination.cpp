// A logout, ctrl+c, a closed terminal or a reader that went away ends the built programs at
// once, as a close does: the serial port closed with its lock file, even while a silent unit
// holds an exchange open; the panel and the simulator with status 0, vorl record with 0 and
// "# ended", a one-shot vorl command with 128 + the signal.
#include "sim/simulated_unit.h"
#include "support/test_main.h"
#include "support/transcript.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <sys/stat.h>
#include <sys/types.h>

// Registers the scripted wire steps as a meta-type so vorlEndsAtOnce can take them as a QTest data
// column.
Q_DECLARE_METATYPE(std::vector<Step>)

namespace {

/// How long a program may take to end after a signal: it must within 0.5 s; this is generous
/// for a loaded machine under the sanitizers, and far below the 2 s read timeout a program
/// that waits the exchange out would take.
constexpr qint64 kEndWithinMs = 1500;

/// Sends the signal and waits for the program to end; the time it took, or -1.
qint64 signalAndTime(QProcess& process, int signalNumber)
{
    // The clock starts before kill, so the time measured includes delivery of the signal as well
    // as the program's own shutdown.
    QElapsedTimer clock;
    clock.start();
    if (::kill(static_cast<pid_t>(process.processId()), signalNumber) != 0)
        return -1;
    // The 30 s wait is far above kEndWithinMs, so a slow end still yields a time that the callers'
    // comparison reports; -1 is left for a failed kill or a program that never ends.
    if (!process.waitForFinished(30000))
        return -1;
    return clock.elapsed();
}

/// Qt Serial Port's lock files for a device: "LCK.." and the path the device (a link followed)
/// has under /dev with each "/" as "_", in whichever lock folders this system has.
QStringList lockFilesFor(const QString& device)
{
    QStringList found;
    // canonicalFilePath follows the symlink to the real device and is empty when the path does not
    // exist, in which case the path is used as given. For a link to /dev/pts/3, the name becomes
    // "LCK..pts_3".
    QString path = QFileInfo(device).canonicalFilePath();
    if (path.isEmpty())
        path = device;
    if (path.startsWith(QLatin1String("/dev/")))
        path.remove(0, 5);
    const QString name = QStringLiteral("LCK..") + path.replace(QLatin1Char('/'), QLatin1Char('_'));
    QStringList folders;
    // Where one of these folders is a link to another, their canonical paths match and the
    // duplicate is dropped, so the same lock file is not reported twice. Folders that do not exist
    // give an empty path and are skipped.
    for (const char* folder : {"/run/lock", "/var/lock", "/tmp"}) {
        const QString canonical = QFileInfo(QLatin1String(folder)).canonicalFilePath();
        if (!canonical.isEmpty() && !folders.contains(canonical))
            folders.append(canonical);
    }
    for (const QString& folder : folders) {
        if (QFile::exists(folder + QLatin1Char('/') + name))
            found.append(folder + QLatin1Char('/') + name);
    }
    return found;
}

// Returns false when the file cannot be opened, for instance before the simulator has written its
// log, so the QTRY loops built on it simply retry.
bool fileHolds(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll().contains(text);
}

/// How often text appears in the file.
int countIn(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().count(text) : 0;
}

} // namespace

class TestTermination : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void panelEndsAsAClose_data();
    void panelEndsAsAClose();
    void simulatorOnASerialPortEnds_data();
    void simulatorOnASerialPortEnds();
    void simulatorOnAPseudoTerminalEnds();
    void simulatorEndsWhileHoldingAReply_data();
    void simulatorEndsWhileHoldingAReply();
    void vorlEndsAtOnce_data();
    void vorlEndsAtOnce();
    void recordLosesItsReader_data();
    void recordLosesItsReader();

private:
    // Folder of the built programs, set once in initTestCase and used by every test to start them.
    QString binDir_;
};

void TestTermination::initTestCase()
{
    binDir_ = qEnvironmentVariable("VORL_BIN_DIR");
    if (binDir_.isEmpty())
        QSKIP("needs VORL_BIN_DIR (run through ctest after ./build.sh)");
}

// when names the moment of the signal: polling after start-up, during the start-up read-out with a
// slowed or silent simulator, or while the panel waits in its port dialog.
void TestTermination::panelEndsAsAClose_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QString>("when");
    QTest::newRow("SIGINT while polling") << int(SIGINT) << "polling";
    QTest::newRow("SIGTERM while polling") << int(SIGTERM) << "polling";
    QTest::newRow("SIGHUP while polling") << int(SIGHUP) << "polling";
    QTest::newRow("SIGQUIT while polling") << int(SIGQUIT) << "polling";
    QTest::newRow("SIGPIPE while polling") << int(SIGPIPE) << "polling";
    // Before the event loop runs: the read-out stops at the signal, and the panel never polls.
    QTest::newRow("SIGTERM during the start-up read-out") << int(SIGTERM) << "read-out";
    QTest::newRow("SIGTERM during a silent start-up read-out") << int(SIGTERM) << "silent read-out";
    QTest::newRow("SIGINT during a silent start-up read-out") << int(SIGINT) << "silent read-out";
    QTest::newRow("SIGINT in the start-up port dialog") << int(SIGINT) << "dialog";
}

void TestTermination::panelEndsAsAClose()
{
    QFETCH(int, signalNumber);
    QFETCH(QString, when);
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("unit"));
    const QString log = dir.filePath(QStringLiteral("wire.log"));
    QProcess sim;
    QStringList simArgs = {QStringLiteral("--link"), link, QStringLiteral("--log"), log};
    if (when == QLatin1String("read-out"))
        simArgs << QStringLiteral("--delay") << QStringLiteral("150"); // a read-out of about 2 s
    if (when == QLatin1String("silent read-out"))
        simArgs << QStringLiteral("--silent"); // a read-out of 25 s, the read timeout each
    sim.start(binDir_ + QStringLiteral("/vorl-sim"), simArgs);
    // Waits for the simulator's first output before starting the panel against its link.
    QVERIFY(sim.waitForReadyRead(5000));

    QProcess panel;
    QStringList panelArgs = {QStringLiteral("--port"), QStringLiteral("COM7=") + link};
    // A second port entry on the same link brings the panel to its start-up dialog, which this row
    // waits for by its "Multiple devices found" message.
    if (when == QLatin1String("dialog"))
        panelArgs << QStringLiteral("--port") << QStringLiteral("COM8=") + link;
    panel.start(binDir_ + QStringLiteral("/vorl-panel-demo"), panelArgs);
    QVERIFY(panel.waitForStarted(5000));
    if (when == QLatin1String("polling")) {
        // The read-out's "VOLT?", then a poll tick's.
        QTRY_VERIFY_WITH_TIMEOUT(countIn(log, " cmd VOLT?") >= 2, 10000);
        // A lock file now shows the port is open, so the empty list checked after the signal shows
        // that the panel removed it.
        QVERIFY(!lockFilesFor(link).isEmpty());
    } else if (when.endsWith(QLatin1String("read-out"))) {
        // FIRM? in the log means the read-out has begun on the open port; with a delay or a silent
        // unit, it is still running when the signal arrives.
        QTRY_VERIFY_WITH_TIMEOUT(fileHolds(log, " cmd FIRM?"), 10000);
        QVERIFY(!lockFilesFor(link).isEmpty());
    } else {
        QByteArray said;
        // readAllStandardError drains what it returns, so the text is collected in said across
        // QTRY's retries and is shown if the message never arrives.
        QTRY_VERIFY2_WITH_TIMEOUT((said += panel.readAllStandardError()).contains("Multiple devices found"),
                                  said.constData(), 10000);
    }
    const qint64 tookMs = signalAndTime(panel, signalNumber);
    QVERIFY(tookMs >= 0);
    qInfo("ended %lld ms after the signal", tookMs);
    QVERIFY2(tookMs < kEndWithinMs, qPrintable(QString::number(tookMs)));
    QCOMPARE(panel.exitStatus(), QProcess::NormalExit);
    // Status 0 with a normal exit: the panel ends as it would on a close, not by dying from the
    // signal.
    QCOMPARE(panel.exitCode(), 0);
    QCOMPARE(lockFilesFor(link), QStringList());
    if (when == QLatin1String("read-out")) // the read-out stopped at the signal, and no tick ran
        QCOMPARE(countIn(log, " cmd VOLT?"), 0);
    sim.terminate();
    QVERIFY(sim.waitForFinished(5000));
}

void TestTermination::simulatorOnASerialPortEnds_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
    QTest::newRow("SIGQUIT") << int(SIGQUIT);
    QTest::newRow("SIGPIPE") << int(SIGPIPE);
}

void TestTermination::simulatorOnASerialPortEnds()
{
    QFETCH(int, signalNumber);
    // socat joins two pseudo-terminals through symlinks in the temporary folder, giving the
    // simulator a serial-like port that it opens with --serve-on and locks.
    const QString socatPath = QStandardPaths::findExecutable(QStringLiteral("socat"));
    if (socatPath.isEmpty())
        QSKIP("needs socat");
    QTemporaryDir dir;
    const QString simEnd = dir.filePath(QStringLiteral("unit"));
    const QString otherEnd = dir.filePath(QStringLiteral("panel"));
    QProcess socat;
    socat.start(socatPath,
                {QStringLiteral("pty,raw,echo=0,link=") + simEnd, QStringLiteral("pty,raw,echo=0,link=") + otherEnd});
    // The links appear only once socat has made both pseudo-terminals, so the simulator starts
    // after that.
    QTRY_VERIFY(QFile::exists(simEnd) && QFile::exists(otherEnd));

    QProcess sim;
    sim.start(binDir_ + QStringLiteral("/vorl-sim"), {QStringLiteral("--serve-on"), simEnd});
    QVERIFY(sim.waitForReadyRead(5000)); // prints the port once it is open
    // The lock taken on the pty's real device shows the port is open before the signal is sent.
    QVERIFY(!lockFilesFor(simEnd).isEmpty());
    const qint64 tookMs = signalAndTime(sim, signalNumber);
    QVERIFY(tookMs >= 0);
    QVERIFY2(tookMs < kEndWithinMs, qPrintable(QString::number(tookMs)));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
    QCOMPARE(lockFilesFor(simEnd), QStringList());
    socat.terminate();
    socat.waitForFinished(5000);
}

// No time bound is checked here; the test is that SIGHUP ends the simulator normally with status 0
// and that the simulator removes its link.
void TestTermination::simulatorOnAPseudoTerminalEnds()
{
    // SIGINT and SIGTERM ended it before; a closed terminal now does too, and the link goes.
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("unit"));
    QProcess sim;
    sim.start(binDir_ + QStringLiteral("/vorl-sim"), {QStringLiteral("--link"), link});
    QVERIFY(sim.waitForReadyRead(5000));
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(::kill(static_cast<pid_t>(sim.processId()), SIGHUP), 0);
    QVERIFY(sim.waitForFinished(10000));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
}

void TestTermination::simulatorEndsWhileHoldingAReply_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGQUIT") << int(SIGQUIT);
    QTest::newRow("SIGPIPE") << int(SIGPIPE);
}

void TestTermination::simulatorEndsWhileHoldingAReply()
{
    // A reply held back for 10 s does not hold the simulator up.
    QFETCH(int, signalNumber);
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("unit"));
    const QString log = dir.filePath(QStringLiteral("wire.log"));
    QProcess sim;
    // --delay 10000 holds each reply for 10 s, and vorl read is started only so that a command is
    // in flight.
    sim.start(binDir_ + QStringLiteral("/vorl-sim"), {QStringLiteral("--link"), link, QStringLiteral("--log"), log,
                                                      QStringLiteral("--delay"), QStringLiteral("10000")});
    QVERIFY(sim.waitForReadyRead(5000));
    QProcess vorl;
    vorl.start(binDir_ + QStringLiteral("/vorl"), {QStringLiteral("--port"), link, QStringLiteral("read")});
    // VOLT? in the log means vorl's command has arrived and its reply is being held, so the signal
    // falls inside the delay.
    QTRY_VERIFY_WITH_TIMEOUT(fileHolds(log, " cmd VOLT?"), 10000);
    const qint64 tookMs = signalAndTime(sim, signalNumber);
    QVERIFY(tookMs >= 0);
    qInfo("ended %lld ms after the signal", tookMs);
    QVERIFY2(tookMs < kEndWithinMs, qPrintable(QString::number(tookMs)));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
    // The simulator removes its link even when it is ended in the middle of an exchange.
    QVERIFY(!QFileInfo(link).isSymLink());
    // vorl, left without its unit, must still finish within 10 s, so no process outlives the test.
    QVERIFY(vorl.waitForFinished(10000));
}

// Each row runs one vorl command against a scripted unit whose last step never answers, signals
// vorl while it waits, and expects status as the exit code. recording marks the rows where vorl
// record has already written a row.
void TestTermination::vorlEndsAtOnce_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<std::vector<Step>>("wire"); // its last step is the silent one
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("recording"); // the output file ends with "# ended"

    const std::vector<Step> identity
        = {says("FIRM?", "<FW 3.12>"), says("PLID?", "<LD-40417>"), says("PLMD?", "<LDM-405>"),
           says("PLFM?", "1.08"),      says("PLOH?", "1287 h"),     says("PLTO?", "412 uses")};
    const QStringList record = {QStringLiteral("record"), QStringLiteral("--interval"), QStringLiteral("0.1")};
    // Adds one info row per signal. sigabbrev_np gives the name without its SIG prefix, and status
    // is 128 plus the signal number: on Linux, SIGINT 2 gives 130 and SIGTERM 15 gives 143.
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        const QByteArray name = QByteArray(::sigabbrev_np(signalNumber));
        QTest::addRow("info, SIG%s", name.constData())
            << QStringList{QStringLiteral("info")} << std::vector<Step>{silent("FIRM?")} << signalNumber
            << 128 + signalNumber << false;
    }
    // read's VOLT? is answered and CURR? is the silent step, so the signal comes in the middle of
    // a reading.
    QTest::newRow("read") << QStringList{QStringLiteral("read")}
                          << std::vector<Step>{says("VOLT?", "1.2"), silent("CURR?")} << int(SIGINT) << 130 << false;
    QTest::newRow("laser on") << QStringList{QStringLiteral("laser"), QStringLiteral("on")}
                              << std::vector<Step>{silent(":PLON")} << int(SIGTERM) << 143 << false;
    QTest::newRow("set-point, its read-back")
        << QStringList{QStringLiteral("set-point"), QStringLiteral("30")}
        << std::vector<Step>{says(":SETT 30", "<ACK>"), silent("SETP?")} << int(SIGINT) << 130 << false;
    QTest::newRow("laser-settings, the store")
        << QStringList{QStringLiteral("laser-settings"), QStringLiteral("--current"), QStringLiteral("50"),
                       QStringLiteral("--power"), QStringLiteral("2")}
        << std::vector<Step>{says(":PLOF", "<ACK>"), says(":PLSD 2", "<ACK>"), says(":PLDC 50", "<ACK>"),
                             silent(":PLSV")}
        << int(SIGINT) << 130 << false;
    // Nothing recorded yet: as a one-shot command.
    QTest::newRow("record, the identity")
        << record << std::vector<Step>{silent("FIRM?")} << int(SIGINT) << 130 << false;
    // The script is the identity, then one full row of six readings, then the next row's VOLT?
    // answered and CURR? silent, so the signal cuts the second row short.
    std::vector<Step> recording = identity;
    recording.insert(recording.end(),
                     {says("VOLT?", "1.2"), says("CURR?", "0.5"), says("TEMP?", "24.1"), says("PLCR?", "45.0"),
                      says("PLBT?", "28.7"), says("SETP?", "25.0"), says("VOLT?", "1.2"), silent("CURR?")});
    // Once a row is written, record ends with status 0 and its end marker instead of 128 plus the
    // signal.
    QTest::newRow("record, a row, SIGINT") << record << recording << int(SIGINT) << 0 << true;
    QTest::newRow("record, a row, SIGHUP") << record << recording << int(SIGHUP) << 0 << true;
    QTest::newRow("record, a row, SIGPIPE") << record << recording << int(SIGPIPE) << 0 << true;
}

void TestTermination::vorlEndsAtOnce()
{
    QFETCH(QStringList, args);
    QFETCH(std::vector<Step>, wire);
    QFETCH(int, signalNumber);
    QFETCH(int, status);
    QFETCH(bool, recording);

    // The silent command may also occur earlier in the script. In recording, CURR? comes twice, so
    // silentCount is 2 and waiting holds only once the second, unanswered CURR? has been sent.
    const std::string silentCommand = wire.back().command;
    const auto silentCount
        = std::count_if(wire.begin(), wire.end(), [&](const Step& step) { return step.command == silentCommand; });
    // Transcript serves the script on a device whose path is passed to vorl with --port.
    Transcript unit(wire);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("run.csv"));
    // Only record takes --output. For other commands the file is never created, which the last
    // check confirms.
    if (args.first() == QLatin1String("record"))
        args << QStringLiteral("--output") << file;
    QProcess vorl;
    vorl.start(binDir_ + QStringLiteral("/vorl"), QStringList{QStringLiteral("--port"), unit.devicePath()} + args);
    QVERIFY(vorl.waitForStarted(5000));
    const auto waiting = [&] {
        const auto commands = unit.server().commands();
        return std::count(commands.begin(), commands.end(), silentCommand) == silentCount;
    };
    QTRY_VERIFY_WITH_TIMEOUT(waiting(), 10000);
    // The lock file shows the port is open while vorl waits on the silent step.
    QVERIFY(!lockFilesFor(unit.devicePath()).isEmpty());

    const qint64 tookMs = signalAndTime(vorl, signalNumber);
    QVERIFY(tookMs >= 0);
    qInfo("ended %lld ms after the signal", tookMs);
    QVERIFY2(tookMs < kEndWithinMs, qPrintable(QString::number(tookMs)));
    QCOMPARE(vorl.exitStatus(), QProcess::NormalExit);
    QCOMPARE(vorl.exitCode(), status);
    QCOMPARE(lockFilesFor(unit.devicePath()), QStringList());
    const QString err = QString::fromUtf8(vorl.readAllStandardError());
    if (recording) {
        QCOMPARE(err, QString());
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The file ends with a newline, so split leaves an empty last element. The end marker is
        // therefore second to last, and the last whole row is third to last.
        const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
        QCOMPARE(lines.last(), QString());
        QVERIFY2(lines.at(lines.size() - 2).startsWith(QLatin1String("# ended: ")),
                 qPrintable(lines.join(QLatin1Char('\n'))));
        // The row the signal cut short is not written.
        QVERIFY2(lines.at(lines.size() - 3).endsWith(QLatin1String(",1.2,0.5,24.1,45.0,28.7,25.0")),
                 qPrintable(lines.join(QLatin1Char('\n'))));
    } else {
        // One line that says so.
        QVERIFY2(err.startsWith(QLatin1String("vorl: interrupted by SIG")) && err.count(QLatin1Char('\n')) == 1,
                 qPrintable(err));
        // A one-shot command, and record before any row is written, leave no output file behind.
        QVERIFY(!QFile::exists(file));
    }
}

// reader chooses where record writes: standard output piped into head -c 1, or a FIFO given with
// --output. readerComes set to false leaves the FIFO with no reader at all.
void TestTermination::recordLosesItsReader_data()
{
    QTest::addColumn<QString>("reader"); // "pipe": standard output; "fifo": --output on a FIFO
    QTest::addColumn<bool>("readerComes");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("err"); // a part of standard error; empty: nothing at all
    // vorl record | head -c 1
    QTest::newRow("standard output, its reader goes") << "pipe" << true << 0 << QString();
    QTest::newRow("a FIFO, its reader goes") << "fifo" << true << 0 << QString();
    // No reader ever: waiting for one, and a signal ends the wait.
    QTest::newRow("a FIFO with no reader, SIGINT")
        << "fifo" << false << 130 << QStringLiteral("vorl: interrupted while waiting for a reader of ");
}

void TestTermination::recordLosesItsReader()
{
    QFETCH(QString, reader);
    QFETCH(bool, readerComes);
    QFETCH(int, status);
    QFETCH(QString, err);
    SimulatedUnit unit;
    QVERIFY(unit.start());
    const QString device = QString::fromStdString(unit.devicePath());
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("rows"));
    QStringList args = {QStringLiteral("--port"), device, QStringLiteral("record"), QStringLiteral("--interval"),
                        QStringLiteral("0.1")};
    if (reader == QLatin1String("fifo")) {
        // mkfifo makes the named pipe with owner-only access. Opening it for writing waits until a
        // reader opens it, which the no-reader row relies on.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        args << QStringLiteral("--output") << fifo;
    }
    QProcess vorl;
    QProcess head; // vorl record | head -c 1
    if (reader == QLatin1String("pipe"))
        vorl.setStandardOutputProcess(&head);
    vorl.start(binDir_ + QStringLiteral("/vorl"), args);
    QVERIFY(vorl.waitForStarted(5000));
    QElapsedTimer clock;
    clock.start();
    if (reader == QLatin1String("pipe")) {
        // head reads one byte, the "#" that opens vorl's output, and exits, so vorl's next write
        // finds the pipe without a reader.
        head.start(QStringLiteral("head"), {QStringLiteral("-c"), QStringLiteral("1")});
        QVERIFY(head.waitForFinished(10000));
        QCOMPARE(head.readAllStandardOutput(), QByteArray("#"));
        // The clock restarts once head has gone, so the bound is measured from the loss of the
        // reader, not from vorl's start.
        clock.start();
    } else if (readerComes) {
        QFile rows(fifo);
        QVERIFY(rows.open(QIODevice::ReadOnly)); // blocks until vorl opens it
        // Reading one byte confirms that vorl is writing before the only reader goes.
        QVERIFY(!rows.read(1).isEmpty());
        QVERIFY(!lockFilesFor(device).isEmpty());
        clock.start();
        // Closing the only reader leaves vorl's next write with nowhere to go.
        rows.close();
    } else {
        QByteArray said;
        // Standard error is collected across retries until vorl says it is waiting for a reader,
        // which shows it is blocked on opening the FIFO.
        QTRY_VERIFY2_WITH_TIMEOUT((said += vorl.readAllStandardError()).contains("vorl: waiting for a program to read"),
                                  said.constData(), 10000);
        QVERIFY(!lockFilesFor(device).isEmpty());
        clock.start();
        // SIGINT ends the wait; the row expects status 130 and a message naming the wait.
        QCOMPARE(::kill(static_cast<pid_t>(vorl.processId()), SIGINT), 0);
    }
    QVERIFY(vorl.waitForFinished(30000));
    const qint64 tookMs = clock.elapsed();
    qInfo("ended %lld ms after", tookMs);
    // A row's interval at most, then the write that fails.
    QVERIFY2(tookMs < kEndWithinMs, qPrintable(QString::number(tookMs)));
    QCOMPARE(vorl.exitStatus(), QProcess::NormalExit);
    QCOMPARE(vorl.exitCode(), status);
    QCOMPARE(lockFilesFor(device), QStringList());
    const QString said = QString::fromUtf8(vorl.readAllStandardError());
    // An empty err requires nothing at all on standard error; otherwise the text must contain err
    // and be exactly one line.
    if (err.isEmpty())
        QCOMPARE(said, QString());
    else
        QVERIFY2(said.contains(err) && said.count(QLatin1Char('\n')) == 1, qPrintable(said));
}

VORL_TEST_MAIN(TestTermination)
#include "test_termination.moc"
