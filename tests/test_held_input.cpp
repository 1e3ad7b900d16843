// Nothing the operator or an assistive tool does runs inside an operation: typed keys, drops
// and an input method's text wait for it, and so does a press that comes with no input event;
// a tick that fell due runs after it; a close is obeyed at once.
#include "panel/my_dialog.h"
#include "protocol/laser_indicator.h"
#include "support/scripted_panel.h"
#include "support/test_main.h"
#include "support/transcript.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QInputMethodEvent>
#include <QMimeData>

#include <algorithm>
#include <functional>

namespace {

/// Runs act once, from inside an operation's wait for the unit, as soon as the unit has been
/// sent command (any command when it is empty).
class DuringExchange
{
public:
    DuringExchange(MyWindow* window, PtyServer& server, std::string command, std::function<void()> act)
        : window_(window),
          server_(server),
          command_(std::move(command)),
          act_(std::move(act))
    {
        QObject::connect(&poll_, &QTimer::timeout, &poll_, [this] { actIfDue(); });
        poll_.start(5);
    }

    bool ran() const { return ran_; }

private:
    void actIfDue()
    {
        if (!window_ || !window_->isBusy())
            return;
        const std::vector<std::string> sent = server_.commands();
        if (!command_.empty() && std::find(sent.begin(), sent.end(), command_) == sent.end())
            return;
        poll_.stop();
        ran_ = true;
        act_();
    }

    QPointer<MyWindow> window_;
    PtyServer& server_;
    std::string command_;
    std::function<void()> act_;
    QTimer poll_;
    bool ran_ = false;
};

/// Drags text over field and drops it at its right end, as a drag from another program would
/// deliver it; the dragged data is gone afterwards, as a finished drag's is.
void dropText(QLineEdit* field, const QString& text)
{
    auto data = std::make_unique<QMimeData>();
    data->setText(text);
    const QPoint end(field->width() - 2, field->height() / 2);
    QDragEnterEvent enter(end, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(field, &enter);
    QDragMoveEvent move(end, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(field, &move);
    QDropEvent drop(end, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(field, &drop);
}

/// An input method's text committed into field, as a compose key or a soft keyboard gives it.
void commitText(QLineEdit* field, const QString& text)
{
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QCoreApplication::sendEvent(field, &commit);
}

/// The press an accessibility tool makes (AT-SPI's doAction, UI Automation's Invoke).
void accessiblePress(QPushButton* button)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
    if (!accessible || !accessible->actionInterface()) {
        QTest::qFail("no accessible press action", __FILE__, __LINE__);
        return;
    }
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

/// Turns alt+F4 into a close, as Windows does with the key on its way to the window.
class AltF4Closes : public QObject
{
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<const QKeyEvent*>(event);
        if (key->key() == Qt::Key_F4 && (key->modifiers() & Qt::AltModifier))
            static_cast<QWidget*>(watched)->close();
        return false;
    }
};

} // namespace

Q_DECLARE_METATYPE(std::vector<Step>)

class TestHeldInput : public QObject
{
    Q_OBJECT

private slots:
    void fieldChangedDuringSave_data();
    void fieldChangedDuringSave();
    void pressWithoutInputEventWaitsForTheTick_data();
    void pressWithoutInputEventWaitsForTheTick();
    void tickDueDuringAnOperationRunsAfterIt();
    void closeRequestDuringAnExchange_data();
    void closeRequestDuringAnExchange();
    void deletionWaitsForTheOperation();
};

void TestHeldInput::fieldChangedDuringSave_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");            // the field's text as the save starts
    QTest::addColumn<QString>("how");              // what reaches the field during the save
    QTest::addColumn<QString>("added");            // the text it brings
    QTest::addColumn<std::vector<Step>>("first");  // the first save; its first step is slow
    QTest::addColumn<std::vector<Step>>("second"); // the next save, with the field's new text
    const std::vector<Step> laserSave
        = {late(":PLSD 100", "<ACK>", 600), says(":PLDC 50", "<ACK>"), says(":PLSV", "<ACK>"), says(":PLON", "<ACK>")};
    const std::vector<Step> laserSaveAgain
        = {says(":PLOF", "<ACK>"), says(":PLSD 100999", "<ACK>"), says(":PLSV", "<ACK>"), says(":PLON", "<ACK>")};
    // An accessibility tool's "set value" (UI Automation's ValuePattern, AT-SPI's editable
    // text) changes the field at once: no event to hold. The save still sends what it began with.
    for (const char* how : {"drop", "input method", "keys", "accessible value"})
        QTest::addRow("laser power, %s", how) << "laser_save"
                                              << "laser_DAC_set"
                                              << "100" << how << "999" << laserSave << laserSaveAgain;
    QTest::newRow("set point, input method")
        << "temp_save"
        << "VORL_temp_set"
        << "1"
        << "input method"
        << "5" << std::vector<Step>{late(":SETT 1", "<ACK>", 600), says("SETP?", "1.00")}
        << std::vector<Step>{says(":SETT 15", "<ACK>"), says("SETP?", "15.00")};
    QTest::newRow("set point, drop") << "temp_save"
                                     << "VORL_temp_set"
                                     << "2"
                                     << "drop"
                                     << "6" << std::vector<Step>{late(":SETT 2", "<ACK>", 600), says("SETP?", "2.00")}
                                     << std::vector<Step>{says(":SETT 26", "<ACK>"), says("SETP?", "26.00")};
}

void TestHeldInput::fieldChangedDuringSave()
{
    QFETCH(QString, button);
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, how);
    QFETCH(QString, added);
    QFETCH(std::vector<Step>, first);
    QFETCH(std::vector<Step>, second);
    ScriptedPanel p;
    QLineEdit* edit = p.field(qPrintable(field));
    edit->setText(typed);
    if (button == QLatin1String("laser_save")) {
        p.field("laser_curr_set")->setText(QStringLiteral("50"));
        p.unit.append({says(":PLOF", "<ACK>")});
    }
    p.unit.append(first);

