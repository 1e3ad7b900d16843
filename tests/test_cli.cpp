// vorl against scripted and simulated units: each command's wire and output, the exit
// statuses, port discovery, and record through a pulled and replugged unit.
#include "cli/exit_status.h"
#include "cli/metrics_file.h"
#include "cli/vorl_cli.h"
#include "link/fixed_port_catalogue.h"
#include "link/serial_connection.h"
#include "recording/csv.h"
#include "recording/recording_format.h"
#include "sim/simulated_unit.h"
#include "support/programs.h"
#include "support/test_main.h"
#include "support/transcript.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// Registers the step vector with Qt's meta-type system, so data-driven rows can carry a whole wire
// script as a column.
Q_DECLARE_METATYPE(std::vector<Step>)

namespace {

std::vector<Step> readout()
{
    // The twelve read-out queries in the order info must send them, since a Transcript accepts
    // them only in order; PLST? is left out, so each row can add it with the state word it tests.
    return {says("FIRM?", "<FW 3.12>"), says("PLID?", "<LD-40417>"), says("PLMD?", "<LDM-405>"),
            says("PLFM?", "1.08"),      says("PLOH?", "1287 h"),     says("PLTO?", "412 uses"),
            says("PLCR?", "0.0"),       says("PLBT?", "27.50"),      says("VOLT?", "1.200"),
            says("CURR?", "0.550"),     says("TEMP?", "24.10"),      says("SETP?", "25.00")};
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b)
{
    // a is taken by value, so the left operand is copied and extended: readout() + {PLST?} gives
    // thirteen steps.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

/// The read-out with a unit's control characters in three replies: a window-title sequence, a
/// CR that would overwrite the line, a screen clear.
std::vector<Step> hostileReadout()
{
    std::vector<Step> steps = readout();
    // Indexes 0, 1 and 10 are FIRM?, PLID? and TEMP? in readout()'s order.
    steps[0].reply = "<FW\x1b]0;owned\x07 3.12>";
    steps[1].reply = "<LD\r40417>";
    steps[10].reply = "24\x1b[2J.10";
    return steps;
}

// The info lines for the read-out. The replies to PLID? and PLMD? appear without their angle
// brackets, while FIRM?'s reply keeps them.
const QString kInfoText = QStringLiteral(
    "unit_firmware: <FW 3.12>\nlaser_serial: LD-40417\nlaser_model: LDM-405\nlaser_firmware: 1.08\n"
    "laser_time: 1287 h\nlaser_uses: 412 uses\nld_current: 0.0\nbody_temperature: 27.50\n"
    "tec_voltage: 1.200\ntec_current: 0.550\ntec_temperature: 24.10\nset_point: 25.00\n");

// One row's six queries, in the order read and record send them; unlike tickSteps() it ends with
// SETP? and has a non-zero LD current of 45.0.
const std::vector<Step> kTick = {says("VOLT?", "1.200"), says("CURR?", "0.550"), says("TEMP?", "24.10"),
                                 says("PLCR?", "45.0"),  says("PLBT?", "28.70"), says("SETP?", "25.00")};

/// Lines of a file, waiting until pred holds for them.
template <typename Pred> QStringList waitForLines(const QString& path, Pred pred, int timeoutMs = 20000)
{
    // The whole file is read again every 20 ms, and a file that cannot be opened keeps the
    // previous lines. Once the deadline passes, the lines are returned as they are, so each caller
    // checks its condition again.
    QDeadlineTimer deadline(timeoutMs);
    QStringList lines;
    for (;;) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        if (pred(lines) || deadline.hasExpired())
            return lines;
        QThread::msleep(20);
    }
}

// Header and "#" lines never start with "20", so only rows count; a row cut short after its first
// two characters counts too.
int dataRows(const QStringList& lines)
{
    int rows = 0;
    for (const QString& line : lines)
        rows += line.startsWith(QLatin1String("20")) ? 1 : 0; // a row starts with its date
    return rows;
}

/// Points link at target, replacing what was there in one step, as udev does.
bool relink(const QString& link, const QString& target)
{
    const QString temporary = link + QStringLiteral(".new");
    // The side name is removed first, because QFile::link fails when the new name already exists.
    QFile::remove(temporary);
    // rename() replaces the symbolic link itself, not the file it leads to.
    return QFile::link(target, temporary)
           && ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(link).constData()) == 0;
}

/// The identity's six queries, answered as a healthy unit does.
std::vector<Step> identitySteps()
{
    return {says("FIRM?", "<FW 3.12>"), says("PLID?", "<LD-40417>"), says("PLMD?", "<LDM-405>"),
            says("PLFM?", "1.08"),      says("PLOH?", "1287 h"),     says("PLTO?", "412 uses")};
}

QString readAll(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file reads as an empty string, which has no rows.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

/// How often the unit was sent command.
int sent(PtyServer& server, const std::string& command)
{
    int n = 0;
    // Commands are compared whole, so "FIRM?" counts only the commands equal to it.
    for (const std::string& c : server.commands())
        n += c == command ? 1 : 0;
    return n;
}

} // namespace

// Each slot runs vorl either as the built program through runVorl, or in this process through
// Cli::runVorl with a FixedPortCatalogue in place of the machine's ports; each *_data slot feeds
// its namesake row by row.
class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void commands_data();
    void commands();
    void usage_data();
    void usage();
    void portThatCannotBeOpened();
    void discovery_data();
    void discovery();
    void shippedDiscoveryFindsNoRealUnit();
    void recordRowsAndAwkwardReply();
    void recordThroughUnplugAndReplug();
    void recordOutputThatExists_data();
    void recordStopsAtItsLimit_data();
    void recordStopsAtItsLimit();
    void recordMarksACutReply();
    void recordKeepsEachValueUnderItsColumn_data();
    void recordKeepsEachValueUnderItsColumn();
    void recordOnAFullDisk_data();
    void recordOnAFullDisk();
    void recordOutputThatExists();
    void recordEndsOnSignal_data();
    void recordEndsOnSignal();
    void recordStatusLineOnlyOnTerminal();
    void recordAfterReconnect_data();
    void recordAfterReconnect();
    void usbSerial_data();
    void usbSerial();
    void usbSerialFollowsTheAdapter();
    void recordRefusesAFileInUse_data();
    void recordRefusesAFileInUse();
    void metricsText_data();
    void metricsText();
    void recordMetrics_data();
    void recordMetrics();
    void metricsFileNeverHalfWritten();
    void recordRefusesUnfitOutput_data();
    void recordRefusesUnfitOutput();
    void recordForceLeavesAFileInUse();
    void metricsOnAFullDisk();
    void recordRefusesAnotherUsersLink_data();
    void recordRefusesAnotherUsersLink();
    void recordRefusesOneFileForBoth_data();
    void recordRefusesOneFileForBoth();
    void recordRowsOnATerminal();
};

void TestCli::initTestCase()
{
    // Every test here that runs the binary needs it, so without it the whole class is skipped
    // rather than failed.
    if (!QFile::exists(binary("vorl")))
        QSKIP("VORL_BIN_DIR does not hold vorl (run through ctest)");
}

void TestCli::commands_data()
{
    // Each row gives vorl's arguments, the exact wire script the unit expects, the exit status,
    // and what each stream must hold.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<std::vector<Step>>("wire");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");   // a part of standard error; empty: nothing at all
    QTest::addColumn<bool>("portLast"); // --port after the command, not before it

    // info sends the twelve read-out queries, then PLST?; the state word APC is printed as sent,
    // and the laser line reads on.
    QTest::newRow("info") << QStringList{QStringLiteral("info")} << readout() + std::vector<Step>{says("PLST?", "APC")}
                          << 0 << kInfoText + QStringLiteral("laser_state: APC\nlaser: on\n") << QString() << false;
    // The state word is compared exactly as sent: "apc" is printed as it is, and the laser line
    // reads error.
    QTest::newRow("info, unknown state word")
        << QStringList{QStringLiteral("info")} << readout() + std::vector<Step>{says("PLST?", "apc")} << 0
        << kInfoText + QStringLiteral("laser_state: apc\nlaser: error\n") << QString() << false;
    // The expected JSON is compared as a parsed object, so the line breaks and spaces in the raw
    // string do not matter.
    QTest::newRow("info --json")
        << QStringList{QStringLiteral("info"), QStringLiteral("--json")}
        << readout() + std::vector<Step>{says("PLST?", "OFF")} << 0
        << QStringLiteral(R"({"unit_firmware":"<FW 3.12>","laser_serial":"LD-40417","laser_model":"LDM-405",
                                    "laser_firmware":"1.08","laser_time":"1287 h","laser_uses":"412 uses","ld_current":"0.0",
                                    "body_temperature":"27.50","tec_voltage":"1.200","tec_current":"0.550","tec_temperature":"24.10",
                                    "set_point":"25.00","laser_state":"OFF","laser":"off"})")
        << QString() << false;
    // An unanswered first query ends the run with status 4; the script holds only FIRM?, so any
    // further query would be a problem.
    QTest::newRow("info, silent unit stops at once")
        << QStringList{QStringLiteral("info")} << std::vector<Step>{silent("FIRM?")} << 4 << QString()
        << QStringLiteral("vorl: no reply from the unit on") << false;
    // The <ERR 1> reply to PLID? stops info with status 3, and the message names both the query
    // and the reply; the script ends there, so nothing may follow.
    QTest::newRow("info, refused query") << QStringList{QStringLiteral("info")}
                                         << std::vector<Step>{says("FIRM?", "1"), says("PLID?", "<ERR 1>")} << 3
                                         << QString() << QStringLiteral("vorl: the unit refused \"PLID?\": <ERR 1>")
                                         << false;
    // saysRaw sends "FW 3" without CR LF, so the reply never ends; status 4 is expected, with
    // "incomplete reply" in the message.
    QTest::newRow("info, reply without its line end")
        << QStringList{QStringLiteral("info")} << std::vector<Step>{saysRaw("FIRM?", "FW 3")} << 4 << QString()
        << QStringLiteral("incomplete reply") << false;
    // read sends kTick's six queries and prints one "name: value" line for each, in that order.
    QTest::newRow("read") << QStringList{QStringLiteral("read")} << kTick << 0
                          << QStringLiteral(
                                 "tec_voltage: 1.200\ntec_current: 0.550\ntec_temperature: 24.10\n"
                                 "ld_current: 45.0\nbody_temperature: 28.70\nset_point: 25.00\n")
                          << QString() << false;
    // The copy of the first reply comes in the second's window, before it: neither is taken.
    QTest::newRow("read, a reply sent twice")
        << QStringList{QStringLiteral("read")}
        << std::vector<Step>{twice("VOLT?", "1.200", 0, 10), timed("CURR?", "0.550", 30)} << 4 << QString()
        << QStringLiteral("vorl: the unit on ") << false;
    // portLast puts --port after "read --json", so the option must be taken after the command as
    // well as before it.
    QTest::newRow("read --json, --port after the command")
        << QStringList{QStringLiteral("read"), QStringLiteral("--json")} << kTick << 0
        << QStringLiteral(R"({"tec_voltage":"1.200","tec_current":"0.550","tec_temperature":"24.10",
                                                              "ld_current":"45.0","body_temperature":"28.70","set_point":"25.00"})")
        << QString() << true;
    // An <ACK> to :PLON prints the laser's new state and exits 0.
    QTest::newRow("laser on") << QStringList{QStringLiteral("laser"), QStringLiteral("on")}
                              << std::vector<Step>{says(":PLON", "<ACK>")} << 0 << QStringLiteral("laser: on\n")
                              << QString() << false;
    // <ERR 2> to :PLOF still exits 0 and prints off; the row's name takes this refusal as the
    // laser already being off.
    QTest::newRow("laser off, already off")
        << QStringList{QStringLiteral("laser"), QStringLiteral("off")} << std::vector<Step>{says(":PLOF", "<ERR 2>")}
        << 0 << QStringLiteral("laser: off\n") << QString() << false;
    QTest::newRow("laser on, refused") << QStringList{QStringLiteral("laser"), QStringLiteral("on")}
                                       << std::vector<Step>{says(":PLON", "<ERR 5>")} << 3 << QString()
                                       << QStringLiteral("vorl: the unit refused \":PLON\": <ERR 5>") << false;
    // A trailing space after <ACK> already counts as not acknowledged, with status 3, so the
    // acknowledgement is compared exactly.
    QTest::newRow("laser on, not acknowledged")
        << QStringList{QStringLiteral("laser"), QStringLiteral("on")} << std::vector<Step>{says(":PLON", "<ACK> ")} << 3
        << QString() << QStringLiteral("did not acknowledge") << false;
    // Silence to a command, not only to a query, gives status 4.
    QTest::newRow("laser off, silent") << QStringList{QStringLiteral("laser"), QStringLiteral("off")}
                                       << std::vector<Step>{silent(":PLOF")} << 4 << QString()
                                       << QStringLiteral("no reply") << false;
    // set-point sends :SETT with the value, then reads SETP? back and prints the reading, 30.00,
    // not the 30 that was typed.
    QTest::newRow("set-point") << QStringList{QStringLiteral("set-point"), QStringLiteral("30")}
                               << std::vector<Step>{says(":SETT 30", "<ACK>"), says("SETP?", "30.00")} << 0
                               << QStringLiteral("set_point: 30.00\n") << QString() << false;
    // The -- lets " -5 " through as a value; it is sent with its spaces, so two spaces follow
    // :SETT.
    QTest::newRow("set-point sent as typed")
        << QStringList{QStringLiteral("set-point"), QStringLiteral("--"), QStringLiteral(" -5 ")}
        << std::vector<Step>{says(":SETT  -5 ", "<ERR 3>")} << 3 << QString()
        << QStringLiteral("vorl: the unit refused \":SETT  -5 \": <ERR 3>") << false;
    // A silent read-back after an acknowledged :SETT still fails with status 4, and the message
    // names SETP?.
    QTest::newRow("set-point, read back silent") << QStringList{QStringLiteral("set-point"), QStringLiteral("30")}
                                                 << std::vector<Step>{says(":SETT 30", "<ACK>"), silent("SETP?")} << 4
                                                 << QString() << QStringLiteral("to \"SETP?\"") << false;
    // With nothing given, the laser goes off, the printed power comes from the PLDC? reply and the
    // current from PLSC?, :PLSV is sent, and the laser goes on again.
    QTest::newRow("laser-settings, nothing given")
        << QStringList{QStringLiteral("laser-settings")}
        << std::vector<Step>{says(":PLOF", "<ACK>"), says("PLDC?", "4095"), says("PLSC?", "45.0"),
                             says(":PLSV", "<ACK>"), says(":PLON", "<ACK>")}
        << 0 << QStringLiteral("power: 4095\ncurrent: 45.0\nlaser: on\n") << QString() << false;
    // With both values given, nothing is read back, the <ERR 2> to :PLOF does not stop the
    // sequence, and the power's command is sent before the current's, although --current was typed
    // first.
    QTest::newRow("laser-settings, both given")
        << QStringList{QStringLiteral("laser-settings"), QStringLiteral("--current"), QStringLiteral("50"),
                       QStringLiteral("--power"), QStringLiteral("100")}
        << std::vector<Step>{says(":PLOF", "<ERR 2>"), says(":PLSD 100", "<ACK>"), says(":PLDC 50", "<ACK>"),
                             says(":PLSV", "<ACK>"), says(":PLON", "<ACK>")}
        << 0 << QStringLiteral("power: 100\ncurrent: 50\nlaser: on\n") << QString() << false;
    // A refused value does not stop the sequence: the laser still ends on.
    QTest::newRow("laser-settings, current refused")
        << QStringList{QStringLiteral("laser-settings"), QStringLiteral("--current"), QStringLiteral("500")}
        << std::vector<Step>{says(":PLOF", "<ACK>"), says("PLDC?", "4095"), says(":PLDC 500", "<ERR 3>"),
                             says(":PLSV", "<ACK>"), says(":PLON", "<ACK>")}
        << 3 << QStringLiteral("power: 4095\ncurrent: 500\nlaser: on\n")
        << QStringLiteral("vorl: the unit refused \":PLDC 500\": <ERR 3>") << false;
    // Silence mid-sequence stops everything: neither :PLSV nor :PLON is scripted, so sending
    // either would be a problem.
    QTest::newRow("laser-settings, unit goes silent")
        << QStringList{QStringLiteral("laser-settings"), QStringLiteral("--power"), QStringLiteral("1")}
        << std::vector<Step>{says(":PLOF", "<ACK>"), says("PLSC?", "45.0"), silent(":PLSD 1")} << 4 << QString()
        << QStringLiteral("to \":PLSD 1\"") << false;
    // A line break in the value is refused with status 2 before the port is used; the empty script
    // makes any command a problem.
    QTest::newRow("set-point with a line break")
        << QStringList{QStringLiteral("set-point"), QStringLiteral("30\n:PLON")} << std::vector<Step>{} << 2
        << QString() << QStringLiteral("vorl: the set point holds a line break; nothing was sent") << false;
    // A lone CR counts as a line break too.
    QTest::newRow("laser-settings with a CR")
        << QStringList{QStringLiteral("laser-settings"), QStringLiteral("--current"), QStringLiteral("5\r")}
        << std::vector<Step>{} << 2 << QString()
        << QStringLiteral("vorl: the LD current holds a line break; nothing was sent") << false;
    // Shown as the panel shows them; JSON escapes them as JSON does.
    QTest::newRow("info, control characters")
        << QStringList{QStringLiteral("info")} << hostileReadout() + std::vector<Step>{says("PLST?", "OFF")} << 0
        << QString(kInfoText)
                   .replace(QStringLiteral("<FW 3.12>"), QStringLiteral("<FW\u241B]0;owned\u2407 3.12>"))
                   .replace(QStringLiteral("LD-40417"), QStringLiteral("LD\u240D40417"))
                   .replace(QStringLiteral("24.10"), QStringLiteral("24\u241B[2J.10"))
               + QStringLiteral("laser_state: OFF\nlaser: off\n")
        << QString() << false;
    QTest::newRow("info --json, control characters")
        << QStringList{QStringLiteral("info"), QStringLiteral("--json")}
        << hostileReadout() + std::vector<Step>{says("PLST?", "OFF")} << 0
        << QStringLiteral(
               R"({"unit_firmware":"<FW\u001b]0;owned\u0007 3.12>","laser_serial":"LD\r40417","laser_model":"LDM-405",
                           "laser_firmware":"1.08","laser_time":"1287 h","laser_uses":"412 uses","ld_current":"0.0",
                           "body_temperature":"27.50","tec_voltage":"1.200","tec_current":"0.550","tec_temperature":"24\u001b[2J.10",
                           "set_point":"25.00","laser_state":"OFF","laser":"off"})")
        << QString() << false;
    // Index 2 of kTick is TEMP?; its 5000-byte reply is longer than kMaxReplyBytes.
    std::vector<Step> longTick = kTick;
    longTick[2].reply = std::string(5000, '7');
    // The expected cell: the first kMaxReplyBytes characters of the reply, then the cut marker.
    const QString cutValue
        = QString(SerialConnection::kMaxReplyBytes, QLatin1Char('7')) + QStringLiteral("…[cut at 4096 bytes]");
    QTest::newRow("read, a reply over the limit")
        << QStringList{QStringLiteral("read")} << longTick << 0
        << QStringLiteral(
               "tec_voltage: 1.200\ntec_current: 0.550\ntec_temperature: %1\n"
               "ld_current: 45.0\nbody_temperature: 28.70\nset_point: 25.00\n")
               .arg(cutValue)
        << QString() << false;
    QTest::newRow("read --json, a reply over the limit")
        << QStringList{QStringLiteral("read"), QStringLiteral("--json")} << longTick << 0
        << QStringLiteral(R"({"tec_voltage":"1.200","tec_current":"0.550","tec_temperature":"%1",
                             "ld_current":"45.0","body_temperature":"28.70","set_point":"25.00"})")
               .arg(cutValue)
        << QString() << false;
    // The unacknowledged reply is quoted in the error message with its ESC and CR shown as visible
    // symbols.
    QTest::newRow("laser on, a reply with control characters quoted")
        << QStringList{QStringLiteral("laser"), QStringLiteral("on")}
        << std::vector<Step>{says(":PLON", "N\x1b[31mAK\rok")} << 3 << QString()
        << QStringLiteral("vorl: the unit did not acknowledge \":PLON\": N\u241B[31mAK\u240Dok") << false;
}

