// The simulated unit served on a serial port through QSerialPort: one end of a linked pty
// pair (socat) carries vorl-sim --serve-on, the panel opens the other end.
#include "protocol/laser_indicator.h"
#include "support/panel.h"
#include "support/test_main.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

class TestServeOn : public QObject
{
    Q_OBJECT

private slots:
    void panelTalksToSimulatorOverSerialPort();
};

void TestServeOn::panelTalksToSimulatorOverSerialPort()
{
    const QString socatPath = QStandardPaths::findExecutable(QStringLiteral("socat"));
    const QString binDir = qEnvironmentVariable("VORL_BIN_DIR");
    if (socatPath.isEmpty() || binDir.isEmpty())
        QSKIP("needs socat and VORL_BIN_DIR (run through ctest after ./build.sh)");
    QTemporaryDir dir;
    const QString simEnd = dir.filePath(QStringLiteral("unit"));
    const QString panelEnd = dir.filePath(QStringLiteral("panel"));
    const QString logPath = dir.filePath(QStringLiteral("wire.log"));

    QProcess socat;
    socat.start(socatPath,
                {QStringLiteral("pty,raw,echo=0,link=") + simEnd, QStringLiteral("pty,raw,echo=0,link=") + panelEnd});
    QTRY_VERIFY(QFile::exists(simEnd) && QFile::exists(panelEnd));

    QProcess sim;
    sim.start(binDir + QStringLiteral("/vorl-sim"),
              {QStringLiteral("--serve-on"), simEnd, QStringLiteral("--log"), logPath});
    QVERIFY(sim.waitForReadyRead(5000)); // prints the port once it is open
    // Qt Serial Port's lock file for the simulator's end, where Debian keeps them: named after
    // the pseudo-terminal the link leads to ("LCK..pts_3"), not after the link.
    const QString device = QFileInfo(simEnd).canonicalFilePath();
    QVERIFY2(device.startsWith(QLatin1String("/dev/pts/")), qPrintable(device));
    const QString lockFile
        = QStringLiteral("/run/lock/LCK..") + device.mid(5).replace(QLatin1Char('/'), QLatin1Char('_'));
    if (QFileInfo(QStringLiteral("/run/lock")).isWritable())
        QVERIFY2(QFile::exists(lockFile), qPrintable(lockFile));

    auto window = startPanel(panelEnd);
    QCOMPARE(labelText(window.get(), "laser_SN"), QStringLiteral("LD-40417"));
    QCOMPARE(labelText(window.get(), "laser_status"), Protocol::indicatorText(LaserIndicator::Off));
    pollTimer(window.get())->stop();
    QTest::mouseClick(widget<QPushButton>(window.get(), "laser_on"), Qt::LeftButton);
    QCOMPARE(labelText(window.get(), "laser_status"), Protocol::indicatorText(LaserIndicator::On));
    window.reset();

    // SIGTERM ends it as a quit does: the port closes with its lock file.
    sim.terminate();
    QVERIFY(sim.waitForFinished(5000));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
    QVERIFY2(!QFile::exists(lockFile), qPrintable(lockFile));
    socat.terminate();
    socat.waitForFinished(5000);
    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    QVERIFY(text.contains(" cmd FIRM?\\r\\n\n"));
    QVERIFY(text.contains(" cmd :PLON\\r\\n\n"));
    QVERIFY(text.contains(" reply <ACK>\\r\\n\n"));
}

VORL_TEST_MAIN(TestServeOn)
#include "test_serve_on.moc"