    QString duringSave;
    const DuringExchange during(p.window.get(), p.unit.server(), first.front().command, [&] {
        if (how == QLatin1String("drop"))
            dropText(edit, added);
        else if (how == QLatin1String("input method"))
            commitText(edit, added);
        else if (how == QLatin1String("keys"))
            QTest::keyClicks(edit, added);
        else
            QAccessible::queryAccessibleInterface(edit)->setText(QAccessible::Value, typed + added);
        duringSave = edit->text();
    });
    p.click(qPrintable(button));
    pollTimer(p.window.get())->stop(); // restarted by the save
    QVERIFY(during.ran());
    if (how != QLatin1String("accessible value"))
        QCOMPARE(duringSave, typed); // nothing changed the field while the save ran
    QCOMPARE(p.unit.problems(), QStringList());
    // Then it arrives, and counts as a change: what was saved is what was sent.
    QTRY_COMPARE(edit->text(), typed + added);

    p.unit.append(second);
    p.click(qPrintable(button));
    QCOMPARE(p.unit.problems(), QStringList());
}

void TestHeldInput::pressWithoutInputEventWaitsForTheTick_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("how");
    QTest::addColumn<std::vector<Step>>("steps"); // the press's commands, after the tick's
    QTest::addColumn<int>("indicator");
    const int on = int(LaserIndicator::On), off = int(LaserIndicator::Off);
    QTest::newRow("STOP, animateClick") << "laser_off"
                                        << "animateClick" << std::vector<Step>{says(":PLOF", "<ACK>")} << off;
    QTest::newRow("START, accessibility press") << "laser_on"
                                                << "accessible" << std::vector<Step>{says(":PLON", "<ACK>")} << on;
    QTest::newRow("laser Save Settings, animateClick")
        << "laser_save"
        << "animateClick"
        << std::vector<Step>{says(":PLOF", "<ACK>"), says(":PLSD 1", "<ACK>"), says(":PLDC 2", "<ACK>"),
                             says(":PLSV", "<ACK>"), says(":PLON", "<ACK>")}
        << on;
    QTest::newRow("set point Save Settings, click() inside the wait")
        << "temp_save"
        << "click" << std::vector<Step>{says(":SETT 30", "<ACK>"), says("SETP?", "30.00")} << off;
    QTest::newRow("Change COM Port, click() inside the wait") << "change_COM"
                                                              << "click" << std::vector<Step>{} << off;
}