void TestCli::commands()
{
    QFETCH(QStringList, args);
    QFETCH(std::vector<Step>, wire);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(bool, portLast);

    // Made here, so a unit that cannot start fails the row before vorl runs.
    Transcript unit(wire);
    const QStringList port = {QStringLiteral("--port"), unit.devicePath()};
    // --port goes before the command unless the row asks for it after.
    const QStringList full = portLast ? args + port : port + args;
    const Result result = runVorl(full);
    QCOMPARE(result.status, status);
    // Whatever the unit sends, no control character but the line ends reaches the terminal.
    for (const QString& text : {result.out, result.err}) {
        // Only LF and characters from 0x20 upwards, except DEL, may appear; CR, TAB, ESC and NUL
        // all fail, while symbols such as U+241B pass.
        for (const QChar c : text)
            QVERIFY2(c == QLatin1Char('\n') || (c.unicode() >= 0x20 && c.unicode() != 0x7F),
                     qPrintable(QString::number(c.unicode(), 16)));
    }
    // Rows whose expected output starts with { are compared as JSON objects, so spacing and key
    // order may differ.
    if (out.startsWith(QLatin1Char('{'))) {
        QJsonParseError error;
        const QJsonDocument got = QJsonDocument::fromJson(result.out.toUtf8(), &error);
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(result.out));
        QCOMPARE(got.object(), QJsonDocument::fromJson(out.toUtf8()).object());
    } else {
        QCOMPARE(result.out, out);
    }
    if (err.isEmpty()) {
        // An empty expected err means standard error must be empty, not just free of some phrase.
        QCOMPARE(result.err, QString());
    } else {
        QVERIFY2(result.err.contains(err), qPrintable(result.err));
        // One line, starting "vorl:".
        QVERIFY2(result.err.startsWith(QLatin1String("vorl: ")) && result.err.count(QLatin1Char('\n')) == 1,
                 qPrintable(result.err));
    }
    // Unexpected commands or unused steps fail the row even when the output matched.
    QVERIFY2(unit.problems().isEmpty(), qPrintable(unit.problems().join(QStringLiteral("; "))));
}

void TestCli::usage_data()
{
    // Each row gives a part of the expected text, not the whole, so contains() is used; a part
    // that ends in a line end pins the whole line.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out"); // a part of standard output
    QTest::addColumn<QString>("err"); // a part of standard error

    QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << 0
                            << QStringLiteral("Usage: vorl [--port PORT] COMMAND") << QString();
    QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << 0 << QStringLiteral("vorl 0.0.0")
                               << QString();
    QTest::newRow("laser-settings --help says when the laser stays off")
        << QStringList{QStringLiteral("laser-settings"), QStringLiteral("--help")} << 0
        << QStringLiteral("answering or the link is lost, nothing more is sent: the laser may then stay OFF.")
        << QString();
    QTest::newRow("record --help")
        << QStringList{QStringLiteral("record"), QStringLiteral("--help")} << 0
        << QStringLiteral("record [--interval S] [--duration S | --count N] [--output FILE [--append | --force]]")
        << QString();
    // With no command at all: status 2 and one error line; no particular standard output is
    // required.
    QTest::newRow("no command") << QStringList{} << 2 << QString() << QStringLiteral("vorl: no command given");
    QTest::newRow("unknown command") << QStringList{QStringLiteral("frobnicate")} << 2 << QString()
                                     << QStringLiteral("unknown command \"frobnicate\"");
    QTest::newRow("unknown option") << QStringList{QStringLiteral("info"), QStringLiteral("--colour")} << 2 << QString()
                                    << QStringLiteral("colour");
    QTest::newRow("laser sideways") << QStringList{QStringLiteral("laser"), QStringLiteral("sideways")} << 2
                                    << QString() << QStringLiteral("on or off");
    QTest::newRow("set-point without a value")
        << QStringList{QStringLiteral("set-point")} << 2 << QString() << QStringLiteral("a value is missing");
    QTest::newRow("read with an argument") << QStringList{QStringLiteral("read"), QStringLiteral("now")} << 2
                                           << QString() << QStringLiteral("unexpected \"now\"");
    QTest::newRow("record --count and --duration")
        << QStringList{QStringLiteral("record"), QStringLiteral("--count"), QStringLiteral("3"),
                       QStringLiteral("--duration"), QStringLiteral("3")}
        << 2 << QString() << QStringLiteral("exclude each other");
    // An --interval of 0 is below the lower bound; the next rows show the message with both
    // bounds, 0.1 and 86400 seconds.
    QTest::newRow("record --interval 0") << QStringList{QStringLiteral("record"), QStringLiteral("--interval"),
                                                        QStringLiteral("0")}
                                         << 2 << QString() << QStringLiteral("--interval needs seconds");
    QTest::newRow("record --interval over a day")
        << QStringList{QStringLiteral("record"), QStringLiteral("--interval"), QStringLiteral("86401")} << 2
        << QString() << QStringLiteral("--interval needs seconds, at least 0.1 and at most 86400");
    QTest::newRow("record --interval 3e6")
        << QStringList{QStringLiteral("record"), QStringLiteral("--interval"), QStringLiteral("3e6")} << 2 << QString()
        << QStringLiteral("--interval needs seconds");
    QTest::newRow("record --duration 1e16")
        << QStringList{QStringLiteral("record"), QStringLiteral("--duration"), QStringLiteral("1e16")} << 2 << QString()
        << QStringLiteral("--duration needs a positive number of seconds, at most");
    // 315576001 is one second over the duration bound the message names.
    QTest::newRow("record --duration over 10 years")
        << QStringList{QStringLiteral("record"), QStringLiteral("--duration"), QStringLiteral("315576001")} << 2
        << QString() << QStringLiteral("at most 315576000 (10 years)");
    QTest::newRow("record --append without --output")
        << QStringList{QStringLiteral("record"), QStringLiteral("--append")} << 2 << QString()
        << QStringLiteral("--append needs --output");
    // The parser's message is turned into one sentence that points to --help; the row checks the
    // whole line, line end included.
    QTest::newRow("--port without a value, one sentence")
        << QStringList{QStringLiteral("info"), QStringLiteral("--port")} << 2 << QString()
        << QStringLiteral("vorl: info: Missing value after '--port'; see vorl --help\n");
    // A value starting with a minus is refused, and the message shows the -- form to use instead.
    QTest::newRow("set-point -5")
        << QStringList{QStringLiteral("set-point"), QStringLiteral("-5")} << 2 << QString()
        << QStringLiteral("set-point: put -- before a value that starts with a minus sign: vorl set-point -- -5;");
    QTest::newRow("record --count x") << QStringList{QStringLiteral("record"), QStringLiteral("--count"),
                                                     QStringLiteral("x")}
                                      << 2 << QString() << QStringLiteral("--count needs");
}

void TestCli::usage()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    // A port nobody serves: none of these may get as far as opening it.
    const Result result
        = runVorl(QStringList{QStringLiteral("--port"), QStringLiteral("/nonexistent/vorl-test")} + args);
    QCOMPARE(result.status, status);
    QVERIFY2(result.out.contains(out), qPrintable(result.out));
    if (err.isEmpty()) {
        QCOMPARE(result.err, QString());
    } else {
        QVERIFY2(result.err.contains(err), qPrintable(result.err));
        // Each error is one line starting with "vorl: ", as in commands().
        QVERIFY2(result.err.startsWith(QLatin1String("vorl: ")) && result.err.count(QLatin1Char('\n')) == 1,
                 qPrintable(result.err));
    }
}

void TestCli::portThatCannotBeOpened()
{
    // A path that cannot exist: opening it fails, the run ends with status 1, and nothing reaches
    // standard output.
    const Result result
        = runVorl({QStringLiteral("--port"), QStringLiteral("/nonexistent/vorl-test"), QStringLiteral("info")});
    QCOMPARE(result.status, 1);
    // The message begins with the port as it was given.
    QVERIFY2(result.err.startsWith(QLatin1String("vorl: Cannot open /nonexistent/vorl-test")), qPrintable(result.err));
    QCOMPARE(result.err.count(QLatin1Char('\n')), 1);
    QCOMPARE(result.out, QString());
}

