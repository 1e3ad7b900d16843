// Replies that come late or twice land only in the field whose read gave up, a refused set
// point is named, and a reply shows as text: no markup, no invisible control characters.
#include "link/serial_connection.h"
#include "support/scripted_panel.h"
#include "support/test_main.h"
#include "support/transcript.h"

#include <QStatusBar>

namespace {

/// Held back past the 2 s read timeout: a few tenths of a second, and a whole second.
constexpr int kLateMs = 2300;
constexpr int kSecondLateMs = 3000;

using Panel = ScriptedPanel;

/// The read-out's steps of a healthy unit, without the start-up command.
std::vector<Step> healthyReadOut()
{
    std::vector<Step> steps = healthyStartup();
    steps.pop_back();
    return steps;
}

/// The steps with the one for command replaced.
std::vector<Step> replaced(std::vector<Step> steps, const Step& step)
{
    for (Step& s : steps) {
        if (s.command == step.command)
            s = step;
    }
    return steps;
}

const QString kIndicatorOn
    = QStringLiteral("<html><head/><body><p><span style=\" color:#ff0000;\">LASER ON</span></p></body></html>");
const QString kIndicatorOff
    = QStringLiteral("<html><head/><body><p><span style=\" color:#ff0000;\">LASER OFF</span></p></body></html>");

} // namespace

Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(std::vector<Step>)

class TestStaleReplies : public QObject
{
    Q_OBJECT

private slots:
    void readOutTakesOnlyItsOwnReplies_data();
    void readOutTakesOnlyItsOwnReplies();
    void tickTakesOnlyItsOwnReplies_data();
    void tickTakesOnlyItsOwnReplies();
    void timedUnitKeepsEachValueUnderItsLabel_data();
    void timedUnitKeepsEachValueUnderItsLabel();
    void slowAcknowledgementAfterALostReplySwitchesOn();
    void laserSaveTakesOnlyItsOwnReplies_data();
    void laserSaveTakesOnlyItsOwnReplies();
    void setPointSaveTakesOnlyItsOwnReplies_data();
    void setPointSaveTakesOnlyItsOwnReplies();
    void setPointSaveLeavesNoStrayInput();
    void refusedSetPointIsNamed_data();
    void refusedSetPointIsNamed();
    void replyShowsAsText_data();
    void replyShowsAsText();
};

void TestStaleReplies::readOutTakesOnlyItsOwnReplies_data()
{
    QTest::addColumn<std::vector<Step>>("steps");
    QTest::addColumn<QStringList>("emptied"); // fields whose read gave up
    const std::vector<Step> healthy = healthyReadOut();
    // The late line comes in the next read beside that command's own reply: neither is shown.
    QTest::newRow("firmware a few tenths late")
        << replaced(healthy, late("FIRM?", "<FW 3.12>", kLateMs)) << QStringList{"VORL_firm", "laser_SN"};
    QTest::newRow("laser model a second late")
        << replaced(healthy, late("PLMD?", "<LDM-405>", kSecondLateMs)) << QStringList{"laser_model", "laser_firm"};
    QTest::newRow("set point answered twice")
        << replaced(healthy, saysRaw("SETP?", "25.00\r\n25.00\r\n")) << QStringList{};
    QTest::newRow("serial number answered twice")
        << replaced(healthy, saysRaw("PLID?", "<LD-40417>\r\n<LD-40417>\r\n")) << QStringList{};
}

void TestStaleReplies::readOutTakesOnlyItsOwnReplies()
{
    QFETCH(std::vector<Step>, steps);
    QFETCH(QStringList, emptied);
    Panel p;
    p.unit.append(steps);
    p.window->initializeValues();
    QCOMPARE(p.unit.problems(), QStringList());
    for (const auto& [name, value] : kHealthyReadOutShown)
        QCOMPARE(p.text(name), emptied.contains(QLatin1String(name)) ? QString() : value);
    QCOMPARE(p.text("laser_status"), kIndicatorOff);

    // And the ticks after it read right from the start.
    p.unit.append(tickSteps());
    emitTick(p.window.get());
    QCOMPARE(p.text("VORL_volt"), QStringLiteral("1.300"));
    QCOMPARE(p.text("body_temp"), QStringLiteral("27.60"));
    QCOMPARE(p.unit.problems(), QStringList());
}

