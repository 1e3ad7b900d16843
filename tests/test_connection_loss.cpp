// A pulled cable and a busy port: react once, never touch the closed port, reconnect on demand.
#include "laser_indicator.h"
#include "panel.h"
#include "simulated_unit.h"
#include "startup_error.h"
#include "test_main.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QSerialPort>
#include <QStatusBar>

class TestConnectionLoss : public QObject
{
    Q_OBJECT

private slots:
    void unplugDuringTicks();
    void unplugDuringSwitchEndsInError();
    void busyPortAtStartup();
    void portGoneBeforeStartupOpens();
    void busyPortFromChangeComPort();
};

void TestConnectionLoss::unplugDuringTicks()
{
    SimulatedUnit unit;
    QVERIFY(unit.start());
    auto window = startPanel(QString::fromStdString(unit.devicePath()));
    QTimer* timer = pollTimer(window.get());
    const QString serial = labelText(window.get(), "laser_SN");
    QTest::mouseClick(widget<QPushButton>(window.get(), "laser_on"), Qt::LeftButton);
    QCOMPARE(labelText(window.get(), "laser_status"), indicatorText(LaserIndicator::On));

    unit.server().unplug();
    QTRY_VERIFY(!window->connection()->isOpen());
    // The laser's state is unknown once the link is gone; the label names the port to reconnect.
    QCOMPARE(labelText(window.get(), "laser_status"), indicatorText(LaserIndicator::Error));
    QCOMPARE(labelText(window.get(), "COM_port"), QStringLiteral("COM7"));
    const QString message = window->statusBar()->currentMessage();
    QVERIFY2(message.contains(QLatin1String("Connection to COM7 lost")) && message.contains(QLatin1String("Change COM Port")),
             qPrintable(message));
    QVERIFY(!window->findChild<QMessageBox*>());

    // Ticks go on but cost nothing; labels keep what the ticks do not empty.
    QVERIFY(timer->isActive());
    QElapsedTimer clock;
    clock.start();
    emitTick(window.get());
    QVERIFY2(clock.elapsed() < 100, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(labelText(window.get(), "VORL_volt"), QString());
    QCOMPARE(labelText(window.get(), "laser_SN"), serial);
    QCOMPARE(window->statusBar()->currentMessage(), message); // reported once, not per error

    // "Change COM Port" to a new unit reconnects and reads out again.
    SimulatedUnit replacement;
    QVERIFY(replacement.start());
    listPorts({{QStringLiteral("COM8"), QString::fromStdString(replacement.devicePath())}});
    answerPortDialog(QStringLiteral("8"));
    QTest::mouseClick(widget<QPushButton>(window.get(), "change_COM"), Qt::LeftButton);
    QCOMPARE(labelText(window.get(), "COM_port"), QStringLiteral("COM8"));
    QVERIFY(window->connection()->isOpen());
    QVERIFY(!labelText(window.get(), "VORL_volt").isEmpty());
    QVERIFY(window->statusBar()->currentMessage().isEmpty());
    QCOMPARE(replacement.server().commands().front(), std::string("FIRM?"));
}

void TestConnectionLoss::unplugDuringSwitchEndsInError()
{
    SimulatedUnit unit;
    QVERIFY(unit.start());
    auto window = startPanel(QString::fromStdString(unit.devicePath()));
    pollTimer(window.get())->stop();
    // The unit holds its reply back; the cable is pulled while the panel waits for it.
    Faults slow;
    slow.delayMs = 1500;
    unit.server().setFaults(slow);
    std::thread puller([&unit] {
        while (unit.server().commands().size() < 15) // 13 read-out queries, ":PLAC", ":PLOF"
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        unit.server().unplug();
    });
    widget<QLineEdit>(window.get(), "laser_curr_set")->setText(QStringLiteral("50"));
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(widget<QPushButton>(window.get(), "laser_save"), Qt::LeftButton);
    puller.join();
    // Every later step returned at once instead of waiting out its timeout.
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(labelText(window.get(), "laser_status"), indicatorText(LaserIndicator::Error));
    QVERIFY(pollTimer(window.get())->isActive());
    QCOMPARE(unit.server().commands().back(), std::string(":PLOF"));
}

void TestConnectionLoss::busyPortAtStartup()
{
    SimulatedUnit unit;
    QVERIFY(unit.start());
    QSerialPort holder;
    holder.setPortName(QString::fromStdString(unit.devicePath()));
    QVERIFY(holder.open(QIODevice::ReadWrite));
    listPorts({{QStringLiteral("COM7"), QString::fromStdString(unit.devicePath())}});
    try {
        MyWindow window(testContext());
        QFAIL("start-up went on with a busy port");
    } catch (const StartupError& error) {
        QVERIFY2(QString::fromLatin1(error.what()).startsWith(QLatin1String("Cannot open COM7: ")), error.what());
    }
}

void TestConnectionLoss::portGoneBeforeStartupOpens()
{
    std::string device;
    {
        SimulatedUnit gone;
        QVERIFY(gone.start());
        device = gone.devicePath();
    } // listed below, but the device is gone by the time start-up opens it
    listPorts({{QStringLiteral("COM7"), QString::fromStdString(device)}});
    try {
        MyWindow window(testContext());
        QFAIL("start-up went on with a vanished port");
    } catch (const StartupError& error) {
        const QString text = QString::fromUtf8(error.what());
        QVERIFY2(text.startsWith(QLatin1String("Cannot open COM7: ")) && text.size() > 18, error.what());
    }
}

void TestConnectionLoss::busyPortFromChangeComPort()
{
    SimulatedUnit unit, busy;
    QVERIFY(unit.start());
    QVERIFY(busy.start());
    QSerialPort holder;
    holder.setPortName(QString::fromStdString(busy.devicePath()));
    QVERIFY(holder.open(QIODevice::ReadWrite));
    auto window = startPanel(QString::fromStdString(unit.devicePath()));
    listPorts({{QStringLiteral("COM7"), QString::fromStdString(unit.devicePath())},
               {QStringLiteral("COM8"), QString::fromStdString(busy.devicePath())}});
    pollTimer(window.get())->stop();
    answerPortDialog(QStringLiteral("8"));
    QTest::mouseClick(widget<QPushButton>(window.get(), "change_COM"), Qt::LeftButton);
    auto* box = window->findChild<QMessageBox*>(QStringLiteral("warningBox"));
    QVERIFY(box);
    QVERIFY2(box->text().startsWith(QLatin1String("Cannot open COM8: ")), qPrintable(box->text()));
    QCOMPARE(labelText(window.get(), "COM_port"), QStringLiteral("COM7"));
    QVERIFY(window->connection()->isOpen());
    QVERIFY(busy.server().commands().empty());
}

VORL_TEST_MAIN(TestConnectionLoss)
#include "test_connection_loss.moc"