void TestCli::discovery_data()
{
    QTest::addColumn<QStringList>("descriptions"); // one port each, a scripted unit behind it
    QTest::addColumn<int>("served");               // the port that is sent the read-out; -1: none
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("err");

    // The first description, "n/a", is not taken as a unit; the second, in the "USB Serial Port
    // (NAME)" form, is the only candidate and is sent the read-out.
    QTest::newRow("one candidate") << QStringList{QStringLiteral("n/a"), QStringLiteral("USB Serial Port (COM4)")} << 1
                                   << 0 << QString();
    // Neither description is taken as a candidate, so nothing is found and the status is 1.
    QTest::newRow("none") << QStringList{QStringLiteral("n/a"), QStringLiteral("usb serial port")} << -1 << 1
                          << QStringLiteral("vorl: No VORL found");
    // With two candidates vorl chooses neither and names both; their empty scripts make any
    // command sent to either a problem.
    QTest::newRow("several") << QStringList{QStringLiteral("USB Serial Port (COM3)"),
                                            QStringLiteral("USB Serial Port (COM4)")}
                             << -1 << 1
                             << QStringLiteral("vorl: several possible units (COM3, COM4); choose one with --port");
}

void TestCli::discovery()
{
    QFETCH(QStringList, descriptions);
    QFETCH(int, served);
    QFETCH(int, status);
    QFETCH(QString, err);

    // A Transcript holds a mutex and so cannot be moved; each one is kept behind a unique_ptr
    // while the vector grows.
    std::vector<std::unique_ptr<Transcript>> units;
    QList<PortEntry> entries;
    for (int i = 0; i < descriptions.size(); ++i) {
        units.push_back(std::make_unique<Transcript>(i == served ? readout() + std::vector<Step>{says("PLST?", "OFF")}
                                                                 : std::vector<Step>{}));
        // Ports are named COM3, COM4 and so on, in order, each with its own unit's pseudo-terminal
        // as the device.
        entries.append({QStringLiteral("COM%1").arg(3 + i), descriptions.at(i), units.back()->devicePath()});
    }
    const FixedPortCatalogue catalogue(entries);
    QString out;
    QString errText;
    QTextStream outStream(&out);
    QTextStream errStream(&errText);
    // Cli::runVorl runs in this process with the catalogue in place of the machine's ports,
    // writing into the two strings.
    QCOMPARE(Cli::runVorl({QStringLiteral("vorl"), QStringLiteral("info")}, catalogue, {outStream, errStream}), status);
    if (err.isEmpty()) {
        QCOMPARE(errText, QString());
        // Only the first info line is checked here; the full text was checked in commands().
        QVERIFY(out.startsWith(QLatin1String("unit_firmware: <FW 3.12>\n")));
    } else {
        QVERIFY2(errText.startsWith(err), qPrintable(errText));
        QCOMPARE(out, QString());
    }
    for (const auto& unit : units)
        QVERIFY2(unit->problems().isEmpty(), qPrintable(unit->problems().join(QStringLiteral("; "))));
}

void TestCli::shippedDiscoveryFindsNoRealUnit()
{
    // The built vorl lists the machine's own ports, probing each: it runs where it sees none.
    if (qEnvironmentVariableIsEmpty("VORL_WITHOUT_PORTS"))
        QSKIP("VORL_WITHOUT_PORTS is not set (run through ctest)");
    QProcess vorl;
    // The program named by VORL_WITHOUT_PORTS is run with vorl and its arguments after it.
    vorl.start(qEnvironmentVariable("VORL_WITHOUT_PORTS"), {binary("vorl"), QStringLiteral("info")});
    QVERIFY(vorl.waitForFinished(30000));
    const QString err = QString::fromUtf8(vorl.readAllStandardError());
    // An exit code of 77 skips the test, with the run's standard error as the reason.
    if (vorl.exitCode() == 77)
        QSKIP(qPrintable(err.trimmed()));
    // Otherwise vorl must find no unit: status 1 and the "No VORL found" message.
    QCOMPARE(vorl.exitCode(), 1);
    QVERIFY2(err.startsWith(QLatin1String("vorl: No VORL found")), qPrintable(err));
}

void TestCli::recordRowsAndAwkwardReply()
{
    // A reply with a comma and quotes goes into one quoted field; a silent one is an empty field.
    const std::vector<Step> identity
        = {says("FIRM?", "FW 3, \"beta\""), says("PLID?", "<LD-40417>"), says("PLMD?", "<LDM-405>"),
           says("PLFM?", "1.08"),           says("PLOH?", "1287 h"),     says("PLTO?", "412 uses")};
    // PLBT? is silent, so its cell stays empty; the reply to SETP? keeps its angle brackets in the
    // row.
    const std::vector<Step> awkward
        = {says("VOLT?", "1,200"), says("CURR?", "say \"0.5\""), says("TEMP?", "24.10"), says("PLCR?", "45.0"),
           silent("PLBT?"),        says("SETP?", "<25.00>")};
    // Two rows, the awkward one and a plain kTick, with --count 2, so vorl asks for nothing more.
    Transcript unit(identity + awkward + kTick);
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("run.csv"));
    const Result result = runVorl({QStringLiteral("--port"), unit.devicePath(), QStringLiteral("record"),
                                   QStringLiteral("--count"), QStringLiteral("2"), QStringLiteral("--interval"),
                                   QStringLiteral("0.1"), QStringLiteral("--output"), file});
    QCOMPARE(result.status, 0);
    QCOMPARE(result.out, QString());
    QCOMPARE(result.err, QString()); // not a terminal: no status line
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    QVERIFY(text.endsWith(QLatin1Char('\n')));
    QStringList lines = text.split(QLatin1Char('\n'));
    // The file ends in a line end, so the split leaves an empty last element, which is dropped
    // here.
    lines.removeLast();
    // The first nine lines are "#" lines: vorl record, the port, six identity lines, and the start
    // time.
    const QStringList comments = lines.mid(0, 9);
    // The port line shows the path given to --port, and FIRM?'s reply keeps its comma and quotes
    // in a "#" line, unquoted.
    QCOMPARE(comments.mid(1, 7),
             (QStringList{QStringLiteral("# port: ") + unit.devicePath(),
                          QStringLiteral("# unit_firmware: FW 3, \"beta\""), QStringLiteral("# laser_serial: LD-40417"),
                          QStringLiteral("# laser_model: LDM-405"), QStringLiteral("# laser_firmware: 1.08"),
                          QStringLiteral("# laser_time: 1287 h"), QStringLiteral("# laser_uses: 412 uses")}));
    QVERIFY2(comments.at(0).startsWith(QLatin1String("# vorl record ")), qPrintable(comments.at(0)));
    // Local time with milliseconds and a ±hh:mm offset from UTC.
    const QRegularExpression iso(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$)"));
    QVERIFY2(comments.at(8).startsWith(QLatin1String("# started: ")) && iso.match(comments.at(8).mid(11)).hasMatch(),
             qPrintable(comments.at(8)));
    // The header: time, elapsed_s, then one column per row query, in the order the queries are
    // sent.
    QCOMPARE(
        lines.at(9),
        QStringLiteral("time,elapsed_s,tec_voltage,tec_current,tec_temperature,ld_current,body_temperature,set_point"));
    // The time and elapsed seconds vary; the rest is exact.
    const QString first = lines.at(10);
    // Fields holding a comma or quotes are quoted, with inner quotes doubled; the empty field is
    // PLBT?'s silence.
    QVERIFY2(first.endsWith(QLatin1String(",\"1,200\",\"say \"\"0.5\"\"\",24.10,45.0,,<25.00>")), qPrintable(first));
    QStringList fields;
    QString error;
    // Csv::split undoes the quoting, so the fields can be compared with the replies as they were
    // sent.
    QVERIFY(Csv::split(first, &fields, &error));
    QCOMPARE(fields.size(), 8);
    QVERIFY2(iso.match(fields.at(0)).hasMatch(), qPrintable(fields.at(0)));
    QCOMPARE(fields.mid(2),
             (QStringList{QStringLiteral("1,200"), QStringLiteral("say \"0.5\""), QStringLiteral("24.10"),
                          QStringLiteral("45.0"), QString(), QStringLiteral("<25.00>")}));
    QVERIFY(Csv::split(lines.at(11), &fields, &error));
    QCOMPARE(fields.mid(2), (QStringList{QStringLiteral("1.200"), QStringLiteral("0.550"), QStringLiteral("24.10"),
                                         QStringLiteral("45.0"), QStringLiteral("28.70"), QStringLiteral("25.00")}));
    // The second row comes an interval after the first, not at once.
    QVERIFY2(fields.at(1).toDouble() >= 0.1, qPrintable(fields.at(1)));
    QVERIFY2(lines.at(12).startsWith(QLatin1String("# ended: ")), qPrintable(lines.at(12)));
    // Thirteen lines in all: nine "#" lines, the header, two rows, and "# ended:".
    QCOMPARE(lines.size(), 13);
}

void TestCli::recordThroughUnplugAndReplug()
{
    QTemporaryDir work;
    // vorl is given a symbolic link, not the device; relink later points the same name at a new
    // device.
    const QString link = work.filePath(QStringLiteral("unit"));
    const QString file = work.filePath(QStringLiteral("run.csv"));
    SimulatedUnit first;
    QVERIFY(first.start());
    QVERIFY(relink(link, QString::fromStdString(first.devicePath())));

    QProcess record;
    record.start(binary("vorl"),
                 {QStringLiteral("--port"), link, QStringLiteral("record"), QStringLiteral("--interval"),
                  QStringLiteral("0.2"), QStringLiteral("--output"), file});
    QVERIFY(record.waitForStarted());
    // Three rows are waited for before the first pull, so the recording is well under way.
    QStringList lines = waitForLines(file, [](const QStringList& l) { return dataRows(l) >= 3; });
    QVERIFY2(dataRows(lines) >= 3,
             qPrintable(lines.join(QLatin1Char('\n')) + QString::fromUtf8(record.readAllStandardError())));

    // Pulled and plugged in again twice: the second loss is noted as the first was.
    std::vector<std::unique_ptr<SimulatedUnit>> later;
    SimulatedUnit* current = &first;
    for (int round = 1; round <= 2; ++round) {
        // unplug() takes the current device away; the test then waits for the round-th "#
        // connection lost:" line.
        current->server().unplug();
        lines = waitForLines(file, [&](const QStringList& l) {
            return l.filter(QStringLiteral("# connection lost: ")).size() == round;
        });
        QVERIFY2(lines.filter(QStringLiteral("# connection lost: ")).size() == round,
                 qPrintable(lines.join(QLatin1Char('\n')) + QString::fromUtf8(record.readAllStandardError())));
        const int rowsBefore = dataRows(lines);

        // The same name, another device behind it.
        later.push_back(std::make_unique<SimulatedUnit>());
        // A new SimulatedUnit each round, kept in later so it lives until the recorder is stopped.
        current = later.back().get();
        QVERIFY(current->start());
        QVERIFY(relink(link, QString::fromStdString(current->devicePath())));
        // Waits for the round-th "# reconnected" line and two more rows, so rows must really
        // resume, not just the note.
        lines = waitForLines(file, [&](const QStringList& l) {
            return l.filter(QRegularExpression(QStringLiteral("^# reconnected$"))).size() == round
                   && dataRows(l) >= rowsBefore + 2;
        });
        QVERIFY2(lines.filter(QRegularExpression(QStringLiteral("^# reconnected$"))).size() == round,
                 qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY(dataRows(lines) >= rowsBefore + 2);
        // The new device was actually sent commands, not only noted.
        QVERIFY(!current->server().commands().empty());
    }

    ::kill(static_cast<pid_t>(record.processId()), SIGINT);
    QVERIFY(record.waitForFinished(10000));
    QCOMPARE(record.exitStatus(), QProcess::NormalExit);
    QCOMPARE(record.exitCode(), 0);
    const QString err = QString::fromUtf8(record.readAllStandardError());
    // Each loss and each reconnection is told once on standard error, with the link name the user
    // gave.
    QVERIFY2(err.count(QLatin1String("vorl: connection to ") + link + QLatin1String(" lost")) == 2, qPrintable(err));
    QVERIFY2(err.count(QLatin1String("vorl: reconnected to ") + link) == 2, qPrintable(err));

    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    QVERIFY(text.endsWith(QLatin1Char('\n')));
    lines = text.split(QLatin1Char('\n'));
    lines.removeLast();
    QVERIFY2(lines.last().startsWith(QLatin1String("# ended: ")), qPrintable(lines.last()));
    // Every row whole, in order; each loss and its reconnection in between, in that order.
    const QRegularExpression lostLine(QStringLiteral("^# connection lost: .+"));
    // Each search starts where the previous one matched, so the four lines must stand in this
    // order.
    const int lost = lines.indexOf(lostLine);
    const int back = lines.indexOf(QStringLiteral("# reconnected"));
    const int lostAgain = lines.indexOf(lostLine, back);
    const int backAgain = lines.indexOf(QStringLiteral("# reconnected"), lostAgain);
    QVERIFY(lost > 0 && back > lost && lostAgain > back && backAgain > lostAgain);
    // previous starts at -1, so a first row at 0 seconds still passes the strictly rising check.
    double previous = -1;
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1String("time,")))
            continue;
        QStringList fields;
        QString error;
        QVERIFY(Csv::split(line, &fields, &error));
        QCOMPARE(fields.size(), Recording::columns().size());
        QVERIFY2(!fields.at(4).isEmpty(), qPrintable(line)); // the temperature: every row had its replies
        // Elapsed seconds keep rising across the reconnections: the clock is not restarted.
        QVERIFY(fields.at(1).toDouble() > previous);
        previous = fields.at(1).toDouble();
    }
}

void TestCli::recordOutputThatExists_data()
{
    QTest::addColumn<QByteArray>("before"); // the file's content; null: no file
    QTest::addColumn<QStringList>("flags");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("kept"); // what the file starts with afterwards; a new block follows when status is 0
    QTest::addColumn<QString>("err");     // a part of standard error; empty: nothing at all

    // A finished earlier recording; every refused row must leave it byte for byte as it is.
    const QByteArray old = "# vorl record 0.0.0\ntime,elapsed_s\n2026-12-01T10:00:00.000+01:00,0.000\n# ended: x\n";
    QTest::newRow("no file") << QByteArray() << QStringList{} << 0 << QByteArray() << QString();
    QTest::newRow("a file, refused")
        << old << QStringList{} << 2 << old
        << QStringLiteral(
               "exists; nothing was recorded. Add --append to record after its rows, or --force to replace it");
    // Even an empty file counts as existing and is refused; the message mentions --force.
    QTest::newRow("an empty file, refused")
        << QByteArray("") << QStringList{} << 2 << QByteArray("") << QStringLiteral("--force");
    QTest::newRow("--append") << old << QStringList{QStringLiteral("--append")} << 0 << old << QString();
    // A file ending mid-row gets a line end before the new block, so the cut row is not joined to
    // the new "#" line.
    QTest::newRow("--append after a cut row")
        << QByteArray("time\n2026-12-01T10") << QStringList{QStringLiteral("--append")} << 0
        << QByteArray("time\n2026-12-01T10\n") << QString();
    // --append with no file behaves like no flag: the file is created.
    QTest::newRow("--append, no file yet")
        << QByteArray() << QStringList{QStringLiteral("--append")} << 0 << QByteArray() << QString();
    // --force replaces the file: kept is empty, so only the new block is checked.
    QTest::newRow("--force") << old << QStringList{QStringLiteral("--force")} << 0 << QByteArray() << QString();
    QTest::newRow("--append and --force") << old << QStringList{QStringLiteral("--append"), QStringLiteral("--force")}
                                          << 2 << old << QStringLiteral("exclude each other");
}

