// Every operator action against a scripted unit: the exact commands, in order, and what
// the window shows afterwards.
#include "panel/status_text.h"
#include "protocol/laser_indicator.h"
#include "sim/simulated_unit.h"
#include "support/scripted_panel.h"
#include "support/test_main.h"
#include "support/transcript.h"

#include <QMessageBox>
#include <QStatusBar>

namespace {

struct Panel : ScriptedPanel
{
    /// Types both laser values and saves them against a unit that takes them.
    void saveAccepted(const char* power, const char* current);
};

/// A save of both values that the unit takes: off, both set commands, store, on.
std::vector<Step> acceptedSave(const std::string& power, const std::string& current)
{
    return {says(":PLOF", "<ACK>"), says(":PLSD " + power, "<ACK>"), says(":PLDC " + current, "<ACK>"),
            says(":PLSV", "<ACK>"), says(":PLON", "<ACK>")};
}

void Panel::saveAccepted(const char* power, const char* current)
{
    field("laser_DAC_set")->setText(QString::fromUtf8(power));
    field("laser_curr_set")->setText(QString::fromUtf8(current));
    unit.append(acceptedSave(power, current));
    click("laser_save");
}

} // namespace

Q_DECLARE_METATYPE(std::vector<Step>)

class TestOperations : public QObject
{
    Q_OBJECT

private slots:
    void readOutFillsEveryField();
    void readOutStateWord_data();
    void readOutStateWord();
    void pollTickQueriesFiveReadings();
    void lateReplyIsFlushedBeforeTheReadings();
    void switching_data();
    void switching();
    void secondSwitchReplyDecides();
    void setlaserBothFieldsEmpty();
    void setlaserSendsOnlyChangedValues();
    void setlaserSendsValuesAsTyped();
    void setlaserEndsWithLaserOn();
    void refusedSettingIsSentAgain_data();
    void refusedSettingIsSentAgain();
    void portChangeForgetsSavedValues();
    void setTECSendsAndShowsUnitAnswer();
    void operationsRestartTimerWithFullInterval_data();
    void operationsRestartTimerWithFullInterval();
    void lineBreakInFieldIsRefused_data();
    void lineBreakInFieldIsRefused();
    void unusualCharactersAreSentAsTyped();
    void simulatedUnitFollowsSetPoint();
};

void TestOperations::readOutFillsEveryField()
{
    Panel p;
    QCOMPARE(p.unit.problems(), QStringList());
    QCOMPARE(p.text("VORL_SN"), QStringLiteral(" unknown"));
    QCOMPARE(p.text("VORL_model"), QStringLiteral("VORL 2.4"));
    QCOMPARE(p.text("COM_port"), QStringLiteral("COM7"));
    for (const auto& [name, text] : kHealthyReadOutShown)
        QCOMPARE(p.text(name), text);
    QCOMPARE(p.indicator(), Protocol::indicatorText(LaserIndicator::Off));
}

void TestOperations::readOutStateWord_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<int>("indicator");
    QTest::newRow("APC") << "APC" << int(LaserIndicator::On);
    QTest::newRow("ACC") << "ACC" << int(LaserIndicator::On);
    QTest::newRow("OFF") << "OFF" << int(LaserIndicator::Off);
    QTest::newRow("lower case") << "apc" << int(LaserIndicator::Error);
    QTest::newRow("with a space") << "OFF " << int(LaserIndicator::Error);
    QTest::newRow("empty line") << "" << int(LaserIndicator::Error);
}

void TestOperations::readOutStateWord()
{
    QFETCH(QString, word);
    QFETCH(int, indicator);
    Panel p;
    std::vector<Step> readOut = healthyStartup();
    readOut.pop_back(); // no ":PLAC" after a read-out on its own
    readOut.back().reply = word.toStdString();
    p.unit.append(readOut);
    p.window->initializeValues();
    QCOMPARE(p.unit.problems(), QStringList());
    QCOMPARE(p.indicator(), Protocol::indicatorText(LaserIndicator(indicator)));
}

