// A unit that misbehaves, and a window closed at awkward moments or clicked at in a hurry.
#include "link/serial_connection.h"
#include "panel/my_dialog.h"
#include "protocol/laser_indicator.h"
#include "sim/simulated_unit.h"
#include "support/panel.h"
#include "support/test_main.h"

#include <QElapsedTimer>
#include <QPointer>

namespace {

struct SimPanel
{
    SimulatedUnit unit;
    // Members initialize in declaration order, so the unit is started before the window below
    // opens its device path; a failed start is only recorded here, for a test to check.
    bool started = unit.start();
    PanelWindow window = startPanel(QString::fromStdString(unit.devicePath()));

    // Stops the window's poll timer, so no tick runs unless a test emits one or starts the timer
    // again.
    SimPanel() { pollTimer(window.get())->stop(); }
    // Passes the server a default Faults with only the ones set switches on.
    void setFaults(void (*set)(Faults&))
    {
        Faults faults;
        set(faults);
        unit.server().setFaults(faults);
    }
    QString text(const char* name) const { return labelText(window.get(), name); }
    void click(const char* name) const { QTest::mouseClick(widget<QPushButton>(window.get(), name), Qt::LeftButton); }
};

} // namespace

class TestMisbehavingUnit : public QObject
{
    Q_OBJECT

private slots:
    void invalidUtf8IsShownWithReplacementCharacters();
    void lfOnlyRepliesReadButDoNotAcknowledge();
    void streamingUnitKeepsMemoryBounded();
    void closeWhileTickIsDue();
    void closeWhileDialogIsOpen();
    void closeAfterConnectionLost();
    void hundredQuickClicksStayConsistent();
};

void TestMisbehavingUnit::invalidUtf8IsShownWithReplacementCharacters()
{
    SimPanel p;
    QVERIFY(p.started);
    p.setFaults([](Faults& f) { f.invalidUtf8 = true; });
    emitTick(p.window.get());
    // The bad bytes decode to U+FFFD; the digits after it still read as a positive temperature.
    QVERIFY2(p.text("VORL_temp").startsWith(QChar(0xFFFD)), qPrintable(p.text("VORL_temp")));
    QVERIFY(p.text("VORL_temp").mid(1).toDouble() > 0);
    p.click("laser_on");
    // The same fault leaves START unacknowledged, so the indicator shows Error.
    QCOMPARE(p.text("laser_status"), Protocol::indicatorText(LaserIndicator::Error));
}

void TestMisbehavingUnit::lfOnlyRepliesReadButDoNotAcknowledge()
{
    SimPanel p;
    p.setFaults([](Faults& f) { f.lfOnly = true; });
    QElapsedTimer clock;
    clock.start();
    emitTick(p.window.get());
    QVERIFY(clock.elapsed() < 1500); // each LF ends its line: not even one timeout
    QVERIFY(p.text("VORL_temp").toDouble() > 0);
    p.click("laser_on");
    QCOMPARE(p.text("laser_status"), Protocol::indicatorText(LaserIndicator::Error));
    // Nothing was sent after START's command once its reply went unacknowledged.
    QCOMPARE(p.unit.server().commands().back(), std::string(":PLON"));
}

void TestMisbehavingUnit::streamingUnitKeepsMemoryBounded()
{
    SimPanel p;
    p.setFaults([](Faults& f) { f.stream = true; });
    QElapsedTimer clock;
    clock.start();
    p.click("laser_on");
    // One read timeout, not more: the stream never ends a line, so only the deadline ends it.
    QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(p.text("laser_status"), Protocol::indicatorText(LaserIndicator::Error));

    // Between exchanges Qt takes in the stream only up to its read buffer's size.
    const SerialConnection* connection = p.window->connection();
    // Waits until the stream has filled Qt's read buffer, then for 500 ms of events in 20 ms
    // slices checks it never grows past it.
    QTRY_VERIFY(connection->bufferedBytes() >= SerialConnection::kReadBufferBytes);
    QDeadlineTimer watch(500);
    while (!watch.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QVERIFY(connection->bufferedBytes() <= SerialConnection::kReadBufferBytes);
    }
    // Only the deadline ended the exchange; the connection is still open.
    QVERIFY(connection->isOpen());
}