void TestCli::recordOutputThatExists()
{
    QFETCH(QByteArray, before);
    QFETCH(QStringList, flags);
    QFETCH(int, status);
    QFETCH(QByteArray, kept);
    QFETCH(QString, err);

    const std::vector<Step> identity
        = {says("FIRM?", "<FW 3.12>"), says("PLID?", "<LD-40417>"), says("PLMD?", "<LDM-405>"),
           says("PLFM?", "1.08"),      says("PLOH?", "1287 h"),     says("PLTO?", "412 uses")};
    // A refused file is refused before the port is opened: the unit hears nothing.
    Transcript unit(status == 0 ? identity + kTick : std::vector<Step>{});
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("run.csv"));
    // A null QByteArray means no file at all; QByteArray("") is empty but not null, so the
    // empty-file row still writes a file.
    if (!before.isNull()) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(before) == before.size());
    }
    // --count 1 reads one row after the identity, so the six identity steps and kTick are the
    // whole script.
    const Result result
        = runVorl(QStringList{QStringLiteral("--port"), unit.devicePath(), QStringLiteral("record"),
                              QStringLiteral("--count"), QStringLiteral("1"), QStringLiteral("--output"), file}
                  + flags);
    QCOMPARE(result.status, status);
    if (err.isEmpty()) {
        QCOMPARE(result.err, QString());
    } else {
        QVERIFY2(result.err.startsWith(QLatin1String("vorl: ")) && result.err.contains(err)
                     && result.err.count(QLatin1Char('\n')) == 1,
                 qPrintable(result.err));
    }
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray after = f.readAll();
    // The new output follows kept directly, so kept must be a prefix of the file.
    QVERIFY2(after.startsWith(kept), after.constData());
    if (status != 0) {
        // A refused run leaves the file exactly as it was.
        QCOMPARE(after, kept);
        return;
    }
    // The new recording follows whole: its "#" block, its header, its row, its end.
    const QList<QByteArray> added = after.mid(kept.size()).split('\n');
    // Split on line ends, the block has 13 parts: nine "#" lines, the header, the row, "# ended:",
    // and the empty part after the last line end.
    QVERIFY2(added.size() == 13 && added.first().startsWith("# vorl record ")
                 && added.at(9).startsWith("time,elapsed_s,")
                 && added.at(10).endsWith(",1.200,0.550,24.10,45.0,28.70,25.00") && added.at(11).startsWith("# ended: ")
                 && added.at(12).isEmpty(),
             after.constData());
}

void TestCli::recordStopsAtItsLimit_data()
{
    QTest::addColumn<QStringList>("limit");
    QTest::addColumn<int>("signalAfter"); // rows after which the test sends SIGINT; 0: none
    QTest::addColumn<int>("minRows");
    QTest::addColumn<int>("maxRows"); // 0: no bound
    QTest::addColumn<double>("endS"); // every row's elapsed time is below it; 0: no bound
    // --count 3 at 0.1 s gives exactly three rows.
    QTest::newRow("--count 3") << QStringList{QStringLiteral("--count"), QStringLiteral("3")} << 0 << 3 << 3 << 0.0;
    // 0.45 s at 0.1 s intervals may give 2 to 5 rows, as timing varies, but every row's elapsed
    // time must be under 0.45.
    QTest::newRow("--duration 0.45") << QStringList{QStringLiteral("--duration"), QStringLiteral("0.45")} << 0 << 2 << 5
                                     << 0.45;
    // Within the bound, far off: rows come as for any other run, until the signal.
    QTest::newRow("--duration of 10 years")
        << QStringList{QStringLiteral("--duration"), QStringLiteral("315576000")} << 3 << 3 << 0 << 0.0;
}

void TestCli::recordStopsAtItsLimit()
{
    QFETCH(QStringList, limit);
    QFETCH(int, signalAfter);
    QFETCH(int, minRows);
    QFETCH(int, maxRows);
    QFETCH(double, endS);
    SimulatedUnit unit;
    QVERIFY(unit.start());
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("run.csv"));
    QProcess record;
    record.start(binary("vorl"), QStringList{QStringLiteral("--port"), QString::fromStdString(unit.devicePath()),
                                             QStringLiteral("record"), QStringLiteral("--interval"),
                                             QStringLiteral("0.1"), QStringLiteral("--output"), file}
                                     + limit);
    QVERIFY(record.waitForStarted());
    // A run whose limit the test will never reach is ended with SIGINT after signalAfter rows.
    if (signalAfter > 0) {
        QVERIFY(dataRows(waitForLines(file, [&](const QStringList& l) { return dataRows(l) >= signalAfter; }))
                >= signalAfter);
        ::kill(static_cast<pid_t>(record.processId()), SIGINT);
    }
    QVERIFY(record.waitForFinished(20000));
    // A run ended by its limit or by SIGINT exits 0.
    QCOMPARE(record.exitCode(), 0);
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    lines.removeLast();
    // The last line is "# ended:" whichever way the run ended.
    QVERIFY2(lines.last().startsWith(QLatin1String("# ended: ")), qPrintable(lines.join(QLatin1Char('\n'))));
    const int rows = dataRows(lines);
    QVERIFY2(rows >= minRows && (maxRows == 0 || rows <= maxRows), qPrintable(lines.join(QLatin1Char('\n'))));
    // Only rows, the lines starting with "20", are checked against the end bound.
    for (const QString& line : lines.filter(QRegularExpression(QStringLiteral("^20")))) {
        QStringList fields;
        QString error;
        QVERIFY(Csv::split(line, &fields, &error));
        QVERIFY2(endS == 0 || fields.at(1).toDouble() < endS, qPrintable(line));
    }
}

void TestCli::recordMarksACutReply()
{
    // A reply over the link's limit says so in its cell, and in its "#" line for the identity.
    std::vector<Step> identity = identitySteps();
    // Index 1 of the identity is PLID?; its 5000-byte reply is cut in the "# laser_serial:" line.
    identity[1].reply = std::string(5000, '8');
    std::vector<Step> tick = kTick;
    // Index 4 of kTick is PLBT?; in the row it is field 6, after time and elapsed_s.
    tick[4].reply = std::string(5000, '7');
    Transcript unit(identity + tick);
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("run.csv"));
    const Result result = runVorl({QStringLiteral("--port"), unit.devicePath(), QStringLiteral("record"),
                                   QStringLiteral("--count"), QStringLiteral("1"), QStringLiteral("--output"), file});
    QCOMPARE(result.status, 0);
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    QCOMPARE(lines.at(3), QStringLiteral("# laser_serial: ")
                              + QString(SerialConnection::kMaxReplyBytes, QLatin1Char('8'))
                              + QStringLiteral("…[cut at 4096 bytes]"));
    QStringList fields;
    QString error;
    QVERIFY(Csv::split(lines.at(10), &fields, &error));
    QCOMPARE(fields.at(6),
             QString(SerialConnection::kMaxReplyBytes, QLatin1Char('7')) + QStringLiteral("…[cut at 4096 bytes]"));
    // The set point after the cut cell is whole, so a cut reply does not shift the columns after
    // it.
    QCOMPARE(fields.at(7), QStringLiteral("25.00"));
}

namespace {

/// A row's queries, each answered latencyMs after it with a reply that names it ("VOLT:1").
std::vector<Step> namedRow(int latencyMs, int round)
{
    // Round 1 and round 2 replies differ, so a round-1 reply that lands in row 2 is caught.
    std::vector<Step> steps;
    for (const Query& query : Recording::rowQueries()) {
        const std::string command = query.command;
        // timed() sends each reply latencyMs after its command, whatever is still pending for
        // earlier ones.
        steps.push_back(timed(command, command.substr(0, 4) + ":" + std::to_string(round), latencyMs));
    }
    return steps;
}

} // namespace

void TestCli::recordKeepsEachValueUnderItsColumn_data()
{
    QTest::addColumn<std::vector<Step>>("firstRow");
    QTest::addColumn<int>("latencyMs"); // of the second row's replies
    QTest::addColumn<int>("fault");     // the query whose reply is lost or late; -1: none
    // Row 1's VOLT? gets no reply at all; row 2 answers every query in 56 ms.
    std::vector<Step> lost = namedRow(56, 1);
    lost[0] = silent("VOLT?");
    QTest::newRow("56 ms unit, a reply lost") << lost << 56 << 0;
    std::vector<Step> late5 = namedRow(5, 1);
    // Row 1's reply to TEMP?, index 2, comes 2230 ms after its command, long after the 5 ms the
    // others take.
    late5[2].delayMs = 2230;
    QTest::newRow("5 ms unit, a reply 2230 ms late") << late5 << 5 << 2;
    std::vector<Step> late100 = namedRow(100, 1);
    late100[1].delayMs = 2250;
    // Row 1's CURR? reply, index 1, comes 2250 ms late on a unit that otherwise answers in 100 ms.
    QTest::newRow("100 ms unit, a reply 2250 ms late") << late100 << 100 << 1;
    std::vector<Step> copy = namedRow(5, 1);
    // Row 1's CURR? reply is sent again 30 ms after itself; with fault -1, every cell must still
    // hold its own value or be empty with a note.
    copy[1].copyAfterMs = 30;
    QTest::newRow("5 ms unit, a reply sent twice") << copy << 5 << -1;
    // Every cell of both rows must hold its own reply.
    QTest::newRow("healthy 100 ms unit") << namedRow(100, 1) << 100 << -1;
}

void TestCli::recordKeepsEachValueUnderItsColumn()
{
    QFETCH(std::vector<Step>, firstRow);
    QFETCH(int, latencyMs);
    QFETCH(int, fault);
    // Row 2 is healthy at the row's latency, so no harm from row 1 may reach it.
    const std::vector<Step> secondRow = namedRow(latencyMs, 2);
    Transcript unit(identitySteps() + firstRow + secondRow);
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("run.csv"));
    const Result result = runVorl({QStringLiteral("--port"), unit.devicePath(), QStringLiteral("record"),
                                   QStringLiteral("--interval"), QStringLiteral("0.1"), QStringLiteral("--count"),
                                   QStringLiteral("2"), QStringLiteral("--output"), file});
    QCOMPARE(result.status, 0);
    const QStringList lines = readAll(file).split(QLatin1Char('\n'));
    const QStringList columns = Recording::columns();
    QStringList notes; // "# reply not placed" lines before the first row
    std::vector<QStringList> rows;
    for (const QString& line : lines) {
        // Notes are collected only until the first row has been read, so they are those written
        // before row 1.
        if (line.startsWith(QLatin1String("# reply not placed: ")) && rows.empty())
            notes.append(line);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1String("time,")))
            continue;
        QStringList fields;
        QString error;
        QVERIFY(Csv::split(line, &fields, &error));
        rows.push_back(fields);
    }
    QCOMPARE(rows.size(), std::size_t(2));
    // Step i is column i + 2, after time and elapsed_s.
    for (std::size_t i = 0; i < firstRow.size(); ++i) {
        const QString column = columns.at(int(i) + 2);
        const QString cell = rows[0].at(int(i) + 2);
        // A silent step's reply counts as the empty string, so an empty cell for a lost reply
        // passes at once.
        const QString own = QString::fromStdString(firstRow[i].reply.value_or(std::string()));
        if (cell == own)
            continue;
        // Empty, never another's: the faulted query's, or one whose reply could not be
        // placed, which a note names with its time.
        QVERIFY2(cell.isEmpty(), qPrintable(QStringLiteral("%1 holds \"%2\"").arg(column, cell)));
        // The note must name the column, then " at " and a timestamp beginning with a four-digit
        // year.
        const bool noted
            = !notes.filter(QRegularExpression(QStringLiteral("^# reply not placed: %1 at \\d{4}-").arg(column)))
                   .isEmpty();
        QVERIFY2(int(i) == fault || noted,
                 qPrintable(column + QStringLiteral(" empty without a note: ") + lines.join(QLatin1Char('\n'))));
    }
    // Row 2 must hold exactly its own replies, with nothing carried over from row 1.
    for (std::size_t i = 0; i < secondRow.size(); ++i)
        QCOMPARE(rows[1].at(int(i) + 2), QString::fromStdString(*secondRow[i].reply));
    // The unit must have been asked exactly the scripted commands: nothing repeated and nothing
    // extra.
    QCOMPARE(unit.problems(), QStringList());
}

void TestCli::recordOnAFullDisk_data()
{
    QTest::addColumn<bool>("toStdout");
    QTest::newRow("--output") << false;
    QTest::newRow("standard output") << true;
}

