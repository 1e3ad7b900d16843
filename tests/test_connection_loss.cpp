// A pulled cable and a busy port: react once, never touch the closed port, reconnect on demand.
#include "link/serial_connection.h"
#include "panel/startup_error.h"
#include "protocol/laser_indicator.h"
#include "sim/simulated_unit.h"
#include "support/panel.h"
#include "support/test_main.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QSerialPort>
#include <QStatusBar>
#include <QTemporaryDir>

class TestConnectionLoss : public QObject
{
    Q_OBJECT

private slots:
    void unplugDuringTicks();
    void unplugToldOnce();
    void unplugDuringSwitchEndsInError();
    void lostLinkOutranksSaveMessages_data();
    void lostLinkOutranksSaveMessages();
    void portThatCannotBeOpened_data();
    void portThatCannotBeOpened();
};

void TestConnectionLoss::unplugDuringTicks()
{
    SimulatedUnit unit;
    QVERIFY(unit.start());
    auto window = startPanel(QString::fromStdString(unit.devicePath()));
    QTimer* timer = pollTimer(window.get());
    const QString serial = labelText(window.get(), "laser_SN");
    QTest::mouseClick(widget<QPushButton>(window.get(), "laser_on"), Qt::LeftButton);
    QCOMPARE(labelText(window.get(), "laser_status"), Protocol::indicatorText(LaserIndicator::On));

    QSignalSpy messages(window->statusBar(), &QStatusBar::messageChanged);
    unit.server().unplug();
    QTRY_VERIFY(!window->connection()->isOpen());
    // The laser's state is unknown once the link is gone; the label names the port to reconnect.
    QCOMPARE(labelText(window.get(), "laser_status"), Protocol::indicatorText(LaserIndicator::Error));
    QCOMPARE(labelText(window.get(), "COM_port"), QStringLiteral("COM7"));
    const QString message = window->statusBar()->currentMessage();
    QVERIFY2(message.contains(QLatin1String("Connection to COM7 lost"))
                 && message.contains(QLatin1String("Change COM Port")),
             qPrintable(message));
    QVERIFY(!window->findChild<QMessageBox*>());

    // Ticks go on but cost nothing; labels keep what the ticks do not empty.
    QVERIFY(timer->isActive());
    QElapsedTimer clock;
    clock.start();
    emitTick(window.get());
    // Less than one read timeout: the tick never touched the port.
    QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(labelText(window.get(), "VORL_volt"), QString());
    QCOMPARE(labelText(window.get(), "laser_SN"), serial);
    // Reported once, however many errors the port gave, and not again by the tick.
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages.first().first().toString(), message);

    // "Change COM Port" to a new unit reconnects and reads out again.
    SimulatedUnit replacement;
    QVERIFY(replacement.start());
    window.ports().setPorts(usbPorts({{QStringLiteral("COM8"), QString::fromStdString(replacement.devicePath())}}));
    const PortDialogAnswer answer(QStringLiteral("8"));
    QTest::mouseClick(widget<QPushButton>(window.get(), "change_COM"), Qt::LeftButton);
    QCOMPARE(labelText(window.get(), "COM_port"), QStringLiteral("COM8"));
    QVERIFY(window->connection()->isOpen());
    QVERIFY(!labelText(window.get(), "VORL_volt").isEmpty());
    QVERIFY(window->statusBar()->currentMessage().isEmpty());
    QCOMPARE(replacement.server().commands().front(), std::string("FIRM?"));
}

void TestConnectionLoss::unplugToldOnce()
{
    // An unplug is a burst of errors: the link tells it once, for the recorder counts each
    // telling as a loss.
    SimulatedUnit unit;
    QVERIFY(unit.start());
    SerialConnection connection(QStringLiteral("COM7"), QString::fromStdString(unit.devicePath()));
    QVERIFY(connection.open(nullptr));
    QSignalSpy lost(&connection, &UnitChannel::connectionLost);
    QCOMPARE(connection.exchange(QStringLiteral("FIRM?")).outcome, Link::ExchangeOutcome::Reply);
    // As a pulled adapter is reported on Windows: several errors before the port is closed.
    auto* port = connection.findChild<QSerialPort*>();
    QVERIFY(port);
    for (const auto error : {QSerialPort::ResourceError, QSerialPort::ReadError, QSerialPort::WriteError})
        emit port->errorOccurred(error);
    QCOMPARE(lost.count(), 1);
    unit.server().unplug();
    QTRY_VERIFY(!connection.isOpen());
    // The errors still queued, and the exchanges after, tell nothing more.
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(connection.exchange(QStringLiteral("VOLT?")).outcome, Link::ExchangeOutcome::Lost);
        QCoreApplication::processEvents();
    }
    QCOMPARE(lost.count(), 1);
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
        // 13 read-out queries, ":PLAC", ":PLOF"; the deadline keeps a broken run from hanging.
        const QDeadlineTimer deadline(10000);
        while (unit.server().commands().size() < 15 && !deadline.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        unit.server().unplug();
    });
    widget<QLineEdit>(window.get(), "laser_curr_set")->setText(QStringLiteral("50"));
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(widget<QPushButton>(window.get(), "laser_save"), Qt::LeftButton);
    puller.join();
    // Every later step returned at once instead of waiting out its timeout: the four
    // remaining exchanges would take 8 s.
    QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(labelText(window.get(), "laser_status"), Protocol::indicatorText(LaserIndicator::Error));
    QVERIFY(pollTimer(window.get())->isActive());
    QCOMPARE(unit.server().commands().back(), std::string(":PLOF"));
}