void TestHeldInput::pressWithoutInputEventWaitsForTheTick()
{
    QFETCH(QString, button);
    QFETCH(QString, how);
    QFETCH(std::vector<Step>, steps);
    QFETCH(int, indicator);
    ScriptedPanel p;
    p.field("laser_DAC_set")->setText(QStringLiteral("1"));
    p.field("laser_curr_set")->setText(QStringLiteral("2"));
    p.field("VORL_temp_set")->setText(QStringLiteral("30"));
    std::vector<Step> tick = tickSteps("1.300");
    tick.front().delayMs = 600; // "VOLT?" answered slowly: the press falls inside its wait
    p.unit.append(tick);
    p.unit.append(steps);
    auto* pressed = widget<QPushButton>(p.window.get(), qPrintable(button));

    // A port dialog is cancelled at once; whether it came inside the tick is noted.
    bool dialogSeen = false, dialogInsideAnOperation = false;
    QTimer dialogWatch;
    connect(&dialogWatch, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<MyDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        dialogSeen = true;
        dialogInsideAnOperation = dialogInsideAnOperation || p.window->isBusy();
        dialog->reject();
    });
    dialogWatch.start(5);

    const DuringExchange during(p.window.get(), p.unit.server(), "VOLT?", [&] {
        if (how == QLatin1String("click"))
            pressed->click();
    });
    // Just before the tick: the press's own timer fires inside the tick's first wait.
    if (how == QLatin1String("animateClick"))
        pressed->animateClick();
    else if (how == QLatin1String("accessible"))
        accessiblePress(pressed);
    emitTick(p.window.get());
    QVERIFY(during.ran());
    // The tick's readings are its own, and the press's commands follow them.
    QCOMPARE(p.text("VORL_volt"), QStringLiteral("1.300"));
    QCOMPARE(p.text("VORL_curr"), QStringLiteral("0.600"));
    QTRY_COMPARE(p.unit.problems(), QStringList());
    QTRY_VERIFY(!p.window->isBusy());
    QCOMPARE(p.indicator(), Protocol::indicatorText(LaserIndicator(indicator)));
    if (button == QLatin1String("change_COM")) {
        QTRY_VERIFY(dialogSeen);
        QVERIFY(!dialogInsideAnOperation);
    }
}

void TestHeldInput::tickDueDuringAnOperationRunsAfterIt()
{
    ScriptedPanel p;
    QTimer* timer = pollTimer(p.window.get());
    p.unit.append({late(":PLON", "<ACK>", 500)});
    p.unit.append(tickSteps("1.400"));
    timer->start(100); // falls due while START waits for its reply
    p.click("laser_on");
    QCOMPARE(p.indicator(), Protocol::indicatorText(LaserIndicator::On));
    // The timer alone would not tick again for a minute: only the tick that fell due can run.
    timer->start(60000);
    QTRY_COMPARE(p.text("VORL_volt"), QStringLiteral("1.400"));
    QTRY_COMPARE(p.unit.problems(), QStringList());
    timer->stop();
}

void TestHeldInput::closeRequestDuringAnExchange_data()
{
    QTest::addColumn<bool>("altF4");
    QTest::newRow("close event") << false;
    // On Windows the system turns alt+F4 into the close, but only if the key gets through.
    QTest::newRow("alt+F4") << true;
}

void TestHeldInput::closeRequestDuringAnExchange()
{
    QFETCH(bool, altF4);
    Transcript unit(healthyStartup());
    PanelWindow panel = startPanel(unit.devicePath());
    QPointer<MyWindow> window = panel.get();
    pollTimer(window)->stop();
    unit.append({silent("VOLT?")});
    AltF4Closes system;
    window->installEventFilter(&system);

    QElapsedTimer sinceRequest;
    const DuringExchange during(window, unit.server(), "VOLT?", [&] {
        sinceRequest.start();
        if (altF4)
            QTest::keyClick(window.data(), Qt::Key_F4, Qt::AltModifier);
        else
            window->close();
    });
    emitTick(window);
    QVERIFY(during.ran());
    QVERIFY2(sinceRequest.elapsed() < 500, qPrintable(QString::number(sinceRequest.elapsed())));
    QTRY_VERIFY(window.isNull());
    // The tick ended at the close: nothing after the query that was waiting.
    QCOMPARE(unit.server().commands().back(), std::string("VOLT?"));
    QCOMPARE(unit.problems(), QStringList());
}

void TestHeldInput::deletionWaitsForTheOperation()
{
    ScriptedPanel p;
    std::vector<Step> tick = tickSteps();
    tick.front().delayMs = 300;
    p.unit.append(tick);
    // An object of the window's, let go by something that ran inside the wait.
    QPointer<QObject> object = new QObject(p.window.get());
    bool deletedInsideTheTick = false;
    connect(object, &QObject::destroyed, [&] { deletedInsideTheTick = p.window->isBusy(); });
    const DuringExchange during(p.window.get(), p.unit.server(), "VOLT?", [&] { object->deleteLater(); });
    emitTick(p.window.get());
    QVERIFY(during.ran());
    QTRY_VERIFY(object.isNull());
    QVERIFY(!deletedInsideTheTick);
    QCOMPARE(p.unit.problems(), QStringList());
}

VORL_TEST_MAIN(TestHeldInput)
#include "test_held_input.moc"