void TestCli::recordOnAFullDisk()
{
    QFETCH(bool, toStdout);
    // A file system of one page, in a mount namespace of vorl's own; the file is copied out
    // when vorl has ended.
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty())
        QSKIP("needs unshare (util-linux) to mount a small tmpfs");
    SimulatedUnit unit;
    QVERIFY(unit.start());
    QTemporaryDir work;
    QVERIFY(QDir(work.path()).mkdir(QStringLiteral("disk")));
    const QString copy = work.filePath(QStringLiteral("copy.csv"));
    // Run by sh -c with $1 the mount point, $2 vorl, $3 the port, and $4 the copy's path; the copy
    // is made inside the namespace, where the tmpfs can be seen. 99 is the script's own code for a
    // failed mount.
    const char* script = toStdout ? "mount -t tmpfs -o size=4k tmpfs \"$1\" || exit 99; "
                                    "\"$2\" --port \"$3\" record --interval 0.1 >\"$1/run.csv\"; status=$?; "
                                    "cp \"$1/run.csv\" \"$4\"; exit $status"
                                  : "mount -t tmpfs -o size=4k tmpfs \"$1\" || exit 99; "
                                    "\"$2\" --port \"$3\" record --interval 0.1 --output \"$1/run.csv\"; status=$?; "
                                    "cp \"$1/run.csv\" \"$4\"; exit $status";
    QProcess process;
    // unshare -rm makes a new user and mount namespace, so mount works without root.
    process.start(unshare, {QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"), QLatin1String(script),
                            QStringLiteral("sh"), work.filePath(QStringLiteral("disk")), binary("vorl"),
                            QString::fromStdString(unit.devicePath()), copy});
    QVERIFY(process.waitForFinished(60000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // A failed mount, or unshare refusing, skips the test rather than failing it.
    if (process.exitCode() == 99 || err.contains(QLatin1String("unshare: ")))
        QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs here: ") + err.simplified()));
    // No limit is given, so only the full disk ends vorl: status 1 and exactly one error line.
    QCOMPARE(process.exitCode(), 1);
    QVERIFY2(err.contains(QLatin1String("No space left on device")) && err.count(QLatin1Char('\n')) == 1,
             qPrintable(err));
    QFile f(copy);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // Every line whole: the last complete row, or the "# ended" line after it, is the last.
    QVERIFY2(text.endsWith('\n'), text.right(200).constData());
    QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    lines.removeLast();
    // At least ten rows fitted before the disk filled.
    QVERIFY2(dataRows(lines) >= 10, text.constData());
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1String("time,")))
            continue;
        QStringList fields;
        QString error;
        QVERIFY(Csv::split(line, &fields, &error));
        // Every row has all its columns and a non-empty set point last, so no row was cut short by
        // the full disk.
        QVERIFY2(fields.size() == Recording::columns().size() && !fields.last().isEmpty(), qPrintable(line));
    }
}

void TestCli::recordEndsOnSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("toStdout");
    QTest::newRow("SIGINT, to a file") << int(SIGINT) << false;
    QTest::newRow("SIGTERM, to standard output") << int(SIGTERM) << true;
}

void TestCli::recordEndsOnSignal()
{
    QFETCH(int, signalNumber);
    QFETCH(bool, toStdout);
    SimulatedUnit unit;
    QVERIFY(unit.start());
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("run.csv"));
    QProcess record;
    QStringList args = {QStringLiteral("--port"), QString::fromStdString(unit.devicePath()), QStringLiteral("record"),
                        QStringLiteral("--interval"), QStringLiteral("0.1")};
    // To standard output the file is the child's stdout, set up by QProcess; otherwise vorl opens
    // the file through --output.
    if (toStdout)
        record.setStandardOutputFile(file);
    else
        args << QStringLiteral("--output") << file;
    record.start(binary("vorl"), args);
    QVERIFY(record.waitForStarted());
    // Two rows first, so the signal lands in the middle of the recording.
    const QStringList lines = waitForLines(file, [](const QStringList& l) { return dataRows(l) >= 2; });
    QVERIFY(dataRows(lines) >= 2);
    ::kill(static_cast<pid_t>(record.processId()), signalNumber);
    QVERIFY(record.waitForFinished(10000));
    QCOMPARE(record.exitStatus(), QProcess::NormalExit);
    QCOMPARE(record.exitCode(), 0);
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QStringList all = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    QCOMPARE(all.last(), QString()); // ends with a line end
    // The line before the final empty part is "# ended:", so the end line is written on a signal
    // too.
    QVERIFY2(all.at(all.size() - 2).startsWith(QLatin1String("# ended: ")), qPrintable(all.join(QLatin1Char('\n'))));
    // The port is free again: another program may open it at once.
    const Result next
        = runVorl({QStringLiteral("--port"), QString::fromStdString(unit.devicePath()), QStringLiteral("read")});
    QCOMPARE(next.status, 0);
}

void TestCli::recordStatusLineOnlyOnTerminal()
{
    // Standard error on a pseudo-terminal of the test's own.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0);
    // grantpt and unlockpt make the pair usable; ptsname gives the path of the side that vorl's
    // standard error opens.
    QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
    const QString terminal = QString::fromLocal8Bit(::ptsname(master));
    // The last row's temperature holds a screen clear, and another of its replies is cut.
    const std::vector<Step> identity
        = {says("FIRM?", "<FW 3.12>"), says("PLID?", "<LD-40417>"), says("PLMD?", "<LDM-405>"),
           says("PLFM?", "1.08"),      says("PLOH?", "1287 h"),     says("PLTO?", "412 uses")};
    std::vector<Step> last = kTick;
    last[2].reply = "\x1b[2J24.10";
    last[4].reply = std::string(5000, '7');
    // Three rows: two plain kTick rows, then the row with the escape sequence and the long reply.
    Transcript unit(identity + kTick + kTick + last);
    QTemporaryDir work;
    QProcess record;
    // Only standard error is the terminal, while rows go to --output, so the status line is all
    // that shows.
    record.setStandardErrorFile(terminal);
    record.start(binary("vorl"),
                 {QStringLiteral("--port"), unit.devicePath(), QStringLiteral("record"), QStringLiteral("--count"),
                  QStringLiteral("3"), QStringLiteral("--interval"), QStringLiteral("0.1"), QStringLiteral("--output"),
                  work.filePath(QStringLiteral("run.csv"))});
    QVERIFY(record.waitForFinished(20000));
    QCOMPARE(record.exitCode(), 0);
    QByteArray shown;
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    // vorl has ended, and what it wrote is still held on the master side, read until read()
    // returns nothing more.
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, int(n));
    ::close(master);
    // Each update starts with CR and overwrites the one before; the short run's time reads
    // 00:00:00.
    QVERIFY2(shown.contains("\rvorl: recording: 2 rows, 00:00:00, TEC temperature 24.10"), shown.constData());
    // As the panel shows it, and the cut told.
    QVERIFY2(shown.contains(
                 QStringLiteral(
                     "\rvorl: recording: 3 rows, 00:00:00, TEC temperature \u241B[2J24.10, a reply cut at 4096 bytes")
                     .toUtf8()),
             shown.constData());
    // No raw ESC reaches the terminal at all.
    QVERIFY2(!shown.contains('\x1b'), shown.constData());
    // Cleared at the end: the last thing written blanks the line.
    QVERIFY2(shown.endsWith('\r'), shown.constData());
}

void TestCli::recordAfterReconnect_data()
{
    QTest::addColumn<QString>("serial");   // the laser serial of the unit behind the port after the reconnect
    QTest::addColumn<bool>("followUnit");  // --follow-unit
    QTest::addColumn<bool>("silentFirst"); // that unit first does not answer its identity
    QTest::addColumn<bool>("laserUsed");   // that unit's laser was switched on: its time and uses changed
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("marker"); // the line written after the reconnect, a pattern

    QTest::newRow("the same unit") << QStringLiteral("LD-40417") << false << false << false << 0
                                   << QStringLiteral("^# reconnected$");
    // Another laser serial behind the same link ends the recording with status 5; the checks below
    // expect the unit-changed line directly before the end.
    QTest::newRow("another unit") << QStringLiteral("LD-50001") << false << false << false << 5
                                  << QStringLiteral("^# unit changed: .*laser_serial: LD-50001;.*");
    // With --follow-unit, the same change goes on as a new recording in the same file, with exit
    // 0.
    QTest::newRow("another unit, --follow-unit") << QStringLiteral("LD-50001") << true << false << false << 0
                                                 << QStringLiteral("^# unit changed: .*laser_serial: LD-50001;.*");
    // The unit first ignores its identity queries; the test then lifts the fault, and the same
    // unit is accepted.
    QTest::newRow("the same unit, its identity unanswered at first")
        << QStringLiteral("LD-40417") << false << true << false << 0 << QStringLiteral("^# reconnected$");
    // A changed PLTO? reply does not make it another unit: the marker is still "# reconnected".
    QTest::newRow("the same unit, its laser switched on meanwhile")
        << QStringLiteral("LD-40417") << false << false << true << 0 << QStringLiteral("^# reconnected$");
}

void TestCli::recordAfterReconnect()
{
    QFETCH(QString, serial);
    QFETCH(bool, followUnit);
    QFETCH(bool, silentFirst);
    QFETCH(bool, laserUsed);
    QFETCH(int, status);
    QFETCH(QString, marker);

    QTemporaryDir work;
    const QString link = work.filePath(QStringLiteral("unit"));
    const QString file = work.filePath(QStringLiteral("run.csv"));
    SimulatedUnit first;
    QVERIFY(first.start());
    QVERIFY(relink(link, QString::fromStdString(first.devicePath())));
    QStringList args = {
        QStringLiteral("--port"),   link, QStringLiteral("record"), QStringLiteral("--interval"), QStringLiteral("0.2"),
        QStringLiteral("--output"), file};
    if (followUnit)
        args << QStringLiteral("--follow-unit");
    QProcess record;
    record.start(binary("vorl"), args);
    QVERIFY(record.waitForStarted());
    QStringList lines = waitForLines(file, [](const QStringList& l) { return dataRows(l) >= 2; });
    QVERIFY2(dataRows(lines) >= 2, qPrintable(lines.join(QLatin1Char('\n'))));

    // Made before the unplug, so that it never gets the first one's device: the recorder keeps
    // that one's lock while the cable is out.
    ServerOptions options;
    options.faults.silent = silentFirst;
    SimulatedUnit second(options, serial.toStdString());
    QVERIFY(second.start());
    // The first device goes away; the recorder notes the loss while the link still leads to that
    // device.
    first.server().unplug();
    lines = waitForLines(
        file, [](const QStringList& l) { return !l.filter(QStringLiteral("# connection lost: ")).isEmpty(); });
    QVERIFY(!lines.filter(QStringLiteral("# connection lost: ")).isEmpty());
    // The rows up to the loss, kept to check later that none came from a unit that stayed silent.
    const int rowsBefore = dataRows(lines);

    if (laserUsed) {
        // Its laser switched on while the cable was out: "PLTO?" counts one use more.
        const FixedPortCatalogue none({});
        QString outText;
        QString errText;
        QTextStream outStream(&outText);
        QTextStream errStream(&errText);
        // The laser is switched on in this process through the second unit's device, not through
        // the link the recorder watches.
        QCOMPARE(
            Cli::runVorl({QStringLiteral("vorl"), QStringLiteral("--port"), QString::fromStdString(second.devicePath()),
                          QStringLiteral("laser"), QStringLiteral("on")},
                         none, {outStream, errStream}),
            0);
    }
    // Only now does the link lead to the second unit.
    QVERIFY(relink(link, QString::fromStdString(second.devicePath())));
    const QRegularExpression markerLine(marker);
    if (silentFirst) {
        // Asked twice, unanswered: nothing of it is recorded, and the recording goes on.
        QVERIFY(QTest::qWaitFor([&] { return sent(second.server(), "FIRM?") >= 2; }, 30000));
        // A predicate that always holds reads the file just once.
        lines = waitForLines(file, [](const QStringList&) { return true; });
        QCOMPARE(dataRows(lines), rowsBefore);
        QVERIFY2(lines.filter(markerLine).isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
        // No row query went to a unit whose identity had not been confirmed.
        QCOMPARE(sent(second.server(), "VOLT?"), 0);
        // Clearing the faults lets the next identity attempt succeed.
        second.server().setFaults({});
    }
    if (status != 0) {
        // The unit-changed case ends by itself; the others are ended with SIGINT once two rows
        // follow the marker.
        QVERIFY(record.waitForFinished(30000));
    } else {
        lines = waitForLines(file, [&](const QStringList& l) {
            return !l.filter(markerLine).isEmpty() && dataRows(l) >= rowsBefore + 2;
        });
        QVERIFY2(dataRows(lines) >= rowsBefore + 2, qPrintable(lines.join(QLatin1Char('\n'))));
        ::kill(static_cast<pid_t>(record.processId()), SIGINT);
        QVERIFY(record.waitForFinished(10000));
    }
    QCOMPARE(record.exitStatus(), QProcess::NormalExit);
    const QString err = QString::fromUtf8(record.readAllStandardError());
    QVERIFY2(record.exitCode() == status, qPrintable(err));
    lines = readAll(file).split(QLatin1Char('\n'));
    // takeLast removes the empty part after the final line end and checks that it was empty.
    QCOMPARE(lines.takeLast(), QString());
    const int at = lines.indexOf(markerLine);
    QVERIFY2(at > 0, qPrintable(lines.join(QLatin1Char('\n'))));
    QVERIFY2(lines.last().startsWith(QLatin1String("# ended: ")), qPrintable(lines.last()));
    // Exactly one reconnection or unit-changed line: the unanswered attempts left no marker.
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^# (reconnected|unit changed)"))).size(), 1);
    if (silentFirst)
        QVERIFY2(err.contains(QLatin1String("does not answer its identity")), qPrintable(err));
    // Only a status equal to Exit::kUnitChanged takes this branch; the other rows go on to the
    // checks below.
    if (status == Exit::kUnitChanged) {
        // Not one row of the other unit: its identity, then the end.
        QCOMPARE(at, lines.size() - 2);
        QCOMPARE(sent(second.server(), "VOLT?"), 0);
        QVERIFY2(err.contains(QLatin1String("another unit answered on ") + link)
                     && err.contains(QLatin1String("laser_serial LD-50001, was LD-40417")),
                 qPrintable(err));
        return;
    }
    if (!followUnit) {
        // Without --follow-unit the identity is written once, at the start, and not again after
        // the reconnection.
        QCOMPARE(lines.filter(QStringLiteral("# laser_serial: ")).size(), 1);
        if (laserUsed)
            QCOMPARE(sent(second.server(), "PLTO?"), 1); // asked after the reconnect, and answered 413
        return;
    }
    // A recording of its own: "#" block with the new identity, header, rows from 0 again.
    const QStringList block = lines.mid(at + 1, 10);
    QVERIFY2(block.size() == 10 && block.at(0).startsWith(QLatin1String("# vorl record "))
                 && block.at(1) == QLatin1String("# port: ") + link
                 && block.at(3) == QLatin1String("# laser_serial: LD-50001")
                 && block.at(8).startsWith(QLatin1String("# started: "))
                 && block.at(9) == Recording::columns().join(QLatin1Char(',')),
             qPrintable(lines.join(QLatin1Char('\n'))));
    QStringList before;
    QStringList after;
    QString error;
    // The row before the marker, stepping over one "#" line such as "# connection lost:" if it
    // stands between them.
    QVERIFY(Csv::split(lines.at(at - 1).startsWith(QLatin1Char('#')) ? lines.at(at - 2) : lines.at(at - 1), &before,
                       &error));
    // at + 11 is the first row of the new recording, directly after its ten-line block.
    QVERIFY(Csv::split(lines.at(at + 11), &after, &error));
    // The new recording's elapsed seconds start again, so they are below those of the last old
    // row.
    QVERIFY2(after.at(1).toDouble() < before.at(1).toDouble(),
             qPrintable(after.at(1) + QLatin1Char(' ') + before.at(1)));
}

void TestCli::usbSerial_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out"); // a part of standard output
    QTest::addColumn<QString>("err"); // a part of standard error; empty: nothing at all

    // usb:SERIAL picks the port whose adapter has that serial number, here ttyUSB1.
    QTest::newRow("read through usb:SERIAL")
        << QStringList{QStringLiteral("--port"), QStringLiteral("usb:A12345"), QStringLiteral("read")} << 0
        << QStringLiteral("tec_temperature: 24.10\n") << QString();
    // The message lists each port's serial number in catalogue order; ttyS0 has none and is left
    // out.
    QTest::newRow("no adapter with that serial number")
        << QStringList{QStringLiteral("read"), QStringLiteral("--port"), QStringLiteral("usb:A99999")} << 1 << QString()
        << QStringLiteral(
               "vorl: no serial port has the USB serial number A99999 (ttyUSB0 has FT0042, ttyUSB1 has "
               "A12345, ttyUSB2 has FT2232X, ttyUSB3 has FT2232X); see vorl ports\n");
    // A dual adapter: two ports, one serial number; the unit is on its second port.
    QTest::newRow("two ports with one serial number")
        << QStringList{QStringLiteral("--port"), QStringLiteral("usb:FT2232X"), QStringLiteral("read")} << 1
        << QString()
        << QStringLiteral(
               "vorl: usb:FT2232X names 2 ports, ttyUSB2 (interface 0), ttyUSB3 (interface 1): an adapter with "
               "several ports; nothing was sent. Name one of them: usb:FT2232X:0 or usb:FT2232X:1\n");
    // usb:SERIAL:N picks the port of the adapter whose interface number is N.
    QTest::newRow("one port of a dual adapter, by its interface")
        << QStringList{QStringLiteral("--port"), QStringLiteral("usb:FT2232X:1"), QStringLiteral("read")} << 0
        << QStringLiteral("tec_temperature: 24.10\n") << QString();
    // An interface number the adapter does not have is reported like an unknown serial number,
    // with SERIAL:N as it was given.
    QTest::newRow("an interface the adapter does not have")
        << QStringList{QStringLiteral("--port"), QStringLiteral("usb:FT2232X:2"), QStringLiteral("read")} << 1
        << QString() << QStringLiteral("no serial port has the USB serial number FT2232X:2 (");
    // An empty serial number is a usage error, with status 2.
    QTest::newRow("usb: without a serial number")
        << QStringList{QStringLiteral("--port"), QStringLiteral("usb:"), QStringLiteral("read")} << 2 << QString()
        << QStringLiteral("needs the adapter's serial number");
    // ports lists every catalogue entry: a port with an interface shows SERIAL:N, one without a
    // serial number shows "-", and the ESC in a description is shown as a symbol.
    QTest::newRow("ports") << QStringList{QStringLiteral("ports")} << 0
                           << QStringLiteral(
                                  "NAME     SERIAL     DESCRIPTION\n"
                                  "ttyUSB0  FT0042     USB Serial Port (ttyUSB0)\n"
                                  "ttyUSB1  A12345     USB Serial Port (ttyUSB1)\n"
                                  "ttyUSB2  FT2232X:0  USB Serial Port (ttyUSB2)\n"
                                  "ttyUSB3  FT2232X:1  USB Serial Port (ttyUSB3)\n"
                                  "ttyS0    -          16550A \u241B[2J\n")
                           << QString();
    // In JSON, a port without an interface has usb_interface set to null.
    QTest::newRow("ports --json") << QStringList{QStringLiteral("ports"), QStringLiteral("--json")} << 0
                                  << QStringLiteral("\"serial_number\": \"A12345\",\n        \"usb_interface\": null")
                                  << QString();
    QTest::newRow("ports --json, an interface")
        << QStringList{QStringLiteral("ports"), QStringLiteral("--json")} << 0
        << QStringLiteral("\"serial_number\": \"FT2232X\",\n        \"usb_interface\": 1") << QString();
}