void TestOperations::pollTickQueriesFiveReadings()
{
    Panel p;
    p.unit.append(tickSteps());
    QTimer* timer = pollTimer(p.window.get());
    // The spy comes after the tick's own connection, so it sees the tick done; stop there.
    QSignalSpy ticks(timer, &QTimer::timeout);
    timer->start();
    QVERIFY(ticks.wait(3000));
    timer->stop();
    QCOMPARE(p.unit.problems(), QStringList());
    QCOMPARE(p.text("body_temp"), QStringLiteral("27.60"));
    QCOMPARE(p.text("VORL_volt"), QStringLiteral("1.300"));
    QCOMPARE(p.text("VORL_curr"), QStringLiteral("0.600"));
    QCOMPARE(p.text("VORL_temp"), QStringLiteral("24.50"));
    QCOMPARE(p.text("laser_curr"), QStringLiteral("0.0"));
    // Set point and indicator are not polled.
    QCOMPARE(p.text("VORL_set"), QStringLiteral("25.00"));
    QCOMPARE(p.indicator(), Protocol::indicatorText(LaserIndicator::Off));
}

void TestOperations::lateReplyIsFlushedBeforeTheReadings()
{
    Panel p;
    // A second after the read gave up, so it can only land in the input the tick flushes.
    p.unit.append({late(":PLON", "<ACK>", 3000)});
    p.unit.append(tickSteps("1.111"));
    p.click("laser_on");
    QCOMPARE(p.indicator(), Protocol::indicatorText(LaserIndicator::Error));
    QTRY_COMPARE_WITH_TIMEOUT(repliesSent(p.unit.server()), 15, 5000); // the late "<ACK>" is in
    emitTick(p.window.get());
    QCOMPARE(p.text("VORL_volt"), QStringLiteral("1.111"));
    QCOMPARE(p.text("body_temp"), QStringLiteral("27.60"));
    QCOMPARE(p.unit.problems(), QStringList());
}

void TestOperations::switching_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("reply"); // raw bytes; empty: the unit stays silent
    QTest::addColumn<int>("indicator");
    const int on = int(LaserIndicator::On), off = int(LaserIndicator::Off), error = int(LaserIndicator::Error);
    QTest::newRow("START ACK") << "laser_on"
                               << ":PLON" << QByteArray("<ACK>\r\n") << on;
    QTest::newRow("START ERR 2") << "laser_on"
                                 << ":PLON" << QByteArray("<ERR 2>\r\n") << on;
    QTest::newRow("START ACK with LF alone") << "laser_on"
                                             << ":PLON" << QByteArray("<ACK>\n") << error;
    QTest::newRow("START ACK with space") << "laser_on"
                                          << ":PLON" << QByteArray("<ACK> \r\n") << error;
    QTest::newRow("START other error") << "laser_on"
                                       << ":PLON" << QByteArray("<ERR 1>\r\n") << error;
    QTest::newRow("START silence") << "laser_on"
                                   << ":PLON" << QByteArray() << error;
    QTest::newRow("STOP ACK") << "laser_off"
                              << ":PLOF" << QByteArray("<ACK>\r\n") << off;
    QTest::newRow("STOP ERR 2") << "laser_off"
                                << ":PLOF" << QByteArray("<ERR 2>\r\n") << off;
    QTest::newRow("STOP ACK with LF alone") << "laser_off"
                                            << ":PLOF" << QByteArray("<ACK>\n") << error;
}

void TestOperations::switching()
{
    QFETCH(QString, button);
    QFETCH(QString, command);
    QFETCH(QByteArray, reply);
    QFETCH(int, indicator);
    Panel p;
    p.unit.append(
        {reply.isEmpty() ? silent(command.toStdString()) : saysRaw(command.toStdString(), reply.toStdString())});
    p.click(qPrintable(button));
    QCOMPARE(p.unit.problems(), QStringList());
    QCOMPARE(p.indicator(), Protocol::indicatorText(LaserIndicator(indicator)));
    QVERIFY(!pollTimer(p.window.get())->isActive()); // switching leaves the timer alone
}