void TestStaleReplies::tickTakesOnlyItsOwnReplies_data()
{
    QTest::addColumn<std::vector<Step>>("steps");
    QTest::addColumn<QStringList>("emptied");
    QTest::newRow("voltage late") << replaced(tickSteps(), late("VOLT?", "1.300", kLateMs))
                                  << QStringList{"VORL_volt", "VORL_curr"};
    QTest::newRow("current answered twice")
        << replaced(tickSteps(), saysRaw("CURR?", "0.600\r\n0.600\r\n")) << QStringList();
}

void TestStaleReplies::tickTakesOnlyItsOwnReplies()
{
    QFETCH(std::vector<Step>, steps);
    QFETCH(QStringList, emptied);
    Panel p;
    p.unit.append(steps);
    emitTick(p.window.get());
    QCOMPARE(p.unit.problems(), QStringList());
    const QList<QPair<const char*, QString>> readings = {{"VORL_volt", "1.300"},
                                                         {"VORL_curr", "0.600"},
                                                         {"VORL_temp", "24.50"},
                                                         {"laser_curr", "0.0"},
                                                         {"body_temp", "27.60"}};
    for (const auto& [name, value] : readings)
        QCOMPARE(p.text(name), emptied.contains(QLatin1String(name)) ? QString() : value);
}

namespace {

/// The tick's queries, each answered latencyMs after it with a reply that names it ("VOLT:1").
std::vector<Step> namedTick(int latencyMs, int round)
{
    std::vector<Step> steps;
    for (const std::string command : {"VOLT?", "CURR?", "TEMP?", "PLCR?", "PLBT?"})
        steps.push_back(timed(command, command.substr(0, 4) + ":" + std::to_string(round), latencyMs));
    return steps;
}

const char* const kTickFields[] = {"VORL_volt", "VORL_curr", "VORL_temp", "laser_curr", "body_temp"};

} // namespace

void TestStaleReplies::timedUnitKeepsEachValueUnderItsLabel_data()
{
    QTest::addColumn<std::vector<Step>>("firstTick");
    QTest::addColumn<int>("latencyMs");     // of the second tick's replies
    QTest::addColumn<QStringList>("shown"); // fields the first tick must fill; any other is its own or empty
    std::vector<Step> lost = namedTick(56, 1);
    lost[0] = silent("VOLT?");
    QTest::newRow("56 ms unit, a reply lost")
        << lost << 56 << QStringList{"VORL_curr", "VORL_temp", "laser_curr", "body_temp"};
    std::vector<Step> late5 = namedTick(5, 1);
    late5[2].delayMs = 2230;
    QTest::newRow("5 ms unit, a reply 2230 ms late")
        << late5 << 5 << QStringList{"VORL_volt", "VORL_curr", "body_temp"};
    std::vector<Step> late100 = namedTick(100, 1);
    late100[1].delayMs = 2250;
    QTest::newRow("100 ms unit, a reply 2250 ms late") << late100 << 100 << QStringList{"VORL_volt", "body_temp"};
    std::vector<Step> copy = namedTick(5, 1);
    copy[1].copyAfterMs = 30;
    QTest::newRow("5 ms unit, a reply sent twice") << copy << 5 << QStringList{"VORL_volt", "VORL_curr"};
}