void TestCli::usbSerial()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    // Other instruments' adapters come first: they must hear nothing.
    Transcript other;
    Transcript otherChannel;
    // The unit sits behind both ttyUSB1 and ttyUSB3; it is scripted with kTick only for read rows
    // that are expected to succeed.
    Transcript unit(status == 0 && args.contains(QStringLiteral("read")) ? kTick : std::vector<Step>{});
    const FixedPortCatalogue catalogue(
        {{QStringLiteral("ttyUSB0"), QStringLiteral("USB Serial Port (ttyUSB0)"), other.devicePath(),
          QStringLiteral("FT0042")},
         {QStringLiteral("ttyUSB1"), QStringLiteral("USB Serial Port (ttyUSB1)"), unit.devicePath(),
          QStringLiteral("A12345")},
         {QStringLiteral("ttyUSB2"), QStringLiteral("USB Serial Port (ttyUSB2)"), otherChannel.devicePath(),
          QStringLiteral("FT2232X"), 0},
         {QStringLiteral("ttyUSB3"), QStringLiteral("USB Serial Port (ttyUSB3)"), unit.devicePath(),
          QStringLiteral("FT2232X"), 1},
         {QStringLiteral("ttyS0"), QStringLiteral("16550A \x1b[2J"), QStringLiteral("/dev/null")}});
    QString outText;
    QString errText;
    QTextStream outStream(&outText);
    QTextStream errStream(&errText);
    QCOMPARE(Cli::runVorl(QStringList{QStringLiteral("vorl")} + args, catalogue, {outStream, errStream}), status);
    QVERIFY2(outText.contains(out), qPrintable(outText));
    if (err.isEmpty())
        QCOMPARE(errText, QString());
    else
        QVERIFY2(errText.contains(err), qPrintable(errText));
    // Nothing was sent to the other adapters' ports, not even in the error rows.
    QVERIFY(other.server().commands().empty());
    QVERIFY(otherChannel.server().commands().empty());
    QVERIFY2(unit.problems().isEmpty(), qPrintable(unit.problems().join(QStringLiteral("; "))));
}

void TestCli::usbSerialFollowsTheAdapter()
{
    // The adapter comes back under another name (ttyUSB1 as ttyUSB2): found by its serial number.
    Transcript other;
    SimulatedUnit first;
    SimulatedUnit again;
    QVERIFY(first.start() && again.start());
    const PortEntry instrument{QStringLiteral("ttyUSB0"), QStringLiteral("USB Serial Port (ttyUSB0)"),
                               other.devicePath(), QStringLiteral("FT0042")};
    FixedPortCatalogue catalogue({instrument,
                                  {QStringLiteral("ttyUSB1"), QStringLiteral("USB Serial Port (ttyUSB1)"),
                                   QString::fromStdString(first.devicePath()), QStringLiteral("A12345")}});
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("run.csv"));
    // The unplug and the new name come from a timer while record runs in this thread.
    QTimer watch;
    // These flags are set by the timer's callback, which runs on this thread while Cli::runVorl
    // processes events.
    bool moved = false;
    bool timedOut = false;
    const QDeadlineTimer deadline(60000);
    // Every 20 ms, once two rows exist: the first unit is pulled, and the adapter is listed as
    // ttyUSB2 on another device with the same serial number.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // A recorder that never finds the unit again is ended as ctrl+c would end it.
        if (deadline.hasExpired() && !timedOut) {
            timedOut = true;
            ::kill(::getpid(), SIGINT);
        }
        // moved makes the switch happen only once.
        if (moved || dataRows(readAll(file).split(QLatin1Char('\n'))) < 2)
            return;
        moved = true;
        first.server().unplug();
        catalogue.setPorts({instrument,
                            {QStringLiteral("ttyUSB2"), QStringLiteral("USB Serial Port (ttyUSB2)"),
                             QString::fromStdString(again.devicePath()), QStringLiteral("A12345")}});
    });
    watch.start(20);
    QString outText;
    QString errText;
    QTextStream outStream(&outText);
    QTextStream errStream(&errText);
    // --count 6 ends the run by itself once six rows are written.
    const int status = Cli::runVorl({QStringLiteral("vorl"), QStringLiteral("--port"), QStringLiteral("usb:A12345"),
                                     QStringLiteral("record"), QStringLiteral("--interval"), QStringLiteral("0.1"),
                                     QStringLiteral("--count"), QStringLiteral("6"), QStringLiteral("--output"), file},
                                    catalogue, {outStream, errStream});
    QCOMPARE(status, 0);
    QVERIFY(moved);
    QVERIFY2(!timedOut, qPrintable(readAll(file)));
    const QStringList lines = readAll(file).split(QLatin1Char('\n'));
    QCOMPARE(lines.at(1), QStringLiteral("# port: usb:A12345"));
    // The "# device:" line records the path that usb:A12345 led to at the start.
    QCOMPARE(lines.at(2), QStringLiteral("# device: ") + QString::fromStdString(first.devicePath()));
    const int back = lines.indexOf(QStringLiteral("# reconnected"));
    QVERIFY2(back > 0, qPrintable(lines.join(QLatin1Char('\n'))));
    // After the reconnection, a new "# device:" line names the new path.
    QCOMPARE(lines.at(back + 1), QStringLiteral("# device: ") + QString::fromStdString(again.devicePath()));
    QVERIFY2(dataRows(lines.mid(back)) >= 1, qPrintable(lines.join(QLatin1Char('\n'))));
    QVERIFY(sent(again.server(), "VOLT?") >= 1);
    QVERIFY2(errText.contains(QLatin1String("vorl: reconnected to usb:A12345")), qPrintable(errText));
    // ttyUSB0's unit heard nothing, before the switch or after it.
    QVERIFY(other.server().commands().empty());
}

void TestCli::recordRefusesAFileInUse_data()
{
    QTest::addColumn<QString>("flag");
    // Both flags that would write into an existing file are refused while another recorder holds
    // it.
    QTest::newRow("--append") << QStringLiteral("--append");
    QTest::newRow("--force") << QStringLiteral("--force");
}

void TestCli::recordRefusesAFileInUse()
{
    QFETCH(QString, flag);
    SimulatedUnit a;
    // The second unit has another laser serial, so any trace of it in the file would be
    // recognisable.
    SimulatedUnit b({}, "LD-50001");
    QVERIFY(a.start() && b.start());
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("shared.csv"));
    QProcess first;
    // --append lets the first recorder start whether or not the file exists.
    first.start(binary("vorl"), {QStringLiteral("--port"), QString::fromStdString(a.devicePath()),
                                 QStringLiteral("record"), QStringLiteral("--interval"), QStringLiteral("0.1"),
                                 QStringLiteral("--output"), file, QStringLiteral("--append")});
    QVERIFY(first.waitForStarted());
    QVERIFY(dataRows(waitForLines(file, [](const QStringList& l) { return dataRows(l) >= 2; })) >= 2);
    const QString before = readAll(file);

    // Refused before its port is opened: the other unit hears nothing, the file keeps its rows.
    const Result second
        = runVorl({QStringLiteral("--port"), QString::fromStdString(b.devicePath()), QStringLiteral("record"),
                   QStringLiteral("--count"), QStringLiteral("2"), QStringLiteral("--output"), file, flag});
    // Status 1, with a message naming the file and the first recorder's process id.
    QCOMPARE(second.status, 1);
    QCOMPARE(second.err, QStringLiteral("vorl: %1 is in use by vorl (process %2), which records into it; nothing was "
                                        "recorded\n")
                             .arg(file)
                             .arg(first.processId()));
    QVERIFY(b.server().commands().empty());
    // The first goes on writing after it, and nothing it wrote is gone.
    const int rowsThen = dataRows(before.split(QLatin1Char('\n')));
    // Two more rows after the refusal show that the first recorder went on undisturbed.
    QVERIFY(dataRows(waitForLines(file, [&](const QStringList& l) { return dataRows(l) >= rowsThen + 2; }))
            >= rowsThen + 2);
    QVERIFY2(readAll(file).startsWith(before), qPrintable(readAll(file)));

    ::kill(static_cast<pid_t>(first.processId()), SIGINT);
    QVERIFY(first.waitForFinished(10000));
    QCOMPARE(first.exitCode(), 0);
    // One recording, one unit: no row of another in it.
    const QString text = readAll(file);
    // The file holds only the first recorder's block.
    QCOMPARE(text.count(QLatin1String("# vorl record ")), 1);
    QVERIFY(!text.contains(QLatin1String("LD-50001")));

    // Free again once the first has ended.
    const Result after
        = runVorl({QStringLiteral("--port"), QString::fromStdString(b.devicePath()), QStringLiteral("record"),
                   QStringLiteral("--count"), QStringLiteral("1"), QStringLiteral("--output"), file, flag});
    // Once the first recorder has ended, the same flag succeeds and the second unit's identity is
    // written.
    QVERIFY2(after.status == 0, qPrintable(after.err));
    QVERIFY(readAll(file).contains(QLatin1String("# laser_serial: LD-50001")));
}