void TestConnectionLoss::lostLinkOutranksSaveMessages_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("button");
    QTest::newRow("laser settings") << "laser_curr_set"
                                    << "laser_save";
    QTest::newRow("set point") << "VORL_temp_set"
                               << "temp_save";
}

void TestConnectionLoss::lostLinkOutranksSaveMessages()
{
    QFETCH(QString, field);
    QFETCH(QString, button);
    SimulatedUnit unit;
    QVERIFY(unit.start());
    auto window = startPanel(QString::fromStdString(unit.devicePath()));
    pollTimer(window.get())->stop();
    unit.server().unplug();
    QTRY_VERIFY(!window->connection()->isOpen());
    const QString lost = window->statusBar()->currentMessage();
    QVERIFY2(lost.startsWith(QLatin1String("Connection to COM7 lost")), qPrintable(lost));
    // Every set command now goes unanswered, which a save reports as a refusal; the operator
    // must still read how to reconnect.
    widget<QLineEdit>(window.get(), qPrintable(field))->setText(QStringLiteral("50"));
    QTest::mouseClick(widget<QPushButton>(window.get(), qPrintable(button)), Qt::LeftButton);
    QCOMPARE(window->statusBar()->currentMessage(), lost);
}

void TestConnectionLoss::portThatCannotBeOpened_data()
{
    QTest::addColumn<bool>("atStartup");
    QTest::addColumn<bool>("gone"); // listed, but the device is gone; otherwise held by another program
    QTest::newRow("busy at start-up") << true << false;
    QTest::newRow("gone at start-up") << true << true;
    QTest::newRow("busy from Change COM Port") << false << false;
    QTest::newRow("gone from Change COM Port") << false << true;
}

void TestConnectionLoss::portThatCannotBeOpened()
{
    QFETCH(bool, atStartup);
    QFETCH(bool, gone);
    SimulatedUnit unit;
    QVERIFY(unit.start());
    auto target = std::make_unique<SimulatedUnit>();
    QVERIFY(target->start());
    QString device = QString::fromStdString(target->devicePath());
    QSerialPort holder;
    QTemporaryDir links;
    if (gone) {
        // Named through a link that goes with it: the pseudo-terminal's own number may be
        // given to another program's (a test running beside this one) at once.
        const QString link = links.filePath(QStringLiteral("ttyUSB8"));
        QVERIFY(QFile::link(device, link));
        device = link;
        target.reset();
        QVERIFY(QFile::remove(link));
    } else {
        holder.setPortName(device);
        QVERIFY(holder.open(QIODevice::ReadWrite));
    }
    const QString expected = QStringLiteral("Cannot open COM8: ");

    if (atStartup) {
        try {
            PanelWindow window(usbPorts({{QStringLiteral("COM8"), device}}));
            QFAIL("start-up went on with a port that cannot be opened");
        } catch (const StartupError& error) {
            const QString text = QString::fromUtf8(error.what());
            QVERIFY2(text.startsWith(expected) && text.size() > expected.size(), error.what());
        }
        return;
    }
    // From the button: a warning names the port and the reason; the old port stays in use.
    auto window = startPanel(QString::fromStdString(unit.devicePath()));
    pollTimer(window.get())->stop();
    window.ports().setPorts(usbPorts(
        {{QStringLiteral("COM7"), QString::fromStdString(unit.devicePath())}, {QStringLiteral("COM8"), device}}));
    const PortDialogAnswer answer(QStringLiteral("8"));
    QTest::mouseClick(widget<QPushButton>(window.get(), "change_COM"), Qt::LeftButton);
    auto* box = window->findChild<QMessageBox*>(QStringLiteral("warningBox"));
    QVERIFY(box);
    QVERIFY2(box->text().startsWith(expected) && box->text().size() > expected.size(), qPrintable(box->text()));
    QCOMPARE(labelText(window.get(), "COM_port"), QStringLiteral("COM7"));
    QVERIFY(window->connection()->isOpen());
    if (target)
        QVERIFY(target->server().commands().empty());
}

VORL_TEST_MAIN(TestConnectionLoss)
#include "test_connection_loss.moc"