void TestOperations::secondSwitchReplyDecides()
{
    Panel p;
    p.unit.append({says(":PLON", "<ACK>"), says(":PLON", "<ERR 1>"), says(":PLON", "<ERR 2>")});
    p.click("laser_on");
    QCOMPARE(p.indicator(), Protocol::indicatorText(LaserIndicator::On));
    p.click("laser_on");
    QCOMPARE(p.indicator(), Protocol::indicatorText(LaserIndicator::Error));
    p.click("laser_on");
    QCOMPARE(p.indicator(), Protocol::indicatorText(LaserIndicator::On));
    QCOMPARE(p.unit.problems(), QStringList());
}

void TestOperations::setlaserBothFieldsEmpty()
{
    Panel p;
    p.unit.append({says(":PLOF", "<ACK>"), says("PLDC?", "4095"), says("PLSC?", "45.0"), says(":PLSV", "<ACK>"),
                   says(":PLON", "<ACK>")});
    p.click("laser_save");
    QCOMPARE(p.unit.problems(), QStringList());
    QCOMPARE(p.field("laser_DAC_set")->text(), QStringLiteral("4095"));
    QCOMPARE(p.field("laser_curr_set")->text(), QStringLiteral("45.0"));
    QCOMPARE(p.indicator(), Protocol::indicatorText(LaserIndicator::On));

    // The values read back count as saved: saving again sends no set command.
    p.unit.append({says(":PLOF", "<ACK>"), says(":PLSV", "<ACK>"), says(":PLON", "<ACK>")});
    p.click("laser_save");
    QCOMPARE(p.unit.problems(), QStringList());
}

void TestOperations::setlaserSendsOnlyChangedValues()
{
    Panel p;
    p.saveAccepted("2000", "50");
    QCOMPARE(p.unit.problems(), QStringList());

    // The same two values again: no set command, still off, store, on.
    p.unit.append({says(":PLOF", "<ACK>"), says(":PLSV", "<ACK>"), says(":PLON", "<ACK>")});
    p.click("laser_save");
    QCOMPARE(p.unit.problems(), QStringList());

    // Only the current changed.
    p.field("laser_curr_set")->setText(QStringLiteral("60"));
    p.unit.append({says(":PLOF", "<ACK>"), says(":PLDC 60", "<ACK>"), says(":PLSV", "<ACK>"), says(":PLON", "<ACK>")});
    p.click("laser_save");
    QCOMPARE(p.unit.problems(), QStringList());

    // Power emptied: read back from the unit; the current is unchanged and not sent.
    p.field("laser_DAC_set")->clear();
    p.unit.append({says(":PLOF", "<ACK>"), says("PLDC?", "2000"), says(":PLSV", "<ACK>"), says(":PLON", "<ACK>")});
    p.click("laser_save");
    QCOMPARE(p.unit.problems(), QStringList());
    QCOMPARE(p.field("laser_DAC_set")->text(), QStringLiteral("2000"));
}

void TestOperations::setlaserSendsValuesAsTyped()
{
    Panel p;
    p.field("laser_DAC_set")->setText(QStringLiteral("9000"));
    p.field("laser_curr_set")->setText(QStringLiteral(" 150 mA"));
    p.unit.append({says(":PLOF", "<ACK>"), says(":PLSD 9000", "<ERR 3>"), says(":PLDC  150 mA", "<ERR 3>"),
                   says(":PLSV", "<ACK>"), says(":PLON", "<ACK>")});
    p.click("laser_save");
    QCOMPARE(p.unit.problems(), QStringList());
    QCOMPARE(p.field("laser_curr_set")->text(), QStringLiteral(" 150 mA"));
}

void TestOperations::setlaserEndsWithLaserOn()
{
    Panel p;
    QCOMPARE(p.indicator(), Protocol::indicatorText(LaserIndicator::Off));
    p.field("laser_DAC_set")->setText(QStringLiteral("1"));
    p.field("laser_curr_set")->setText(QStringLiteral("2"));
    // A stray line after the store's reply is flushed before the laser is switched on;
    // without the flush ":PLON" would read it and show LASER ERROR.
    p.unit.append({says(":PLOF", "<ERR 2>"), says(":PLSD 1", "<ACK>"), says(":PLDC 2", "<ACK>"),
                   saysRaw(":PLSV", "<ACK>\r\n<ERR 7>\r\n"), says(":PLON", "<ACK>")});
    p.click("laser_save");
    QCOMPARE(p.unit.problems(), QStringList());
    QCOMPARE(p.indicator(), Protocol::indicatorText(LaserIndicator::On));
}

