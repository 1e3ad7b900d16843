// A unit that stops answering: every exchange costs the read timeout and shows an empty reply.
#include "link/serial_connection.h"
#include "panel/status_text.h"
#include "protocol/laser_indicator.h"
#include "sim/simulated_unit.h"
#include "support/panel.h"
#include "support/test_main.h"

#include <QElapsedTimer>
#include <QStatusBar>

// Each test starts a fresh simulated unit and panel in init() and silences the unit only after the
// panel's start-up read-out has succeeded, so every test begins from filled labels and a unit that
// no longer answers.
class TestSilentUnit : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void tickEmptiesOnlyTheReadings();
    void readOutEmptiesEveryQueriedField();

private:
    // Valid only between init() and cleanup(), while window_ holds a panel.
    MyWindow* window() const { return window_->get(); }

    std::unique_ptr<SimulatedUnit> unit_;
    // An optional so that init() can build a panel for each test and cleanup() can drop it.
    std::optional<PanelWindow> window_;
};

void TestSilentUnit::init()
{
    unit_ = std::make_unique<SimulatedUnit>();
    QVERIFY(unit_->start());
    window_.emplace(startPanel(QString::fromStdString(unit_->devicePath())));
    // With the timer stopped, readings are taken only by emitTick() below, so the test decides
    // when each exchange happens and can time it.
    pollTimer(window())->stop();
    // The start-up read-out must still get real replies; the serial number proves the unit
    // answered before it is made silent.
    QCOMPARE(labelText(window(), "laser_SN"), QStringLiteral("LD-40417"));
    Faults silent;
    silent.silent = true;
    unit_->server().setFaults(silent);
}

void TestSilentUnit::cleanup()
{
    // The panel goes first, then the unit it talks to.
    window_.reset();
    unit_.reset();
}

void TestSilentUnit::tickEmptiesOnlyTheReadings()
{
    // Fields a tick does not query; they must keep their start-up text while the readings around
    // them are emptied.
    const QStringList kept = {"VORL_set",   "VORL_firm",  "laser_SN",     "laser_model", "laser_firm",
                              "laser_time", "laser_uses", "laser_status", "COM_port"};
    QMap<QString, QString> before;
    for (const QString& name : kept)
        before[name] = labelText(window(), qPrintable(name));

    QElapsedTimer clock;
    clock.start();
    emitTick(window());
    // Each query: the read timeout, then the quiet wait before the next command.
    const qint64 perQuery = SerialConnection::kReadTimeout.count() + SerialConnection::kTimeoutDrainBound.count();
    // Five readings are emptied below, and each may cost at most one perQuery; the extra 2000 ms
    // covers scheduling delays on a loaded machine.
    QVERIFY2(clock.elapsed() < 5 * perQuery + 2000, qPrintable(QString::number(clock.elapsed())));

    for (const char* reading : {"VORL_volt", "VORL_curr", "VORL_temp", "laser_curr", "body_temp"})
        QCOMPARE(labelText(window(), reading), QString());
    for (const QString& name : kept)
        QCOMPARE(labelText(window(), qPrintable(name)), before[name]);
    // The expected message is built for the port name "COM7".
    const QString noReply = StatusText::noReply(QStringLiteral("COM7"));
    QCOMPARE(window()->statusBar()->currentMessage(), noReply);

    // The unit answers again: the first reply clears the message.
    unit_->server().setFaults({});
    // The unit answers again, so this tick's replies must refill the readings and clear the status
    // bar.
    emitTick(window());
    QVERIFY(!labelText(window(), "VORL_volt").isEmpty());
    QCOMPARE(window()->statusBar()->currentMessage(), QString());
}

void TestSilentUnit::readOutEmptiesEveryQueriedField()
{
    QElapsedTimer clock;
    clock.start();
    window()->initializeValues();
    // initializeValues() may cost the same per-query bound as a tick, here for up to 13 queries.
    const qint64 perQuery = SerialConnection::kReadTimeout.count() + SerialConnection::kTimeoutDrainBound.count();
    QVERIFY2(clock.elapsed() < 13 * perQuery + 2000, qPrintable(QString::number(clock.elapsed())));

    // Every field filled from a reply is emptied when no reply comes.
    for (const char* name : {"VORL_firm", "laser_SN", "laser_model", "laser_firm", "laser_time", "laser_uses",
                             "laser_curr", "body_temp", "VORL_volt", "VORL_curr", "VORL_temp", "VORL_set"})
        QCOMPARE(labelText(window(), name), QString());
    // VORL_SN and VORL_model keep fixed text that does not come from an empty reply; laser_status
    // shows Error rather than being emptied.
    QCOMPARE(labelText(window(), "VORL_SN"), QStringLiteral(" unknown"));
    QCOMPARE(labelText(window(), "VORL_model"), QStringLiteral("VORL 2.4"));
    QCOMPARE(labelText(window(), "laser_status"), Protocol::indicatorText(LaserIndicator::Error));
    QCOMPARE(window()->statusBar()->currentMessage(), StatusText::noReply(QStringLiteral("COM7")));
}

VORL_TEST_MAIN(TestSilentUnit)
#include "test_silent_unit.moc"