void TestStaleReplies::timedUnitKeepsEachValueUnderItsLabel()
{
    QFETCH(std::vector<Step>, firstTick);
    QFETCH(int, latencyMs);
    QFETCH(QStringList, shown);
    Panel p;
    p.unit.append(firstTick);
    emitTick(p.window.get());
    for (int i = 0; i < 5; ++i) {
        const QString own = QString::fromStdString(firstTick[std::size_t(i)].reply.value_or(std::string()));
        const QString got = p.text(kTickFields[i]);
        QVERIFY2(got == own || (got.isEmpty() && !shown.contains(QLatin1String(kTickFields[i]))),
                 qPrintable(QStringLiteral("%1 shows \"%2\"").arg(QLatin1String(kTickFields[i]), got)));
    }
    // Once the unit has sent all it was to, the next tick reads every value right.
    int replies = int(healthyStartup().size());
    for (const Step& step : firstTick)
        replies += (step.reply ? 1 : 0) + (step.copyAfterMs >= 0 ? 1 : 0);
    QVERIFY(waitWithoutEvents([&] { return repliesSent(p.unit.server()) >= replies; }, 10000));
    const std::vector<Step> second = namedTick(latencyMs, 2);
    p.unit.append(second);
    emitTick(p.window.get());
    for (int i = 0; i < 5; ++i)
        QCOMPARE(p.text(kTickFields[i]), QString::fromStdString(*second[std::size_t(i)].reply));
    QCOMPARE(p.unit.problems(), QStringList());
}

void TestStaleReplies::slowAcknowledgementAfterALostReplySwitchesOn()
{
    // A unit 60 ms a reply, one of them lost: its acknowledgement of START is its own.
    Panel p;
    std::vector<Step> tick = namedTick(60, 1);
    tick[3] = silent("PLCR?");
    p.unit.append(tick);
    emitTick(p.window.get());
    p.unit.append({late(":PLON", "<ACK>", 60)});
    p.click("laser_on");
    QCOMPARE(p.text("laser_status"), kIndicatorOn);
    QCOMPARE(p.unit.problems(), QStringList());
}

void TestStaleReplies::laserSaveTakesOnlyItsOwnReplies_data()
{
    QTest::addColumn<QString>("power"); // typed; empty: read back from the unit
    QTest::addColumn<QString>("current");
    QTest::addColumn<std::vector<Step>>("steps");
    QTest::addColumn<QString>("powerShown");
    QTest::addColumn<QString>("currentShown");
    QTest::addColumn<QString>("message");
    // The unit answers ":PLOF" late, so its "<ACK>" comes in just before the answer to "PLDC?":
    // the power read back is left empty, never "<ACK>".
    QTest::newRow("switch-off answered late")
        << QString() << QString()
        << std::vector<Step>{late(":PLOF", "<ACK>", kLateMs), says("PLDC?", "4095"), says("PLSC?", "45.0"),
                             says(":PLSV", "<ACK>"), says(":PLON", "<ACK>")}
        << ""
        << "45.0"
        << "A late reply from the unit on COM7 left a field empty";
    QTest::newRow("power read back twice")
        << QString() << QString()
        << std::vector<Step>{says(":PLOF", "<ACK>"), saysRaw("PLDC?", "4095\r\n4095\r\n"), says("PLSC?", "45.0"),
                             says(":PLSV", "<ACK>"), says(":PLON", "<ACK>")}
        << "4095"
        << "45.0" << QString();
    // A doubled acknowledgement must not stand in for the refusal of the next value.
    QTest::newRow("power acknowledged twice")
        << "9000"
        << "150"
        << std::vector<Step>{says(":PLOF", "<ACK>"), saysRaw(":PLSD 9000", "<ACK>\r\n<ACK>\r\n"),
                             says(":PLDC 150", "<ERR 3>"), says(":PLSV", "<ACK>"), says(":PLON", "<ACK>")}
        << "9000"
        << "150"
        << "LD Current \"150\" was not accepted: <ERR 3>";
}