void TestOperations::refusedSettingIsSentAgain_data()
{
    QTest::addColumn<std::vector<Step>>("firstSave");
    QTest::addColumn<QString>("message");
    QTest::addColumn<std::vector<Step>>("resent"); // set commands the next save sends again
    const Step power = says(":PLSD 9000", "<ACK>"), current = says(":PLDC 150", "<ACK>");
    QTest::newRow("power refused") << std::vector<Step>{says(":PLSD 9000", "<ERR 3>"), current, says(":PLSV", "<ACK>")}
                                   << StatusText::notAccepted("Optical Power", "9000", "<ERR 3>")
                                   << std::vector<Step>{power};
    QTest::newRow("current unanswered") << std::vector<Step>{power, silent(":PLDC 150"), says(":PLSV", "<ACK>")}
                                        << StatusText::notAccepted("LD Current", "150", QString())
                                        << std::vector<Step>{current};
    QTest::newRow("both refused") << std::vector<Step>{says(":PLSD 9000", "<ERR 3>"), says(":PLDC 150", "<ERR 3>"),
                                                       says(":PLSV", "<ACK>")}
                                  << StatusText::firstOf({StatusText::notAccepted("Optical Power", "9000", "<ERR 3>"),
                                                          StatusText::notAccepted("LD Current", "150", "<ERR 3>")})
                                  << std::vector<Step>{power, current};
    QTest::newRow("store refused") << std::vector<Step>{power, current, says(":PLSV", "<ERR 1>")}
                                   << StatusText::notStored("<ERR 1>") << std::vector<Step>{};
    // The unit's own reply format for a set command: anything but an error line takes the value.
    QTest::newRow("other reply taken") << std::vector<Step>{says(":PLSD 9000", "OK"), says(":PLDC 150", ""),
                                                            says(":PLSV", "<ACK>")}
                                       << QString() << std::vector<Step>{};
}

void TestOperations::refusedSettingIsSentAgain()
{
    QFETCH(std::vector<Step>, firstSave);
    QFETCH(QString, message);
    QFETCH(std::vector<Step>, resent);
    Panel p;
    p.field("laser_DAC_set")->setText(QStringLiteral("9000"));
    p.field("laser_curr_set")->setText(QStringLiteral("150"));
    p.unit.append({says(":PLOF", "<ACK>")});
    p.unit.append(firstSave);
    p.unit.append({says(":PLON", "<ACK>")});
    p.click("laser_save");
    QCOMPARE(p.unit.problems(), QStringList());
    QCOMPARE(p.window->statusBar()->currentMessage(), message);
    QCOMPARE(p.indicator(), Protocol::indicatorText(LaserIndicator::On)); // the laser comes back on all the same

    // The same fields again: only what was not taken is sent; an accepted save clears the message.
    p.unit.append({says(":PLOF", "<ACK>")});
    p.unit.append(resent);
    p.unit.append({says(":PLSV", "<ACK>"), says(":PLON", "<ACK>")});
    p.click("laser_save");
    QCOMPARE(p.unit.problems(), QStringList());
    QCOMPARE(p.window->statusBar()->currentMessage(), QString());
}

void TestOperations::portChangeForgetsSavedValues()
{
    Panel p;
    p.saveAccepted("2000", "50");
    QCOMPARE(p.unit.problems(), QStringList());

    // Another unit on COM8: the values it is to store must reach it before ":PLSV".
    std::vector<Step> readOut = healthyStartup();
    readOut.pop_back(); // no ":PLAC" after a port change
    Transcript other(readOut);
    p.window.ports().setPorts(
        usbPorts({{QStringLiteral("COM7"), p.unit.devicePath()}, {QStringLiteral("COM8"), other.devicePath()}}));
    pollTimer(p.window.get())->stop(); // no tick while the dialog runs
    const PortDialogAnswer answer(QStringLiteral("8"));
    p.click("change_COM");
    QCOMPARE(p.text("COM_port"), QStringLiteral("COM8"));
    other.append(acceptedSave("2000", "50"));
    p.click("laser_save");
    QCOMPARE(other.problems(), QStringList());
    QCOMPARE(p.unit.problems(), QStringList());
}