void TestCli::metricsText_data()
{
    QTest::addColumn<QStringList>(
        "readings"); // in row order: voltage, current, temperature, LD current, body, set point
    QTest::addColumn<bool>("up");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QStringList>("present"); // sample lines, labels written as {L}
    QTest::addColumn<QStringList>("absent");  // metric names not written

    // The six reading metric names; rows with no usable reading expect none of them.
    const QStringList all
        = {QStringLiteral("vorl_tec_temperature_celsius"),     QStringLiteral("vorl_tec_set_point_celsius"),
           QStringLiteral("vorl_tec_voltage_volts"),           QStringLiteral("vorl_tec_current_amperes"),
           QStringLiteral("vorl_laser_diode_current_amperes"), QStringLiteral("vorl_body_temperature_celsius")};
    // Values are printed in plain form: 1.200 as 1.2 and 25.00 as 25, while the LD current 45.0
    // becomes 0.045, a thousandth of the reply.
    QTest::newRow("every reading") << QStringList{QStringLiteral("1.200"), QStringLiteral("-0.550"),
                                                  QStringLiteral("24.10"), QStringLiteral("45.0"),
                                                  QStringLiteral("28.70"), QStringLiteral("25.00")}
                                   << true << QStringLiteral("LD-40417")
                                   << QStringList{QStringLiteral("vorl_up{L} 1"),
                                                  QStringLiteral("vorl_tec_voltage_volts{L} 1.2"),
                                                  QStringLiteral("vorl_tec_current_amperes{L} -0.55"),
                                                  QStringLiteral("vorl_tec_temperature_celsius{L} 24.1"),
                                                  QStringLiteral("vorl_laser_diode_current_amperes{L} 0.045"),
                                                  QStringLiteral("vorl_body_temperature_celsius{L} 28.7"),
                                                  QStringLiteral("vorl_tec_set_point_celsius{L} 25")}
                                   << QStringList{};
    // Left out, never written as 0: no reply, text, a control character, a cut reply, words
    // a number parser would take.
    QTest::newRow("replies that are no number")
        << QStringList{QString(),
                       QStringLiteral("<ERR 1>"),
                       QStringLiteral("24\x1b[2J.10"),
                       QStringLiteral("777…[cut at 4096 bytes]"),
                       QStringLiteral("nan"),
                       QStringLiteral("1e3")}
        << true << QStringLiteral("LD-40417") << QStringList{QStringLiteral("vorl_up{L} 1")} << all;
    // Without a row, vorl_up is 0 and no reading is written.
    QTest::newRow("no row: down, no readings")
        << QStringList{} << false << QStringLiteral("LD-40417") << QStringList{QStringLiteral("vorl_up{L} 0")} << all;
    // The quote and the backslash in a label value are escaped with a backslash, and the ESC is
    // shown as a symbol.
    QTest::newRow("a label value with a quote, a backslash and an escape")
        << QStringList{} << false << QStringLiteral("LD\"4\\1\x1b")
        << QStringList{QStringLiteral("vorl_up{port=\"COM7\",laser_serial=\"LD\\\"4\\\\1\u241B\"} 0")} << QStringList{};
}

void TestCli::metricsText()
{
    QFETCH(QStringList, readings);
    QFETCH(bool, up);
    QFETCH(QString, serial);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    // A Snapshot filled in by hand and rendered without running vorl.
    Metrics::Snapshot snapshot;
    snapshot.port = QStringLiteral("COM7");
    snapshot.laserSerial = serial;
    snapshot.up = up;
    snapshot.readings = readings;
    snapshot.rows = 3;
    const QString text = Metrics::render(snapshot);
    QVERIFY(text.endsWith(QLatin1Char('\n')));
    QStringList lines = text.split(QLatin1Char('\n'));
    lines.removeLast();
    // Each {L} in an expected line is replaced by these two labels.
    const QString labels = QStringLiteral("{port=\"COM7\",laser_serial=\"LD-40417\"}");
    for (QString line : present) {
        line.replace(QStringLiteral("{L}"), labels);
        QVERIFY2(lines.contains(line), qPrintable(line + QStringLiteral(" not in\n") + text));
    }
    for (const QString& name : absent)
        QVERIFY2(!text.contains(name), qPrintable(name + QStringLiteral(" in\n") + text));
    // Every sample after its HELP and TYPE, with its two labels, a value and no timestamp.
    const QRegularExpression sample(
        QStringLiteral(R"(^([a-z_]+)\{port="[^"]*",laser_serial="(\\.|[^"\\])*"[^}]*\} (-?[0-9.e+-]+)$)"));
    // The check takes each metric to have exactly one sample, so the lines come in threes: HELP,
    // TYPE, sample.
    for (int i = 0; i < lines.size(); i += 3) {
        const QRegularExpressionMatch match = sample.match(lines.value(i + 2));
        QVERIFY2(match.hasMatch(), qPrintable(lines.value(i + 2)));
        const QString name = match.captured(1);
        QVERIFY2(lines.at(i).startsWith(QStringLiteral("# HELP %1 ").arg(name)), qPrintable(lines.at(i)));
        // A name ending in _total must be a counter, and any other name a gauge.
        QVERIFY2(
            QRegularExpression(QStringLiteral("^# TYPE %1 (gauge|counter)$").arg(name))
                    .match(lines.value(i + 1))
                    .hasMatch()
                && (name.endsWith(QLatin1String("_total")) == lines.value(i + 1).endsWith(QLatin1String("counter"))),
            qPrintable(lines.value(i + 1)));
    }
}

void TestCli::recordMetrics_data()
{
    QTest::addColumn<bool>("unplug"); // the unit pulled; otherwise silent
    QTest::addColumn<int>("losses");  // vorl_connection_losses_total afterwards
    QTest::newRow("a silent unit") << false << 0;
    QTest::newRow("an unplugged unit") << true << 1;
}

void TestCli::recordMetrics()
{
    QFETCH(bool, unplug);
    QFETCH(int, losses);
    SimulatedUnit unit;
    QVERIFY(unit.start());
    QTemporaryDir work;
    const QString metrics = work.filePath(QStringLiteral("vorl.prom"));
    const QString port = QString::fromStdString(unit.devicePath());
    QProcess record;
    record.start(binary("vorl"), {QStringLiteral("--port"), port, QStringLiteral("record"),
                                  QStringLiteral("--interval"), QStringLiteral("0.1"), QStringLiteral("--output"),
                                  work.filePath(QStringLiteral("run.csv")), QStringLiteral("--metrics"), metrics});
    QVERIFY(record.waitForStarted());
    const QString labels = QStringLiteral("{port=\"%1\",laser_serial=\"LD-40417\"}").arg(port);
    // Finds the value of the sample with exactly these labels; the labels are regex-escaped,
    // because the port path and the braces must match literally.
    const auto sample = [&](const QString& text, const char* name) {
        const QRegularExpression line(
            QStringLiteral("^%1%2 (\\S+)$").arg(QLatin1String(name), QRegularExpression::escape(labels)),
            QRegularExpression::MultilineOption);
        const QRegularExpressionMatch match = line.match(text);
        return match.hasMatch() ? match.captured(1) : QString();
    };
    QString text;
    // The file is read again on each try, and the last text read stays in text for the checks
    // below.
    QVERIFY(QTest::qWaitFor([&] { return !sample(text = readAll(metrics), "vorl_tec_temperature_celsius").isEmpty(); },
                            20000));
    QCOMPARE(sample(text, "vorl_up"), QStringLiteral("1"));
    // Expected from the simulated unit: laser off and set point 25.
    QCOMPARE(sample(text, "vorl_laser_on"), QStringLiteral("0"));
    QCOMPARE(sample(text, "vorl_tec_set_point_celsius"), QStringLiteral("25"));
    const double temperature = sample(text, "vorl_tec_temperature_celsius").toDouble();
    QVERIFY2(temperature > 20 && temperature < 30, qPrintable(text));
    const double last = sample(text, "vorl_last_reading_timestamp_seconds").toDouble();
    // The last reading's Unix time must be within 30 s of now.
    QVERIFY2(std::abs(last - QDateTime::currentMSecsSinceEpoch() / 1000.0) < 30, qPrintable(text));

    if (unplug) {
        unit.server().unplug();
    } else {
        // A silent unit keeps its device but does not answer, so no connection loss is counted.
        Faults silent;
        silent.silent = true;
        unit.server().setFaults(silent);
    }
    // A silent row takes a read timeout for each query.
    QVERIFY2(QTest::qWaitFor([&] { return sample(text = readAll(metrics), "vorl_up") == QLatin1String("0"); }, 60000),
             qPrintable(text));
    // What the unit said before is not passed off as a reading now.
    QVERIFY2(sample(text, "vorl_tec_temperature_celsius").isEmpty() && sample(text, "vorl_laser_on").isEmpty(),
             qPrintable(text));
    QCOMPARE(sample(text, "vorl_connection_losses_total"), QString::number(losses));
    if (!unplug)
        QVERIFY(sample(text, "vorl_missing_replies_total").toInt() >= 6);

    ::kill(static_cast<pid_t>(record.processId()), SIGTERM);
    QVERIFY(record.waitForFinished(10000));
    QCOMPARE(record.exitCode(), 0);
    text = readAll(metrics);
    QCOMPARE(sample(text, "vorl_up"), QStringLiteral("0"));
    QVERIFY(text.endsWith(QLatin1Char('\n')));
    // Only the file itself is left, no temporary one beside it.
    QCOMPARE(QDir(work.path()).entryList({QStringLiteral("vorl.prom*")}, QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("vorl.prom")});
}

void TestCli::metricsFileNeverHalfWritten()
{
    // Read as fast as it is written: every read finds a whole file, the old one or the new.
    SimulatedUnit unit;
    QVERIFY(unit.start());
    QTemporaryDir work;
    const QString metrics = work.filePath(QStringLiteral("vorl.prom"));
    QProcess record;
    record.start(binary("vorl"), {QStringLiteral("--port"), QString::fromStdString(unit.devicePath()),
                                  QStringLiteral("record"), QStringLiteral("--interval"), QStringLiteral("0.1"),
                                  QStringLiteral("--count"), QStringLiteral("40"), QStringLiteral("--output"),
                                  work.filePath(QStringLiteral("run.csv")), QStringLiteral("--metrics"), metrics});
    QVERIFY(record.waitForStarted());
    int whole = 0;
    QByteArray broken;
    // Reads the file over and over until vorl ends or a broken read is seen; a file that cannot be
    // opened is simply tried again.
    while (!record.waitForFinished(0) && record.state() != QProcess::NotRunning && broken.isNull()) {
        QFile file(metrics);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = file.readAll();
        // A whole file ends in a line end and holds the unit info sample; anything else is kept as
        // broken.
        if (text.endsWith("\n") && text.contains("\nvorl_unit_info{"))
            ++whole;
        else
            broken = text;
    }
    QVERIFY(record.state() == QProcess::NotRunning || record.waitForFinished(30000));
    QCOMPARE(record.exitCode(), 0);
    QVERIFY2(broken.isNull(), broken.constData());
    // More than 40 whole reads over 40 rows shows that reads and writes overlapped many times.
    QVERIFY2(whole > 40, qPrintable(QString::number(whole)));
    // Ended by its count while the unit answered: the file no longer says it is up.
    const QString last = readAll(metrics);
    QVERIFY2(
        last.contains(QRegularExpression(QStringLiteral("^vorl_up\\{[^}]*\\} 0$"), QRegularExpression::MultilineOption))
            && !last.contains(QLatin1String("vorl_tec_temperature_celsius{")),
        qPrintable(last));
}

void TestCli::recordRefusesUnfitOutput_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("path"); // {dir}: the test's folder; {unit}: the unit's own port
    QTest::addColumn<QString>("err");

    // /dev/null is a device and is refused with status 2 before any recording starts.
    QTest::newRow("a device") << QStringLiteral("--output") << QStringLiteral("/dev/null")
                              << QStringLiteral("vorl: /dev/null is a device, not a file; nothing was recorded");
    // The unit's own pseudo-terminal is a device too.
    QTest::newRow("the unit's own port") << QStringLiteral("--output") << QStringLiteral("{unit}")
                                         << QStringLiteral("is a device, not a file");
    QTest::newRow("a folder") << QStringLiteral("--output") << QStringLiteral("{dir}")
                              << QStringLiteral("is a folder, not a file");
    // The link exists but its target does not; the end of the test checks that the target was not
    // created through it.
    QTest::newRow("a link that leads nowhere")
        << QStringLiteral("--output") << QStringLiteral("{dir}/dangling")
        << QStringLiteral(
               "dangling is a symbolic link to {dir}/missing.csv, which does not exist; nothing was recorded");
    // --metrics is checked the same way, with the option named in front of the message.
    QTest::newRow("metrics to a device") << QStringLiteral("--metrics") << QStringLiteral("/dev/null")
                                         << QStringLiteral("vorl: --metrics: /dev/null is a device");
}

void TestCli::recordRefusesUnfitOutput()
{
    QFETCH(QString, option);
    QFETCH(QString, path);
    QFETCH(QString, err);
    Transcript unit; // refused before the port is opened: the unit hears nothing
    QTemporaryDir work;
    // Made for every row, though only the dangling row uses it.
    QVERIFY(QFile::link(work.filePath(QStringLiteral("missing.csv")), work.filePath(QStringLiteral("dangling"))));
    // Replaces {dir} and {unit} in both the path and the expected message.
    const auto fill = [&](QString text) {
        return text.replace(QStringLiteral("{dir}"), work.path()).replace(QStringLiteral("{unit}"), unit.devicePath());
    };
    const Result result = runVorl({QStringLiteral("--port"), unit.devicePath(), QStringLiteral("record"),
                                   QStringLiteral("--count"), QStringLiteral("1"), option, fill(path)});
    QCOMPARE(result.status, 2);
    QVERIFY2(result.err.contains(fill(err)) && result.err.count(QLatin1Char('\n')) == 1, qPrintable(result.err));
    QVERIFY(unit.server().commands().empty());
    // The dangling link's target was not created.
    QVERIFY(!QFileInfo::exists(work.filePath(QStringLiteral("missing.csv"))));
}

void TestCli::recordRowsOnATerminal()
{
    // Standard output and standard error on one pseudo-terminal, as in a shell.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0);
    QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
    const QString terminal = QString::fromLocal8Bit(::ptsname(master));
    std::vector<Step> hostile = kTick;
    // The TEMP? reply carries a title sequence and a screen clear inside the number.
    hostile[2].reply = "24\x1b]0;HACKED\x07\x1b[2J.10";
    // A three-byte LD current reply with a NUL in the middle; the explicit length keeps the NUL,
    // where a plain literal would stop at it.
    hostile[3].reply = std::string(
        "4\0"
        "5",
        3);
    // Three rows, the middle one with control characters; there is no --output, so rows go to
    // standard output.
    Transcript unit(identitySteps() + kTick + hostile + kTick);
    QProcess record;
    record.setStandardOutputFile(terminal);
    record.setStandardErrorFile(terminal);
    record.start(binary("vorl"),
                 {QStringLiteral("--port"), unit.devicePath(), QStringLiteral("record"), QStringLiteral("--count"),
                  QStringLiteral("3"), QStringLiteral("--interval"), QStringLiteral("0.1")});
    QByteArray shown;
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    // Read while it runs: a terminal's buffer is small.
    for (QDeadlineTimer deadline(30000); !deadline.hasExpired();) {
        // Waits 20 ms at a time and reads whatever arrived in between; the last pass after the end
        // picks up the rest.
        const bool done = record.waitForFinished(20);
        for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
            shown.append(buffer, int(n));
        if (done || record.state() == QProcess::NotRunning)
            break;
    }
    ::close(master);
    QCOMPARE(record.exitCode(), 0);
    QVERIFY2(!shown.contains('\x1b') && !shown.contains('\0') && !shown.contains('\x07'), shown.constData());
    // ESC, BEL and NUL appear as their visible symbols inside the row, between its commas.
    QVERIFY2(shown.contains(QStringLiteral(",24\u241B]0;HACKED\u2407\u241B[2J.10,4\u24005,").toUtf8()),
             shown.constData());
    // Each row starts a line of its own: the status line is blanked before it.
    const QList<QByteArray> lines = shown.split('\n');
    int rows = 0;
    for (QByteArray line : lines) {
        if (line.endsWith('\r')) // the terminal's own CR before its LF
            line.chop(1);
        // Only the text after the last CR stays visible on the terminal line.
        const int lastReturn = line.lastIndexOf('\r');
        const QByteArray visible = line.mid(lastReturn + 1);
        // Lines holding ",1.200," are the rows, since every row's voltage is 1.200; each must
        // visibly start with "20".
        if (line.contains(",1.200,"))
            QVERIFY2(visible.startsWith("20") && (++rows, true), line.constData());
        // No row is glued to the status line, such as a temperature 24.10 followed directly by a
        // row's "20".
        QVERIFY2(!line.contains("24.1020"), line.constData());
    }
    QCOMPARE(rows, 3);
    // One row is written in the singular.
    QVERIFY2(shown.contains("vorl: recording: 1 row, "), shown.constData());
}