void TestStaleReplies::laserSaveTakesOnlyItsOwnReplies()
{
    QFETCH(QString, power);
    QFETCH(QString, current);
    QFETCH(std::vector<Step>, steps);
    QFETCH(QString, powerShown);
    QFETCH(QString, currentShown);
    QFETCH(QString, message);
    Panel p;
    p.field("laser_DAC_set")->setText(power);
    p.field("laser_curr_set")->setText(current);
    p.unit.append(steps);
    p.click("laser_save");
    QCOMPARE(p.unit.problems(), QStringList());
    QCOMPARE(p.field("laser_DAC_set")->text(), powerShown);
    QCOMPARE(p.field("laser_curr_set")->text(), currentShown);
    QCOMPARE(p.status(), message);
    QCOMPARE(p.text("laser_status"), kIndicatorOn);
}

void TestStaleReplies::setPointSaveTakesOnlyItsOwnReplies_data()
{
    QTest::addColumn<std::vector<Step>>("steps");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown"); // "Set Point"
    // Its read gave up, so the value counts as unanswered; the late "<ACK>" comes beside the
    // set point's answer, and neither is shown.
    QTest::newRow("set point acknowledged late")
        << std::vector<Step>{late(":SETT 26", "<ACK>", kLateMs), says("SETP?", "26.00")}
        << "New Set Point \"26\" was not accepted: no reply" << QString();
    QTest::newRow("set point acknowledged twice")
        << std::vector<Step>{saysRaw(":SETT 26", "<ACK>\r\n<ACK>\r\n"), says("SETP?", "26.00")} << QString() << "26.00";
}

void TestStaleReplies::setPointSaveTakesOnlyItsOwnReplies()
{
    QFETCH(std::vector<Step>, steps);
    QFETCH(QString, message);
    QFETCH(QString, shown);
    Panel p;
    p.field("VORL_temp_set")->setText(QStringLiteral("26"));
    p.unit.append(steps);
    p.click("temp_save");
    QCOMPARE(p.unit.problems(), QStringList());
    QCOMPARE(p.text("VORL_set"), shown);
    QCOMPARE(p.status(), message);
}

void TestStaleReplies::setPointSaveLeavesNoStrayInput()
{
    Panel p;
    p.field("VORL_temp_set")->setText(QStringLiteral("26"));
    // One write: the stray line is in the input by the time the answer has been read.
    p.unit.append({says(":SETT 26", "<ACK>"), saysRaw("SETP?", "26.00\r\n<ERR 9>\r\n")});
    p.click("temp_save");
    QCOMPARE(p.text("VORL_set"), QStringLiteral("26.00"));
    // Whatever the driver still held reaches Qt's buffer now; the save's last step dropped it.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(p.window->connection()->bufferedBytes(), qint64(0));
    QCOMPARE(p.unit.problems(), QStringList());
}

void TestStaleReplies::refusedSetPointIsNamed_data()
{
    QTest::addColumn<Step>("answer");
    QTest::addColumn<QString>("message");
    QTest::newRow("error line") << says(":SETT 99", "<ERR 3>")
                                << QStringLiteral("New Set Point \"99\" was not accepted: <ERR 3>");
    QTest::newRow("no reply") << silent(":SETT 99")
                              << QStringLiteral("New Set Point \"99\" was not accepted: no reply");
    QTest::newRow("control character in the error")
        << saysRaw(":SETT 99", std::string("<ERR\0 3>\r\n", 10))
        << QStringLiteral("New Set Point \"99\" was not accepted: <ERR\u2400 3>");
    // The unit's own reply format: anything but an error line takes the value.
    QTest::newRow("other reply") << says(":SETT 99", "OK") << QString();
}