void TestOperations::setTECSendsAndShowsUnitAnswer()
{
    Panel p;
    // Empty entry: only the set point is read back.
    p.unit.append({says("SETP?", "25.00")});
    p.click("temp_save");
    QCOMPARE(p.unit.problems(), QStringList());
    QCOMPARE(p.text("VORL_set"), QStringLiteral("25.00"));

    // A value, twice: sent both times; the label shows the unit's answer, not the typed text.
    p.field("VORL_temp_set")->setText(QStringLiteral("26"));
    p.unit.append(
        {says(":SETT 26", "<ACK>"), says("SETP?", "26.00"), says(":SETT 26", "<ACK>"), says("SETP?", "26.00")});
    p.click("temp_save");
    QCOMPARE(p.text("VORL_set"), QStringLiteral("26.00"));
    p.click("temp_save");
    QCOMPARE(p.unit.problems(), QStringList());
    QCOMPARE(p.field("VORL_temp_set")->text(), QStringLiteral("26"));

    // A refused value is named; the unit still decides what the label shows.
    p.field("VORL_temp_set")->setText(QStringLiteral("99"));
    p.unit.append({says(":SETT 99", "<ERR 3>"), says("SETP?", "26.00")});
    p.click("temp_save");
    QCOMPARE(p.unit.problems(), QStringList());
    QCOMPARE(p.text("VORL_set"), QStringLiteral("26.00"));
    QCOMPARE(p.window->statusBar()->currentMessage(), QStringLiteral("New Set Point \"99\" was not accepted: <ERR 3>"));
}

void TestOperations::operationsRestartTimerWithFullInterval_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("laser settings") << "laser_save";
    QTest::newRow("set point") << "temp_save";
    // A tick that took longer than the interval: the clicks queued meanwhile get a full one.
    QTest::newRow("overran poll tick") << QString();
}

void TestOperations::operationsRestartTimerWithFullInterval()
{
    QFETCH(QString, button);
    Panel p;
    p.field("laser_DAC_set")->setText(QStringLiteral("1"));
    p.field("laser_curr_set")->setText(QStringLiteral("2"));
    // One slow reply, longer than a poll interval: a tick inside would show in the transcript.
    if (button == QLatin1String("laser_save"))
        p.unit.append({says(":PLOF", "<ACK>"),
                       says(":PLSD 1", "<ACK>"),
                       {":PLDC 2", "<ACK>\r\n", true, 1300},
                       says(":PLSV", "<ACK>"),
                       says(":PLON", "<ACK>")});
    else if (button == QLatin1String("temp_save"))
        p.unit.append({{"SETP?", "25.00\r\n", true, 1300}});
    else
        p.unit.append({says("VOLT?", "1.300"),
                       {"CURR?", "0.600\r\n", true, 1300},
                       says("TEMP?", "24.50"),
                       says("PLCR?", "0.0"),
                       says("PLBT?", "27.60")});
    QTimer* timer = pollTimer(p.window.get());
    timer->start();
    if (button.isEmpty())
        emitTick(p.window.get());
    else
        p.click(qPrintable(button));
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 1000);
    // Restarted at the end: a timer left running from the start would be overdue by now,
    // since the slow reply alone took longer than an interval.
    QVERIFY2(timer->remainingTime() > 500, qPrintable(QString::number(timer->remainingTime())));
    QCOMPARE(p.unit.problems(), QStringList());
    timer->stop();
}