void TestCli::recordForceLeavesAFileInUse()
{
    // Another recorder takes the file (the test holds its lock) after this one found it free,
    // while it reads the unit's identity: opening it with --force must not empty it.
    std::vector<Step> identity = identitySteps();
    // FIRM? is answered only after 1 s, giving the test time to take the lock while vorl reads the
    // identity.
    identity.front().delayMs = 1000;
    Transcript unit(identity);
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("run.csv"));
    const QByteArray recorded = "# vorl record 0.0.0\ntime,elapsed_s\n2026-12-01T10:00:00.000+01:00,0.000\n";
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(recorded) == recorded.size());
    }
    QProcess record;
    record.start(binary("vorl"),
                 {QStringLiteral("--port"), unit.devicePath(), QStringLiteral("record"), QStringLiteral("--count"),
                  QStringLiteral("1"), QStringLiteral("--output"), file, QStringLiteral("--force")});
    QVERIFY(record.waitForStarted());
    // The first command has arrived, so vorl is now reading the identity.
    QTRY_VERIFY_WITH_TIMEOUT(!unit.server().commands().empty(), 20000);
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    // flock with LOCK_NB must succeed at once, so vorl holds no lock on the file at this point.
    QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    // The lock is held until vorl ends and only then released.
    const bool finished = record.waitForFinished(30000);
    ::close(fd);
    QVERIFY(finished);
    const QString err = QString::fromUtf8(record.readAllStandardError());
    // vorl finds the lock when it opens the file and gives up with status 1 and a single line.
    QVERIFY2(record.exitCode() == 1 && err.startsWith(QLatin1String("vorl: ") + file + QLatin1String(" is in use by "))
                 && err.count(QLatin1Char('\n')) == 1,
             qPrintable(err));
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The file is byte for byte as before: --force did not empty it.
    QCOMPARE(f.readAll(), recorded);
}

void TestCli::metricsOnAFullDisk()
{
    // The metrics file on a file system of two pages, one taken: the first file fits, every
    // later one finds the disk full until the test frees the page. vorl runs in a mount
    // namespace of its own; the files are copied out while the disk is full and at the end.
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty())
        QSKIP("needs unshare (util-linux) to mount a small tmpfs");
    SimulatedUnit unit;
    QVERIFY(unit.start());
    QTemporaryDir work;
    QVERIFY(QDir(work.path()).mkdir(QStringLiteral("disk")));
    // Script arguments: $1 the mount point, $2 vorl, $3 the port, $4 the CSV outside the tmpfs, $5
    // and $6 the two copies of the metrics file, $7 the listing.
    const char* script
        = "mount -t tmpfs -o size=8k tmpfs \"$1\" || exit 99; "
          "head -c 4096 /dev/zero >\"$1/fill\" || exit 99; "
          "\"$2\" --port \"$3\" record --interval 0.1 --count 30 --output \"$4\" "
          "--metrics \"$1/vorl.prom\" & pid=$!; "
          // Until the recording has 10 rows, at most a minute.
          "n=0; until rows=$(grep -c '^20' \"$4\" 2>/dev/null); [ \"${rows:-0}\" -ge 10 ] "
          "|| [ $n -ge 1200 ]; do n=$((n + 1)); sleep 0.05; done; "
          "cp \"$1/vorl.prom\" \"$5\"; rm \"$1/fill\"; "
          "wait $pid; status=$?; cp \"$1/vorl.prom\" \"$6\"; ls -A \"$1\" >\"$7\"; exit $status";
    QProcess process;
    process.start(unshare, {QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"), QLatin1String(script),
                            QStringLiteral("sh"), work.filePath(QStringLiteral("disk")), binary("vorl"),
                            QString::fromStdString(unit.devicePath()), work.filePath(QStringLiteral("run.csv")),
                            work.filePath(QStringLiteral("full.prom")), work.filePath(QStringLiteral("last.prom")),
                            work.filePath(QStringLiteral("left"))});
    QVERIFY(process.waitForFinished(90000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    if (process.exitCode() == 99 || err.contains(QLatin1String("unshare: ")))
        QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs here: ") + err.simplified()));
    // The script exits with vorl's own status, taken from wait.
    QVERIFY2(process.exitCode() == 0, qPrintable(err));
    // Told once while the disk was full, and once when it was written again.
    const QString path = work.filePath(QStringLiteral("disk/vorl.prom"));
    // Exactly two lines on standard error: one when writing first fails, one when it works again;
    // the failures in between say nothing.
    QCOMPARE(err, QStringLiteral("vorl: cannot write the metrics file %1: No space left on device; it keeps what it "
                                 "last said, and is written again after the next row\n"
                                 "vorl: the metrics file %1 is written again\n")
                      .arg(path));
    const auto value = [](const QString& text, const char* name) {
        const QRegularExpression line(QStringLiteral("^%1\\{[^}]*\\} (\\S+)$").arg(QLatin1String(name)),
                                      QRegularExpression::MultilineOption);
        return line.match(text).captured(1);
    };
    // While the disk was full: the last whole file, that of the first row.
    const QString full = readAll(work.filePath(QStringLiteral("full.prom")));
    QVERIFY2(full.endsWith(QLatin1Char('\n')) && full.contains(QLatin1String("\nvorl_unit_info{")), qPrintable(full));
    // The copy taken while the disk was full still holds the file written after the first row.
    QCOMPARE(value(full, "vorl_rows_total"), QStringLiteral("1"));
    QCOMPARE(value(full, "vorl_up"), QStringLiteral("1"));
    // Written again at the rows after: the last says all 30 and that the recording ended.
    const QString last = readAll(work.filePath(QStringLiteral("last.prom")));
    // The final file counts all 30 rows and says down.
    QCOMPARE(value(last, "vorl_rows_total"), QStringLiteral("30"));
    QCOMPARE(value(last, "vorl_up"), QStringLiteral("0"));
    // Only vorl.prom is left in the tmpfs: the fill file was removed by the script, and no
    // temporary file stayed behind.
    QCOMPARE(readAll(work.filePath(QStringLiteral("left"))), QStringLiteral("vorl.prom\n"));
    // The CSV was on the ordinary disk and got all 30 rows.
    QCOMPARE(dataRows(readAll(work.filePath(QStringLiteral("run.csv"))).split(QLatin1Char('\n'))), 30);
}

void TestCli::recordRefusesAnotherUsersLink_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("othersLink"); // the link belongs to nobody; otherwise to this user
    QTest::addColumn<bool>("toFolder");   // the link stands for the folder above the file
    QTest::newRow("--metrics, another user's link") << QStringLiteral("--metrics") << true << false;
    QTest::newRow("--output, another user's link") << QStringLiteral("--output") << true << false;
    QTest::newRow("--output, through another user's link to a folder") << QStringLiteral("--output") << true << true;
    // A link owned by this user is replaced by the metrics file, and its target is left as it is.
    QTest::newRow("--metrics, one's own link: replaced, not its target")
        << QStringLiteral("--metrics") << false << false;
}

void TestCli::recordRefusesAnotherUsersLink()
{
    QFETCH(QString, option);
    QFETCH(bool, othersLink);
    QFETCH(bool, toFolder);
    // Giving a link to another user with lchown needs root; otherwise the test is skipped.
    if (::geteuid() != 0)
        QSKIP("needs root to give a link to another user (lchown)");
    const passwd* nobody = ::getpwnam("nobody");
    // Without a "nobody" account, a fixed uid and gid are used instead.
    const uid_t otherUid = nobody ? nobody->pw_uid : 65534;
    const gid_t otherGid = nobody ? nobody->pw_gid : 65534;
    SimulatedUnit unit;
    QVERIFY(unit.start());
    QTemporaryDir work;
    QVERIFY(QDir(work.path()).mkdir(QStringLiteral("shared")) && QDir(work.path()).mkdir(QStringLiteral("safe")));
    const QString shared = work.filePath(QStringLiteral("shared"));
    QVERIFY(::chmod(QFile::encodeName(shared).constData(), 01777) == 0); // as /tmp is
    const QString victim = work.filePath(QStringLiteral("safe/victim"));
    const QByteArray precious = "precious\n";
    {
        QFile f(victim);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(precious) == precious.size());
    }
    const QString link = shared + (toFolder ? QStringLiteral("/folder") : QStringLiteral("/vorl.prom"));
    // The link leads to the victim file, or to its folder when toFolder is set.
    QVERIFY(QFile::link(toFolder ? work.filePath(QStringLiteral("safe")) : victim, link));
    if (othersLink)
        QVERIFY(::lchown(QFile::encodeName(link).constData(), otherUid, otherGid) == 0);
    // Through the folder link, the path reaches safe/victim.
    const QString path = toFolder ? link + QStringLiteral("/victim") : link;
    QStringList args = {QStringLiteral("--port"),
                        QString::fromStdString(unit.devicePath()),
                        QStringLiteral("record"),
                        QStringLiteral("--count"),
                        QStringLiteral("1"),
                        option,
                        path};
    // --force would let vorl replace an existing output file, so the link check has to refuse
    // before any write.
    if (option == QLatin1String("--output"))
        args << QStringLiteral("--force");
    const Result result = runVorl(args);
    // The victim keeps its content in every row.
    QCOMPARE(readAll(victim).toUtf8(), precious);
    if (othersLink) {
        QCOMPARE(result.status, 2);
        // The message names the path given, the link, the link's owner by name and uid, and the
        // shared folder; without the account, only the uid form is accepted.
        QVERIFY2(result.err.startsWith(QStringLiteral("vorl: %1: the symbolic link %2 belongs to %3 (uid %4), in the "
                                                      "shared folder %5;")
                                           .arg(path, link, QString::fromLocal8Bit(nobody ? nobody->pw_name : ""))
                                           .arg(otherUid)
                                           .arg(shared))
                     || (!nobody && result.err.contains(QStringLiteral("belongs to uid %1").arg(otherUid))),
                 qPrintable(result.err));
        QCOMPARE(result.err.count(QLatin1Char('\n')), 1);
        QVERIFY(unit.server().commands().empty());
        return;
    }
    QVERIFY2(result.status == 0, qPrintable(result.err));
    // The rename replaced the link itself with the metrics file.
    QVERIFY(!QFileInfo(link).isSymLink());
    QVERIFY2(readAll(link).contains(QLatin1String("\nvorl_unit_info{")), qPrintable(readAll(link)));
}

void TestCli::recordRefusesOneFileForBoth_data()
{
    QTest::addColumn<QString>("metrics"); // in the test's folder, which holds run.csv and sub/
    QTest::addColumn<bool>("exists");     // run.csv is there already (--append)
    QTest::newRow("the same name") << QStringLiteral("run.csv") << true;
    // sub/.. leads back to the test's folder, so the two paths differ only as text.
    QTest::newRow("the same folder named another way") << QStringLiteral("sub/../run.csv") << true;
    QTest::newRow("a symbolic link to it") << QStringLiteral("link.prom") << true;
    // A hard link is another name for the same file.
    QTest::newRow("a hard link to it") << QStringLiteral("hard.prom") << true;
    // Neither file exists yet, but both paths still lead to one place.
    QTest::newRow("neither there yet, the folder named another way") << QStringLiteral("sub/../run.csv") << false;
}

void TestCli::recordRefusesOneFileForBoth()
{
    QFETCH(QString, metrics);
    QFETCH(bool, exists);
    Transcript unit; // refused before the port is opened: the unit hears nothing
    QTemporaryDir work;
    QVERIFY(QDir(work.path()).mkdir(QStringLiteral("sub")));
    const QString output = work.filePath(QStringLiteral("run.csv"));
    const QByteArray before = "# vorl record 0.0.0\ntime,elapsed_s\n";
    if (exists) {
        QFile f(output);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(before) == before.size());
        // Both links are made only when run.csv exists, since a hard link needs an existing file.
        QVERIFY(QFile::link(output, work.filePath(QStringLiteral("link.prom"))));
        QVERIFY(::link(QFile::encodeName(output).constData(),
                       QFile::encodeName(work.filePath(QStringLiteral("hard.prom"))).constData())
                == 0);
    }
    // --append lets an existing run.csv pass the exists check, so only the same-file check can
    // refuse.
    const Result result = runVorl({QStringLiteral("--port"), unit.devicePath(), QStringLiteral("record"),
                                   QStringLiteral("--count"), QStringLiteral("1"), QStringLiteral("--output"), output,
                                   QStringLiteral("--append"), QStringLiteral("--metrics"), work.filePath(metrics)});
    QCOMPARE(result.status, 2);
    // The whole message is compared, line end included.
    QCOMPARE(result.err, QStringLiteral("vorl: record: --metrics and --output name the same file; see vorl --help\n"));
    QVERIFY(unit.server().commands().empty());
    if (exists)
        QCOMPARE(readAll(output).toUtf8(), before);
    else
        QVERIFY(!QFileInfo::exists(output));
}

// Defines main and testContext() for this class; the included moc file carries its Q_OBJECT code.
VORL_TEST_MAIN(TestCli)
#include "test_cli.moc"
