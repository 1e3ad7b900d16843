// A unit that stops answering: every exchange costs the read timeout and shows an empty reply.
#include "laser_indicator.h"
#include "panel.h"
#include "simulated_unit.h"
#include "status_text.h"
#include "test_main.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QStatusBar>

class TestSilentUnit : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void tickEmptiesOnlyTheReadings();
    void readOutEmptiesEveryQueriedField();

private:
    std::unique_ptr<SimulatedUnit> unit_;
    std::unique_ptr<MyWindow> window_;
};

void TestSilentUnit::init()
{
    unit_ = std::make_unique<SimulatedUnit>();
    QVERIFY(unit_->start());
    window_ = startPanel(QString::fromStdString(unit_->devicePath()));
    pollTimer(window_.get())->stop();
    QCOMPARE(labelText(window_.get(), "laser_SN"), QStringLiteral("LD-40417"));
    Faults silent;
    silent.silent = true;
    unit_->server().setFaults(silent);
}

void TestSilentUnit::cleanup()
{
    window_.reset();
    unit_.reset();
}

void TestSilentUnit::tickEmptiesOnlyTheReadings()
{
    const QStringList kept = {"VORL_set", "VORL_firm", "laser_SN", "laser_model", "laser_firm",
                              "laser_time", "laser_uses", "laser_status", "COM_port"};
    QMap<QString, QString> before;
    for (const QString& name : kept)
        before[name] = labelText(window_.get(), qPrintable(name));

    QElapsedTimer clock;
    clock.start();
    emitTick(window_.get());
    QVERIFY2(clock.elapsed() < 5 * 2000 + 500, qPrintable(QString::number(clock.elapsed())));

    for (const char* reading : {"VORL_volt", "VORL_curr", "VORL_temp", "laser_curr", "body_temp"})
        QCOMPARE(labelText(window_.get(), reading), QString());
    for (const QString& name : kept)
        QCOMPARE(labelText(window_.get(), qPrintable(name)), before[name]);
    const QString noReply = StatusText::noReply(QStringLiteral("COM7"));
    QCOMPARE(window_->statusBar()->currentMessage(), noReply);

    // The unit answers again: the first reply clears the message.
    unit_->server().setFaults({});
    emitTick(window_.get());
    QVERIFY(!labelText(window_.get(), "VORL_volt").isEmpty());
    QCOMPARE(window_->statusBar()->currentMessage(), QString());

    // Silence does not replace a refusal the operator has yet to act on.
    widget<QLineEdit>(window_.get(), "VORL_temp_set")->setText(QStringLiteral("26\n"));
    QTest::mouseClick(widget<QPushButton>(window_.get(), "temp_save"), Qt::LeftButton);
    window_->findChild<QMessageBox*>(QStringLiteral("warningBox"))->close();
    const QString refusal = window_->statusBar()->currentMessage();
    QVERIFY(refusal.contains(QLatin1String("line break")));
    Faults silent;
    silent.silent = true;
    unit_->server().setFaults(silent);
    emitTick(window_.get());
    QCOMPARE(labelText(window_.get(), "VORL_volt"), QString());
    QCOMPARE(window_->statusBar()->currentMessage(), refusal);
}

void TestSilentUnit::readOutEmptiesEveryQueriedField()
{
    QElapsedTimer clock;
    clock.start();
    window_->initializeValues();
    QVERIFY2(clock.elapsed() < 13 * 2000 + 500, qPrintable(QString::number(clock.elapsed())));

    for (const char* name : {"VORL_firm", "laser_SN", "laser_model", "laser_firm", "laser_time", "laser_uses",
                             "laser_curr", "body_temp", "VORL_volt", "VORL_curr", "VORL_temp", "VORL_set"})
        QCOMPARE(labelText(window_.get(), name), QString());
    QCOMPARE(labelText(window_.get(), "VORL_SN"), QStringLiteral(" unknown"));
    QCOMPARE(labelText(window_.get(), "VORL_model"), QStringLiteral("VORL 2.4"));
    QCOMPARE(labelText(window_.get(), "laser_status"), indicatorText(LaserIndicator::Error));
    QCOMPARE(window_->statusBar()->currentMessage(), StatusText::noReply(QStringLiteral("COM7")));
}

VORL_TEST_MAIN(TestSilentUnit)
#include "test_silent_unit.moc"