void TestOperations::lineBreakInFieldIsRefused_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("caption");
    const QList<QStringList> fields = {{"laser_curr_set", "laser_save", "LD Current"},
                                       {"laser_DAC_set", "laser_save", "Optical Power"},
                                       {"VORL_temp_set", "temp_save", "New Set Point"}};
    const QList<QPair<const char*, QString>> breaks = {{"CR", "\r"}, {"LF", "\n"}, {"CRLF", "\r\n"}};
    for (const QStringList& f : fields) {
        for (const auto& [breakName, brk] : breaks) {
            const QList<QPair<const char*, QString>> values
                = {{"start", brk + ":PLON"}, {"middle", "26" + brk + ":PLON"}, {"end", "26" + brk}};
            for (const auto& [where, value] : values)
                QTest::addRow("%s %s %s", qPrintable(f[0]), breakName, where) << f[0] << f[1] << value << f[2];
        }
    }
}

void TestOperations::lineBreakInFieldIsRefused()
{
    QFETCH(QString, field);
    QFETCH(QString, button);
    QFETCH(QString, value);
    QFETCH(QString, caption);
    Panel p;
    QTimer* timer = pollTimer(p.window.get());
    timer->start();
    // Commands, not wire events: the unit logs a reply only after the panel may have read it.
    const std::size_t before = p.unit.server().commands().size();
    p.field(qPrintable(field))->setText(value);
    p.click(qPrintable(button));

    QCOMPARE(p.unit.server().commands().size(), before); // nothing reached the unit
    QCOMPARE(p.field(qPrintable(field))->text(), value);
    QCOMPARE(p.indicator(), Protocol::indicatorText(LaserIndicator::Off));
    QVERIFY(timer->isActive());
    const QString message = p.window->statusBar()->currentMessage();
    QVERIFY2(message.contains(QStringLiteral("\"%1\"").arg(caption)) && message.contains(QLatin1String("line break")),
             qPrintable(message));
    auto* box = p.window->findChild<QMessageBox*>(QStringLiteral("warningBox"));
    QVERIFY(box && box->text() == message);
    timer->stop();
    QCOMPARE(p.unit.problems(), QStringList());
}

void TestOperations::unusualCharactersAreSentAsTyped()
{
    Panel p;
    // First refused for its line break; the corrected value clears the refusal.
    p.field("VORL_temp_set")->setText(QStringLiteral("26\n"));
    p.click("temp_save");
    QVERIFY(!p.window->statusBar()->currentMessage().isEmpty());
    p.window->findChild<QMessageBox*>(QStringLiteral("warningBox"))->close();
    p.field("VORL_temp_set")->setText(QStringLiteral(" 2\t6\u00B0"));
    p.unit.append({says(":SETT  2\t6\xC2\xB0", "<ERR 3>"), says("SETP?", "25.00")});
    p.click("temp_save");
    QCOMPARE(p.unit.problems(), QStringList());
    // The refusal replaces the line-break message; the tab shows as its sign.
    QCOMPARE(p.window->statusBar()->currentMessage(),
             StatusText::notAccepted("New Set Point", QStringLiteral(" 2\u24096\u00B0"), "<ERR 3>"));
}

void TestOperations::simulatedUnitFollowsSetPoint()
{
    SimulatedUnit unit;
    QVERIFY(unit.start());
    auto window = startPanel(QString::fromStdString(unit.devicePath()));
    QCOMPARE(labelText(window.get(), "laser_SN"), QStringLiteral("LD-40417"));
    QCOMPARE(labelText(window.get(), "laser_status"), Protocol::indicatorText(LaserIndicator::Off));
    QCOMPARE(labelText(window.get(), "VORL_set"), QStringLiteral("25.00"));

    const double before = labelText(window.get(), "VORL_temp").toDouble();
    widget<QLineEdit>(window.get(), "VORL_temp_set")->setText(QStringLiteral("40"));
    QTest::mouseClick(widget<QPushButton>(window.get(), "temp_save"), Qt::LeftButton);
    QCOMPARE(labelText(window.get(), "VORL_set"), QStringLiteral("40.00"));
    // The ticks that follow show the temperature moving toward the new set point.
    QTRY_VERIFY_WITH_TIMEOUT(labelText(window.get(), "VORL_temp").toDouble() > before + 2.0, 6000);
    QVERIFY(labelText(window.get(), "VORL_temp").toDouble() < 40.0);
}

VORL_TEST_MAIN(TestOperations)
#include "test_operations.moc"