void TestMisbehavingUnit::closeWhileTickIsDue()
{
    SimPanel p;
    QPointer<MyWindow> window = p.window.get();
    pollTimer(window)->start(0); // a tick is due the moment the loop runs
    // The command count before the close must still hold once the window is gone: the due tick
    // sent nothing.
    const std::size_t before = p.unit.server().commands().size();
    QVERIFY(window->close());
    QTRY_VERIFY(window.isNull());
    QCOMPARE(p.unit.server().commands().size(), before);
}

void TestMisbehavingUnit::closeWhileDialogIsOpen()
{
    SimPanel p;
    QPointer<MyWindow> window = p.window.get();
    // Restarts the poll timer at its previous interval, so ticks can fall due while the dialog
    // runs.
    pollTimer(window)->start();
    const std::size_t before = p.unit.server().commands().size();
    bool dialogSeen = false;
    bool dialogClosedWithWindow = false;
    // Once the dialog runs, close the main window from inside the dialog's loop.
    QTimer closer;
    // Polls every 10 ms for the port dialog, which runs a modal loop of its own after the click
    // below.
    connect(&closer, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<MyDialog*>(QApplication::activeModalWidget())) {
            closer.stop();
            dialogSeen = true;
            window->close();
            // Checked right after the close, from inside the dialog's loop: closing the window hid
            // the dialog with it.
            dialogClosedWithWindow = !dialog->isVisible();
        }
    });
    closer.start(10);
    // Returns only once the dialog's loop has ended, which is why dialogSeen can be checked
    // straight after.
    QTest::mouseClick(widget<QPushButton>(window, "change_COM"), Qt::LeftButton);
    QVERIFY(dialogSeen);
    QVERIFY(dialogClosedWithWindow);
    QTRY_VERIFY(window.isNull());
    QCOMPARE(p.unit.server().commands().size(), before);
}

void TestMisbehavingUnit::closeAfterConnectionLost()
{
    SimPanel p;
    QPointer<MyWindow> window = p.window.get();
    pollTimer(window)->start();
    p.unit.server().unplug();
    // Waits until the lost device has closed the connection; the close must still succeed after
    // that.
    QTRY_VERIFY(!window->connection()->isOpen());
    QVERIFY(window->close());
    QTRY_VERIFY(window.isNull());
}

void TestMisbehavingUnit::hundredQuickClicksStayConsistent()
{
    SimPanel p;
    pollTimer(p.window.get())->start();
    widget<QLineEdit>(p.window.get(), "laser_curr_set")->setText(QStringLiteral("50"));
    widget<QLineEdit>(p.window.get(), "VORL_temp_set")->setText(QStringLiteral("30"));
    const char* buttons[] = {"laser_on", "laser_off", "laser_save", "temp_save", "laser_on", "laser_on", "laser_off"};
    for (int i = 0; i < 100; ++i)
        p.click(buttons[(i * 5 + i / 7) % 7]);
    const QString shown = p.text("laser_status");
    QVERIFY(shown == Protocol::indicatorText(LaserIndicator::On)
            || shown == Protocol::indicatorText(LaserIndicator::Off));
    // The unit's own state word agrees with what the last switch showed.
    p.window->initializeValues();
    // The label read back from the unit must match what the clicks left shown.
    QCOMPARE(p.text("laser_status"), shown);
    // The set point saved from the 30 typed above, as the unit reports it.
    QCOMPARE(p.text("VORL_set"), QStringLiteral("30.00"));

    QPointer<MyWindow> window = p.window.get();
    const std::size_t before = p.unit.server().commands().size();
    QVERIFY(window->close());
    QTRY_VERIFY(window.isNull());
    // Closing after the burst sends nothing more to the unit.
    QCOMPARE(p.unit.server().commands().size(), before);
}

VORL_TEST_MAIN(TestMisbehavingUnit)
#include "test_misbehaving_unit.moc"
