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
};

void TestConnectionLoss::unplugDuringTicks()
{
    SimulatedUnit unit;
    QVERIFY(unit.start());
    auto window = startPanel(QString::fromStdString(unit.devicePath()));
    QTimer* timer = pollTimer(window.get());
    const QString serial = labelText(window.get(), "laser_SN");

    unit.server().unplug();
    QTRY_VERIFY(!window->connection()->isOpen());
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

VORL_TEST_MAIN(TestConnectionLoss)
#include "test_connection_loss.moc"