void TestStaleReplies::refusedSetPointIsNamed()
{
    QFETCH(Step, answer);
    QFETCH(QString, message);
    Panel p;
    p.field("VORL_temp_set")->setText(QStringLiteral("99"));
    p.unit.append({answer, says("SETP?", "25.00")});
    p.click("temp_save");
    QCOMPARE(p.unit.problems(), QStringList());
    QCOMPARE(p.status(), message);
    QCOMPARE(p.text("VORL_set"), QStringLiteral("25.00"));

    // A refused laser value ranks the same: a later set-point refusal does not hide it, and
    // an accepted set point clears only its own message.
    p.field("laser_curr_set")->setText(QStringLiteral("150"));
    p.field("laser_DAC_set")->setText(QStringLiteral("1"));
    p.unit.append({says(":PLOF", "<ACK>"), says(":PLSD 1", "<ACK>"), says(":PLDC 150", "<ERR 3>"),
                   says(":PLSV", "<ACK>"), says(":PLON", "<ACK>")});
    p.click("laser_save");
    const QString laserRefusal = QStringLiteral("LD Current \"150\" was not accepted: <ERR 3>");
    QCOMPARE(p.status(), laserRefusal);
    p.field("VORL_temp_set")->setText(QStringLiteral("26"));
    p.unit.append({says(":SETT 26", "<ACK>"), says("SETP?", "26.00")});
    p.click("temp_save");
    QCOMPARE(p.status(), laserRefusal);
    QCOMPARE(p.unit.problems(), QStringList());
}

void TestStaleReplies::replyShowsAsText_data()
{
    QTest::addColumn<QByteArray>("reply"); // the reply to "VOLT?", without CR LF
    QTest::addColumn<QString>("shown");
    QTest::newRow("bold and colour") << QByteArray("<b>99</b><font color=red>X</font>")
                                     << QStringLiteral("<b>99</b><font color=red>X</font>");
    QTest::newRow("picture") << QByteArray("<img src=\"/usr/share/pixmaps/debian-logo.png\">")
                             << QStringLiteral("<img src=\"/usr/share/pixmaps/debian-logo.png\">");
    QTest::newRow("NUL inside") << QByteArray("12\0 34.5", 8) << QStringLiteral("12\u2400 34.5");
    QTest::newRow("escape sequence") << QByteArray("\x1b[31m1.3") << QStringLiteral("\u241b[31m1.3");
    QTest::newRow("CR and tab inside") << QByteArray("1\r2\t3") << QStringLiteral("1\u240d2\u24093");
    QTest::newRow("DEL") << QByteArray("1.3\x7f") << QStringLiteral("1.3\u2421");
    QTest::newRow("direction override") << QByteArray(
        "\xe2\x80\xae"
        "1.3") << QStringLiteral("\ufffd1.3");
    // Beyond the first 65536 code points a character is two UTF-16 units: judged, and kept or
    // replaced, as one.
    QTest::newRow("invisible tag beyond the BMP") << QByteArray(
        "\xf3\xa0\x80\x81"
        "1.3") << QStringLiteral("\ufffd1.3");
    QTest::newRow("emoji beyond the BMP") << QByteArray(
        "\xf0\x9f\x94\xa5"
        "1.3")
                                          << QStringLiteral(
                                                 "\U0001f525"
                                                 "1.3");
}

void TestStaleReplies::replyShowsAsText()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, shown);
    Panel p;
    p.unit.append(replaced(tickSteps(), saysRaw("VOLT?", reply.toStdString() + "\r\n")));
    emitTick(p.window.get());
    QCOMPARE(p.unit.problems(), QStringList());
    QCOMPARE(p.text("VORL_volt"), shown);
    // Every label that shows the unit's words takes them as plain text; the indicator's
    // texts are the program's own.
    for (const auto& field : kHealthyReadOutShown)
        QCOMPARE(widget<QLabel>(p.window.get(), field.first)->textFormat(), Qt::PlainText);
    for (const char* name : {"COM_port", "VORL_SN", "VORL_model"})
        QCOMPARE(widget<QLabel>(p.window.get(), name)->textFormat(), Qt::PlainText);
    QCOMPARE(widget<QLabel>(p.window.get(), "laser_status")->textFormat(), Qt::RichText);
}

VORL_TEST_MAIN(TestStaleReplies)
#include "test_stale_replies.moc"
