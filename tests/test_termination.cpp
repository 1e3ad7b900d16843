// A logout, ctrl+c or a closed terminal ends the built programs as a close does: exit status
// 0, and the serial port closed with its lock file.
#include "test_main.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <sys/types.h>

namespace {

/// Qt Serial Port's lock files for a device outside /dev: "LCK.." and its path with each "/"
/// as "_", in whichever lock folders this system has.
QStringList lockFilesFor(const QString& device)
{
    QStringList found;
    const QString name = QStringLiteral("LCK..") + QString(device).replace(QLatin1Char('/'), QLatin1Char('_'));
    QStringList folders;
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

private:
    QString binDir_;
};

void TestTermination::initTestCase()
{
    binDir_ = qEnvironmentVariable("VORL_BIN_DIR");
    if (binDir_.isEmpty())
        QSKIP("needs VORL_BIN_DIR (run through ctest after ./build.sh)");
}

void TestTermination::panelEndsAsAClose_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QString>("when");
    QTest::newRow("SIGINT while polling") << int(SIGINT) << "polling";
    QTest::newRow("SIGTERM while polling") << int(SIGTERM) << "polling";
    QTest::newRow("SIGHUP while polling") << int(SIGHUP) << "polling";
    // Before the event loop runs: the signal waits for it, and the panel never polls.
    QTest::newRow("SIGTERM during the start-up read-out") << int(SIGTERM) << "read-out";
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
    sim.start(binDir_ + QStringLiteral("/vorl-sim"), simArgs);
    QVERIFY(sim.waitForReadyRead(5000));

    QProcess panel;
    QStringList panelArgs = {QStringLiteral("--port"), QStringLiteral("COM7=") + link};
    if (when == QLatin1String("dialog"))
        panelArgs << QStringLiteral("--port") << QStringLiteral("COM8=") + link;
    panel.start(binDir_ + QStringLiteral("/vorl-panel-demo"), panelArgs);
    QVERIFY(panel.waitForStarted(5000));
    if (when == QLatin1String("polling")) {
        // The read-out's "VOLT?", then a poll tick's.
        QTRY_VERIFY_WITH_TIMEOUT(countIn(log, " cmd VOLT?") >= 2, 10000);
        QVERIFY(!lockFilesFor(link).isEmpty());
    } else if (when == QLatin1String("read-out")) {
        QTRY_VERIFY_WITH_TIMEOUT(fileHolds(log, " cmd FIRM?"), 10000);
        QVERIFY(!lockFilesFor(link).isEmpty());
    } else {
        QByteArray said;
        QTRY_VERIFY2_WITH_TIMEOUT((said += panel.readAllStandardError()).contains("Multiple devices found"),
                                  said.constData(), 10000);
    }
    QCOMPARE(::kill(static_cast<pid_t>(panel.processId()), signalNumber), 0);

    QVERIFY(panel.waitForFinished(30000));
    QCOMPARE(panel.exitStatus(), QProcess::NormalExit);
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
}

void TestTermination::simulatorOnASerialPortEnds()
{
    QFETCH(int, signalNumber);
    const QString socatPath = QStandardPaths::findExecutable(QStringLiteral("socat"));
    if (socatPath.isEmpty())
        QSKIP("needs socat");
    QTemporaryDir dir;
    const QString simEnd = dir.filePath(QStringLiteral("unit"));
    const QString otherEnd = dir.filePath(QStringLiteral("panel"));
    QProcess socat;
    socat.start(socatPath, {QStringLiteral("pty,raw,echo=0,link=") + simEnd, QStringLiteral("pty,raw,echo=0,link=") + otherEnd});
    QTRY_VERIFY(QFile::exists(simEnd) && QFile::exists(otherEnd));

    QProcess sim;
    sim.start(binDir_ + QStringLiteral("/vorl-sim"), {QStringLiteral("--serve-on"), simEnd});
    QVERIFY(sim.waitForReadyRead(5000)); // prints the port once it is open
    QVERIFY(!lockFilesFor(simEnd).isEmpty());
    QCOMPARE(::kill(static_cast<pid_t>(sim.processId()), signalNumber), 0);
    QVERIFY(sim.waitForFinished(10000));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
    QCOMPARE(lockFilesFor(simEnd), QStringList());
    socat.terminate();
    socat.waitForFinished(5000);
}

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

VORL_TEST_MAIN(TestTermination)
#include "test_termination.moc"
