// vorl-trend: the recording parser, the envelope, the window following a growing file and its
// zoom, the axes, the pointer's read-out, the picture of a real recording, tables of hostile
// files and hostile rows; the CSV field rule.
#include "recording/csv.h"
#include "sim/simulated_unit.h"
#include "support/held_clock.h"
#include "support/programs.h"
#include "support/test_main.h"
#include "trend/axis_ticks.h"
#include "trend/envelope.h"
#include "trend/recording_file.h"
#include "trend/recording_loader.h"
#include "trend/recording_parser.h"
#include "trend/trend_window.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <limits>
#include <random>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const QByteArray kHeader
    = "time,elapsed_s,tec_voltage,tec_current,tec_temperature,ld_current,body_temperature,set_point\n";

QByteArray row(int second, const QByteArray& temperature = "24.10")
{
    const QDateTime time = QDateTime(QDate(2026, 12, 16), QTime(10, 0), Qt::OffsetFromUTC, 3600).addSecs(second);
    return time.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")).toUtf8() + "+01:00," + QByteArray::number(second)
           + ".000,1.2,0.55," + temperature + ",45.0,28.7,25.00\n";
}

QByteArray recording(int rows)
{
    QByteArray text = "# vorl record 0.0.0\n# laser_serial: LD-1\n# started: 2026-12-16T10:00:00.000+01:00\n" + kHeader;
    for (int i = 0; i < rows; ++i)
        text += row(i);
    return text;
}

/// The bytes of a literal, NULs and all.
template <int N> QByteArray bytes(const char (&text)[N])
{
    return QByteArray(text, N - 1);
}

bool writeFile(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile file(path);
    return file.open(mode) && file.write(bytes) == bytes.size();
}

/// A recording of rows one second apart (or as times gives them), written fast enough for
/// hundreds of thousands of rows: the time of day only, from a start at midnight UTC+1.
QByteArray plainRecording(int rows, const std::function<qint64(int)>& timeMs = nullptr)
{
    QByteArray text = "# vorl record 0.0.0\n# laser_serial: LD-1\n" + kHeader;
    text.reserve(rows * 80 + 200);
    char line[128];
    for (int i = 0; i < rows; ++i) {
        const qint64 ms = timeMs ? timeMs(i) : qint64(i) * 1000;
        const int day = int(ms / 86400000);
        const qint64 ofDay = ms % 86400000;
        const int length = std::snprintf(
            line, sizeof line, "2026-11-%02dT%02d:%02d:%02d.%03d+01:00,%d.000,1.200,0.550,%.2f,45.0,28.70,25.00\n",
            day + 1, int(ofDay / 3600000), int(ofDay / 60000 % 60), int(ofDay / 1000 % 60), int(ofDay % 1000), i,
            24.0 + 0.5 * std::sin(i / 500.0));
        text.append(line, length);
    }
    return text;
}

/// vorl-trend's exit status, standard output and standard error with env as given (no display).
int runTrendIn(const QProcessEnvironment& env, const QStringList& args, QString* out, QString* err)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(binary("vorl-trend"), args);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    *out = QString::fromUtf8(process.readAllStandardOutput());
    *err = QString::fromUtf8(process.readAllStandardError());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

/// vorl-trend's exit status and standard error, without a display: --png must do without one.
int runTrend(const QStringList& args, QString* err)
{
    QString out;
    return runTrendIn(withoutDisplay(), args, &out, err);
}

/// The longest the GUI thread may be held up by a load, at a stretch. AddressSanitizer's
/// allocator poisons the shadow of every large block it hands out, so the turn that makes room
/// for a whole file's rows costs it up to about 90 ms on a loaded machine, against under 10 ms in
/// a normal build; a real block (the load on the GUI thread, a wait in a turn) is larger still.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kTurnBoundMs = 150;
#else
constexpr double kTurnBoundMs = 50;
#endif

/// The highest and lowest y of everything drawn for a column.
QPair<double, double> drawnRange(const QVector<QVector<QPointF>>& runs)
{
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (const auto& run : runs) {
        for (const QPointF& p : run) {
            low = std::min(low, p.y());
            high = std::max(high, p.y());
        }
    }
    return {low, high};
}

int pointCount(const QVector<QVector<QPointF>>& runs)
{
    int count = 0;
    for (const auto& run : runs)
        count += run.size();
    return count;
}

/// Distinct colours in a part of the image: a blank chart has a handful.
int colours(const QImage& image, const QRect& area)
{
    QSet<QRgb> seen;
    for (int y = area.top(); y <= area.bottom(); y += 2)
        for (int x = area.left(); x <= area.right(); x += 2)
            seen.insert(image.pixel(x, y));
    return seen.size();
}

/// Rows made in memory, one every stepMs from 2026-12-16 09:00 UTC: every column 24.1 but the
/// set point, 25.
RecordingData rowsEvery(qint64 stepMs, std::size_t count)
{
    RecordingData data;
    data.segmentStarts = {0};
    data.values.assign(6, std::vector<float>(count, 24.1f));
    data.values[5].assign(count, 25.0f);
    const qint64 start = QDateTime(QDate(2026, 12, 16), QTime(9, 0), Qt::UTC).toMSecsSinceEpoch();
    for (std::size_t i = 0; i < count; ++i)
        data.timeMs.push_back(start + qint64(i) * stepMs);
    return data;
}

/// The widget as it paints itself, one pixel a unit whatever the screen's density.
QImage picture(QWidget* widget)
{
    QImage image(widget->size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    widget->render(&image);
    return image;
}

} // namespace

class TestTrend : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void csvFields_data();
    void csvFields();
    void parsesPiecesAsWhole();
    void valuesThatAreNoNumbersAreGaps();
    void aLineOverTheLimitIsNeverHeld();
    void hostileFiles_data();
    void hostileFiles();
    void recordingOfAGarbledUnitDraws();
    void pictureOfARecording();
    void envelopeKeepsEveryExtreme();
    void envelopeDraws_data();
    void envelopeDraws();
    void valueTicks_data();
    void valueTicks();
    void timeTicks_data();
    void timeTicks();
    void textIsShownAsText();
    void breaksAreDrawn_data();
    void breaksAreDrawn();
    void spikeOfOneRowInAYear();
    void zoomOutStopsAtTheWhole();
    void hoverShowsTheValues();
    void windowFitsTheScreen();
    void windowKeepsASpikeOfOneRow();
    void appendedRecordingsFollowEachOther();
    void windowFollowsTheFile();
    void zoomIsSharedAndReset();
    void breaksWhereTheLineStops_data();
    void breaksWhereTheLineStops();
    void aClockSteppingBackCostsNoMore();
    void pictureNeverOverwritesARecording_data();
    void pictureNeverOverwritesARecording();
    void usageWithoutADisplay_data();
    void usageWithoutADisplay();
    void aFileRewrittenInPlaceIsReadAfresh();
    void loadingNeverHoldsUpTheWindow();
    void closingEndsTheLoad();
    void readerRunsAtMostThreePiecesAhead();
    void roomOnlyForATakerThatAsks_data();
    void roomOnlyForATakerThatAsks();
    void aFileTooBigForTheMemoryIsRefused_data();
    void aFileTooBigForTheMemoryIsRefused();
    void cgroupMemoryRoom_data();
    void cgroupMemoryRoom();
    void aFileTooBigForTheAddressSpaceIsTold();
    void anAllocationThatFailsStopsTheRead();
    void breaksInView_data();
    void breaksInView();
    void chartsShareOneTimeAxis();
    void steepLinesAreJoined();
    void hoverGivesTheNearestRow();
    void severalRunsLieOverEachOther_data();
    void severalRunsLieOverEachOther();
};

void TestTrend::initTestCase()
{
    if (!QFile::exists(binary("vorl-trend")) || !QFile::exists(binary("vorl")))
        QSKIP("VORL_BIN_DIR does not hold vorl and vorl-trend (run through ctest)");
}

void TestTrend::csvFields_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("written");

    QTest::newRow("number") << QStringLiteral("24.10") << QStringLiteral("24.10");
    QTest::newRow("comma") << QStringLiteral("1,2") << QStringLiteral("\"1,2\"");
    QTest::newRow("quote") << QStringLiteral("say \"hi\"") << QStringLiteral("\"say \"\"hi\"\"\"");
    QTest::newRow("only a quote") << QStringLiteral("\"") << QStringLiteral("\"\"\"\"");
    QTest::newRow("CR") << QStringLiteral("a\rb") << QStringLiteral("\"a\rb\"");
    QTest::newRow("LF") << QStringLiteral("a\nb") << QStringLiteral("\"a\nb\"");
    QTest::newRow("CR LF") << QStringLiteral("a\r\nb") << QStringLiteral("\"a\r\nb\"");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("leading space") << QStringLiteral(" =1") << QStringLiteral(" =1");
    QTest::newRow("=") << QStringLiteral("=SUM(1+1)") << QStringLiteral("'=SUM(1+1)");
    QTest::newRow("+") << QStringLiteral("+cmd|' /C calc'!A0") << QStringLiteral("'+cmd|' /C calc'!A0");
    QTest::newRow("-") << QStringLiteral("-2+3") << QStringLiteral("'-2+3");
    QTest::newRow("@") << QStringLiteral("@SUM(1+1)") << QStringLiteral("'@SUM(1+1)");
    QTest::newRow("TAB") << QStringLiteral("\t=1") << QStringLiteral("'\t=1");
    QTest::newRow("CR first") << QStringLiteral("\r=1") << QStringLiteral("\"'\r=1\"");
    QTest::newRow("formula with a comma") << QStringLiteral("=1,2") << QStringLiteral("\"'=1,2\"");
    QTest::newRow("minus alone") << QStringLiteral("-") << QStringLiteral("'-");
    QTest::newRow("negative number") << QStringLiteral("-1.50") << QStringLiteral("-1.50");
    QTest::newRow("signed exponent") << QStringLiteral("-1e-3") << QStringLiteral("-1e-3");
    QTest::newRow("plus number") << QStringLiteral("+3") << QStringLiteral("+3");
    QTest::newRow("own quote") << QStringLiteral("'abc") << QStringLiteral("'abc");
    QTest::newRow("own quote before a formula") << QStringLiteral("'=1") << QStringLiteral("''=1");
    QTest::newRow("own quote before a number") << QStringLiteral("'-1.5") << QStringLiteral("'-1.5");
}

void TestTrend::csvFields()
{
    // As vorl record writes the field, and as vorl-trend reads it back.
    QFETCH(QString, value);
    QFETCH(QString, written);
    QCOMPARE(Csv::field(value), written);
    QStringList fields;
    QString error;
    QVERIFY2(Csv::split(Csv::row({value, QStringLiteral("x")}), &fields, &error), qPrintable(error));
    QCOMPARE(fields.size(), 2);
    QCOMPARE(Csv::unmarked(fields.at(0)), value);
    QCOMPARE(fields.at(1), QStringLiteral("x"));
}

void TestTrend::parsesPiecesAsWhole()
{
    // Comments anywhere, a quoted reply, a gap and a reply that is no number.
    const QByteArray text = recording(2) + "# connection lost: device removed\n# reconnected\n"
                            + "2026-12-16T10:00:05.000+01:00,5.000,\"1,2\",,24.30,45.0,28.7,25.00\r\n";
    RecordingParser whole;
    QVERIFY(whole.feed(text));
    QVERIFY(whole.finish());
    RecordingParser pieces;
    for (char c : text)
        QVERIFY(pieces.feed(QByteArray(1, c)));
    QVERIFY(pieces.finish());
    const RecordingData& rows = whole.data();
    QCOMPARE(rows.rows(), std::size_t(3));
    QCOMPARE(pieces.data().rows(), std::size_t(3));
    QCOMPARE(
        RecordingParser::readingColumns(),
        (QStringList{QStringLiteral("tec_voltage"), QStringLiteral("tec_current"), QStringLiteral("tec_temperature"),
                     QStringLiteral("ld_current"), QStringLiteral("body_temperature"), QStringLiteral("set_point")}));
    QCOMPARE(whole.comments().at(1), QStringLiteral("laser_serial: LD-1"));
    QCOMPARE(whole.comments().size(), 5);
    QCOMPARE(pieces.data().timeMs, rows.timeMs);
    for (int v = 0; v < 6; ++v) {
        for (std::size_t i = 0; i < 3; ++i) {
            const float a = rows.values[std::size_t(v)][i];
            const float b = pieces.data().values[std::size_t(v)][i];
            QVERIFY(a == b || (std::isnan(a) && std::isnan(b)));
        }
    }
    QCOMPARE(rows.timeMs.at(0), QDateTime(QDate(2026, 12, 16), QTime(9, 0), Qt::UTC).toMSecsSinceEpoch());
    QCOMPARE(rows.timeMs.at(2) - rows.timeMs.at(0), 5000);
    QVERIFY(std::isnan(rows.values[0][2])); // "1,2" is no number
    QVERIFY(std::isnan(rows.values[1][2])); // no reply
    QCOMPARE(rows.values[2][2], 24.3f);
    QCOMPARE(whole.gaps(), qint64(2));
    // Times as QDateTime reads them, however they are written.
    RecordingParser kinds;
    QVERIFY(kinds.feed(kHeader + "2026-12-16T09:00:00Z,0,1,1,1,1,1,1\n2026-12-16T04:00:00.5-05:00,0,1,1,1,1,1,1\n"
                       + "2024-02-29T10:00:00.123456+01:00,0,1,1,1,1,1,1\n"));
    QCOMPARE(kinds.data().rows(), std::size_t(3));
    QCOMPARE(kinds.data().timeMs.at(0), QDateTime(QDate(2026, 12, 16), QTime(9, 0), Qt::UTC).toMSecsSinceEpoch());
    QCOMPARE(kinds.data().timeMs.at(1),
             QDateTime(QDate(2026, 12, 16), QTime(9, 0, 0, 500), Qt::UTC).toMSecsSinceEpoch());
    QCOMPARE(kinds.data().timeMs.at(2),
             QDateTime(QDate(2024, 2, 29), QTime(9, 0, 0, 123), Qt::UTC).toMSecsSinceEpoch());
    // Over midnight, and into another offset from UTC, as the rows before them are written.
    RecordingParser midnight;
    QVERIFY(midnight.feed(kHeader
                          + "2026-12-16T23:59:59.250+01:00,0,1,1,1,1,1,1\n2026-12-17T00:00:01.250+01:00,0,1,1,1,1,1,1\n"
                          + "2026-12-17T00:00:02.250+00:00,0,1,1,1,1,1,1\n"));
    QCOMPARE(midnight.data().timeMs.at(1) - midnight.data().timeMs.at(0), 2000);
    QCOMPARE(midnight.data().timeMs.at(2) - midnight.data().timeMs.at(1), 3601000);
    // A line still being written is not a problem until the file is complete.
    RecordingParser growing;
    QVERIFY(growing.feed(recording(1) + "2026-12-16T10:00:01.000+01:00,1.0"));
    QCOMPARE(growing.data().rows(), std::size_t(1));
    QVERIFY(!growing.failed());
    QVERIFY(growing.feed("00,1.2,0.55,24.10,45.0,28.7,25.00\n"));
    QCOMPARE(growing.data().rows(), std::size_t(2));
}

void TestTrend::valuesThatAreNoNumbersAreGaps()
{
    // What a misbehaving unit's replies become in a recording; the rows after them still count.
    const QByteArray text = recording(2)
                            + bytes(
                                "2026-12-16T10:00:02.000+01:00,2.000,\xEF\xBF\xBD"
                                "1.2,\xFF\xFE,1\0002,\x1B]0;title\x07,'=1+1,\"25\x0D\"\n")
                            + row(3);
    RecordingParser parser;
    QVERIFY(parser.feed(text));
    QVERIFY(parser.finish());
    QCOMPARE(parser.skippedRows(), qint64(0));
    const RecordingData& data = parser.data();
    QCOMPARE(data.rows(), std::size_t(4));
    for (std::size_t column = 0; column < 6; ++column) {
        QVERIFY2(std::isnan(data.values[column][2]), qPrintable(QString::number(column)));
        QCOMPARE(data.values[column][3], data.values[column][1]);
    }
    QCOMPARE(parser.gaps(), qint64(6));
    // Told as the panel shows such a reply: a sign for U+FFFD's byte stays U+FFFD.
    QCOMPARE(parser.firstGap(), QStringLiteral("line 7, tec_voltage: \"\uFFFD1.2\""));
    RecordingParser controls;
    QVERIFY(controls.feed(recording(0) + bytes("2026-12-16T10:00:00.000+01:00,0,1\0002,1,1,1,1,1\n")));
    QCOMPARE(controls.firstGap(), QStringLiteral("line 5, tec_voltage: \"1\u24002\""));
    RecordingParser formula;
    QVERIFY(formula.feed(recording(0) + "2026-12-16T10:00:00.000+01:00,0,1,'=1+1,1,1,1,1\n"));
    QCOMPARE(formula.firstGap(), QStringLiteral("line 5, tec_current: \"=1+1\""));

    // In the window the gap breaks the line in two.
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("run.csv"));
    QVERIFY(writeFile(file, text));
    TrendWindow window(file);
    QVERIFY2(window.load(true), qPrintable(window.problem()));
    const auto runs = window.drawnRuns(QStringLiteral("tec_temperature"));
    QCOMPARE(runs.size(), 2);
    QCOMPARE(runs.at(0).size(), 2);
    QCOMPARE(runs.at(1).size(), 1);
    const QLabel* status = window.findChild<QLabel*>(QStringLiteral("status"));
    QVERIFY2(status->text().contains(QStringLiteral("6 values are gaps in their lines")), qPrintable(status->text()));
}

void TestTrend::aLineOverTheLimitIsNeverHeld()
{
    // A file of another kind (no line end for ever) is read in pieces, as the window does.
    RecordingParser parser;
    QVERIFY(parser.feed(recording(1)));
    const QByteArray piece(64 * 1024, 'x');
    int fed = 0;
    while (parser.feed(piece)) {
        QVERIFY(parser.pendingBytes() <= RecordingParser::kLineLimit);
        QVERIFY2(++fed < 100, "the line was never refused");
    }
    QCOMPARE(fed, RecordingParser::kLineLimit / piece.size());
    QVERIFY(parser.pendingBytes() <= RecordingParser::kLineLimit);
    QCOMPARE(parser.error(), QStringLiteral("line 6: not a recording: a line longer than 1 MiB"));
    QCOMPARE(parser.data().rows(), std::size_t(1));
}

void TestTrend::hostileFiles_data()
{
    QTest::addColumn<QString>("kind"); // "file" holds content; the others are no regular files
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message"); // after "vorl-trend: FILE: "; empty: none at all
    QTest::addColumn<bool>("picture");    // the complete rows are still drawn

    const QString file = QStringLiteral("file");
    QTest::newRow("plain text") << file << QByteArray("hello, world\nsecond line\n") << 1
                                << QStringLiteral("line 1: not a recording") << false;
    QTest::newRow("empty") << file << QByteArray() << 1 << QStringLiteral("line 1: not a recording: the file is empty")
                           << false;
    QTest::newRow("a picture") << file << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x01\0", 20) << 1
                               << QStringLiteral("line 1: not a recording: this line is not text") << false;
    QTest::newRow("comments only") << file << QByteArray("# vorl record 0.0.0\n# started: now\n") << 1
                                   << QStringLiteral("line 2: not a recording: there is no header row") << false;
    QTest::newRow("unknown column") << file << QByteArray("# vorl record 0.0.0\ntime,elapsed_s,tec_pressure\n") << 1
                                    << QStringLiteral("line 2: unknown column \"tec_pressure\"") << false;
    QTest::newRow("column twice") << file << QByteArray("time,set_point,set_point\n") << 1
                                  << QStringLiteral("line 1: column \"set_point\" appears twice") << false;
    QTest::newRow("header only") << file << kHeader << 0
                                 << QStringLiteral("the recording has no rows yet; the charts are empty") << true;
    QTest::newRow("U+FFFD, other bytes, NUL and controls in values")
        << file
        << recording(2) + bytes("2026-12-16T10:00:02.000+01:00,2.000,\xEF\xBF\xBD\x31,\xFF,1\0002,\x1B[2J,\x0D,\x7F\n")
               + row(3)
        << 0 << QString() << true;
    // Drawn as text, never as markup (see textIsShownAsText): the picture, and no complaint.
    QTest::newRow("markup in # lines and values")
        << file
        << "# laser_model: <font size=7 color=red>TEC OVERHEAT</font>\n# <img src=\"/etc/hostname\">\n" + kHeader
               + row(0) + row(1, "x<font size=7 color=red>TEC OVERHEAT - UNPLUG NOW</font>x")
        << 0 << QString() << true;
    QTest::newRow("truncated last line") << file << recording(3) + "2026-12-16T10:00:03.000+01:00,3.000,1.2" << 1
                                         << QStringLiteral("line 8: the last line is incomplete") << true;
    QTest::newRow("short row in the middle")
        << file << recording(2) + "2026-12-16T10:00:02.000+01:00,2.0,1.2\n" + row(3) << 1
        << QStringLiteral("line 7: 3 fields where the header has 8; the row is left out") << true;
    QTest::newRow("not a time") << file
                                << recording(1) + "yesterday,1.0,1.2,0.55,24.1,45.0,28.7,25.00\n" + row(2)
                                       + "\x1B[2J,1.0,1.2,0.55,24.1,45.0,28.7,25.00\n"
                                << 1
                                << QStringLiteral(
                                       "line 6: \"yesterday\" is not a time; the row is left out, and 1 more like it")
                                << true;
    QTest::newRow("quote not closed") << file
                                      << recording(1)
                                             + "2026-12-16T10:00:01.000+01:00,1.0,\"1.2,0.55,24.1,45.0,28.7,25.00\n"
                                      << 1 << QStringLiteral("line 6: a quoted field is not closed") << true;
    QTest::newRow("a line over the limit")
        << file << recording(2) + QByteArray(3 << 20, '\0') << 1
        << QStringLiteral("line 7: not a recording: a line longer than 1 MiB") << true;
    QTest::newRow("a byte order mark") << file << "\xEF\xBB\xBF" + recording(3) << 0 << QString() << true;
    QTest::newRow("a byte order mark before the header")
        << file << "\xEF\xBB\xBF" + kHeader + row(0) << 0 << QString() << true;
    QTest::newRow("semicolons")
        << file << QByteArray("time;elapsed_s;tec_voltage\n2026-12-16T10:00:00.000+01:00;0,000;1,2\n") << 1
        << QStringLiteral(
               "line 1: not a recording as vorl record writes it: its fields are separated by \";\", not by commas")
        << false;
    QTest::newRow("tabs") << file << QByteArray("time\telapsed_s\ttec_voltage\n") << 1
                          << QStringLiteral(
                                 "line 1: not a recording as vorl record writes it: its fields are separated by tabs")
                          << false;
    QTest::newRow("decimal commas")
        << file << recording(1) + "2026-12-16T10:00:01.000+01:00,1,000,1,2,0,55,24,10,45,0,28,7,25,00\n"
        << 1 << QStringLiteral("line 6: 15 fields where the header has 8 (numbers written with decimal commas?")
        << true;
    QTest::newRow("missing") << QStringLiteral("missing") << QByteArray() << 1 << QStringLiteral("no such file")
                             << false;
    QTest::newRow("directory") << QStringLiteral("directory") << QByteArray() << 1
                               << QStringLiteral("a directory, not a file") << false;
#ifdef Q_OS_LINUX
    QTest::newRow("FIFO") << QStringLiteral("fifo") << QByteArray() << 1
                          << QStringLiteral("a FIFO (named pipe), not a file") << false;
    QTest::newRow("device") << QStringLiteral("/dev/zero") << QByteArray() << 1
                            << QStringLiteral("a device, not a file") << false;
#endif
}

void TestTrend::hostileFiles()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(bool, picture);
    QTemporaryDir work;
    QString file = work.filePath(QStringLiteral("bad.csv"));
    if (kind == QLatin1String("file"))
        QVERIFY(writeFile(file, content));
    else if (kind == QLatin1String("directory"))
        QVERIFY(QDir().mkdir(file));
    else if (kind == QLatin1String("fifo"))
        QCOMPARE(QProcess::execute(QStringLiteral("mkfifo"), {file}), 0); // nobody ever writes to it
    else if (kind.startsWith(QLatin1Char('/')))
        file = kind;
    const QString png = work.filePath(QStringLiteral("out.png"));
    QString err;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(runTrend({QStringLiteral("--png"), png, file}, &err), status);
    // Refused at once: nothing waited for, nothing read to the end.
    QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
    if (message.isEmpty())
        QVERIFY2(!err.contains(QLatin1String("vorl-trend:")), qPrintable(err));
    else
        QVERIFY2(err.contains(QStringLiteral("vorl-trend: %1: %2").arg(file, message)), qPrintable(err));
    QCOMPARE(QFile::exists(png), picture);
}

void TestTrend::recordingOfAGarbledUnitDraws()
{
    // Every reply starts with a byte that is not UTF-8: the file is read to its end, every
    // value a gap, and the picture says why.
    ServerOptions options;
    options.faults.invalidUtf8 = true;
    SimulatedUnit unit(options);
    QVERIFY(unit.start());
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("run.csv"));
    QProcess record;
    record.start(binary("vorl"),
                 {QStringLiteral("--port"), QString::fromStdString(unit.devicePath()), QStringLiteral("record"),
                  QStringLiteral("--count"), QStringLiteral("3"), QStringLiteral("--interval"), QStringLiteral("0.1"),
                  QStringLiteral("--output"), file});
    QVERIFY(record.waitForFinished(20000));
    QCOMPARE(record.exitCode(), 0);
    QString err;
    QCOMPARE(runTrend({QStringLiteral("--png"), work.filePath(QStringLiteral("trend.png")), file}, &err), 0);
    QCOMPARE(err.contains(QLatin1String("vorl-trend:")), false);
    TrendWindow window(file);
    QVERIFY2(window.load(true), qPrintable(window.problem()));
    QCOMPARE(window.rows(), 3);
    const QLabel* status = window.findChild<QLabel*>(QStringLiteral("status"));
    QVERIFY2(status->text().contains(QStringLiteral("18 values are gaps in their lines"))
                 && status->text().contains(QChar(QChar::ReplacementCharacter)),
             qPrintable(status->text()));
}

void TestTrend::pictureOfARecording()
{
    SimulatedUnit unit;
    QVERIFY(unit.start());
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("run.csv"));
    QProcess record;
    record.start(binary("vorl"),
                 {QStringLiteral("--port"), QString::fromStdString(unit.devicePath()), QStringLiteral("record"),
                  QStringLiteral("--count"), QStringLiteral("8"), QStringLiteral("--interval"), QStringLiteral("0.1"),
                  QStringLiteral("--output"), file});
    QVERIFY(record.waitForFinished(20000));
    QCOMPARE(record.exitCode(), 0);

    const QString png = work.filePath(QStringLiteral("trend.png"));
    QString err;
    QCOMPARE(runTrend({QStringLiteral("--png"), png, QStringLiteral("--size"), QStringLiteral("900x700"), file}, &err),
             0);
    QVERIFY2(!err.contains(QLatin1String("propagateSizeHints")), qPrintable(err));
    const QImage image(png);
    QCOMPARE(image.size(), QSize(900, 700));
    // Flat colour packs small: an uncompressed picture of this size is 1.8 MB.
    QVERIFY2(QFileInfo(png).size() < 200 * 1024, qPrintable(QString::number(QFileInfo(png).size())));
    // Each of the three charts, a third of the height below the summary line, has lines drawn.
    for (int chart = 0; chart < 3; ++chart) {
        const QRect area(0, 40 + chart * 220, 900, 200);
        QVERIFY2(colours(image, area) > 60,
                 qPrintable(QStringLiteral("chart %1: %2 colours").arg(chart).arg(colours(image, area))));
    }

    // The same picture from a window that loaded the file: the parser saw every row.
    TrendWindow window(file);
    QVERIFY(window.load(true));
    QCOMPARE(window.rows(), 8);
}

void TestTrend::envelopeKeepsEveryExtreme()
{
    // A month of one-second rows with a one-row spike and a one-row dip.
    constexpr std::size_t kRows = 30 * 86400;
    constexpr std::size_t kSpike = 1234567;
    constexpr std::size_t kDip = 2000001;
    RecordingData data;
    data.values.resize(6);
    data.segmentStarts = {0};
    const qint64 start = QDateTime(QDate(2026, 12, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    data.timeMs.reserve(kRows);
    for (auto& column : data.values)
        column.reserve(kRows);
    for (std::size_t i = 0; i < kRows; ++i) {
        data.timeMs.push_back(start + qint64(i) * 1000);
        const float value = 25.0f + noise(random);
        for (auto& column : data.values)
            column.push_back(value);
    }
    data.values[2][kSpike] = 40.0f;
    data.values[2][kDip] = 10.0f;
    data.values[2][kDip + 1] = std::numeric_limits<float>::quiet_NaN();
    Envelope envelope(&data);
    envelope.update();

    const int width = 800;
    const auto lines = envelope.draw(start, start + qint64(kRows) * 1000, width);
    const Envelope::Line& line = lines.at(2);
    QCOMPARE(line.runs().size(), std::size_t(1));
    QVERIFY2(line.points.size() <= 2 * width + 2, qPrintable(QString::number(line.points.size())));
    double high = -1e9, low = 1e9;
    for (const QPointF& p : line.points) {
        high = std::max(high, p.y());
        low = std::min(low, p.y());
    }
    QCOMPARE(high, 40.0);
    QCOMPARE(low, 10.0);
    QCOMPARE(line.high, 40.0);
    QCOMPARE(line.low, 10.0);
    // Zoomed in, from the full data again: an hour round the spike has it, the hour after not.
    const qint64 spikeMs = start + qint64(kSpike) * 1000;
    QCOMPARE(envelope.draw(spikeMs - 1800000, spikeMs + 1800000, width).at(2).high, 40.0);
    QVERIFY(envelope.draw(spikeMs + 1000, spikeMs + 3600000, width).at(2).high < 26.0);
    // Close up, every row is drawn where it is, and the gap breaks the line.
    const qint64 dipMs = start + qint64(kDip) * 1000;
    const auto close = envelope.draw(dipMs - 10000, dipMs + 10000, width).at(2).runs();
    QCOMPARE(close.size(), std::size_t(2));
    QCOMPARE(close.at(0).last(), QPointF(double(dipMs), 10.0));
    QCOMPARE(close.at(1).first().x(), double(dipMs + 2000));

    // Any stretch's lowest and highest are the rows' own, whatever blocks it spans.
    std::uniform_int_distribution<std::size_t> anywhere(0, kRows);
    for (int i = 0; i < 160; ++i) {
        std::size_t a = anywhere(random);
        std::size_t b = i < 100 ? a + std::size_t(i) * 7 : anywhere(random);
        b = std::min(b, kRows);
        if (a > b)
            std::swap(a, b);
        float expectedLow = std::numeric_limits<float>::infinity();
        float expectedHigh = -expectedLow;
        for (std::size_t r = a; r < b; ++r) {
            if (!std::isnan(data.values[2][r])) {
                expectedLow = std::min(expectedLow, data.values[2][r]);
                expectedHigh = std::max(expectedHigh, data.values[2][r]);
            }
        }
        const auto got = envelope.range(2, a, b);
        QVERIFY2(got.first == expectedLow && got.second == expectedHigh,
                 qPrintable(QStringLiteral("rows %1 to %2").arg(a).arg(b)));
    }
}

void TestTrend::windowKeepsASpikeOfOneRow()
{
    // A day of one-second rows; one row's temperature jumps and falls back.
    QByteArray text = recording(0);
    text.reserve(86400 * 75);
    for (int i = 0; i < 86400; ++i)
        text += row(i, i == 51234 ? "31.50" : "24.10");
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("day.csv"));
    QVERIFY(writeFile(file, text));
    TrendWindow window(file);
    window.resize(1000, 800);
    QVERIFY(window.load(true));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.rows(), 86400);
    const auto runs = window.drawnRuns(QStringLiteral("tec_temperature"));
    QCOMPARE(drawnRange(runs), qMakePair(double(24.1f), double(31.5f)));
    // About two points a pixel column, not a point a row.
    QVERIFY2(pointCount(runs) <= 2 * 1000 * window.devicePixelRatioF() + 4,
             qPrintable(QString::number(pointCount(runs))));
    // A zoom that leaves the spike out draws none of it.
    window.zoomBy(0.1, 0.0);
    QVERIFY(window.timeRange(0).second
            < QDateTime::fromString(QStringLiteral("2026-12-16T10:00:00+01:00"), Qt::ISODate).toMSecsSinceEpoch()
                  + 51234000);
    QCOMPARE(drawnRange(window.drawnRuns(QStringLiteral("tec_temperature"))), qMakePair(double(24.1f), double(24.1f)));
}

void TestTrend::appendedRecordingsFollowEachOther()
{
    // As vorl record --append leaves a file: a "#" block and the header again after the old
    // rows; the second recording here keeps no set point and starts an hour later.
    const QByteArray second
        = "# vorl record 0.0.0\n# started: 2026-12-16T11:00:00.000+01:00\n"
          "time,elapsed_s,tec_voltage,tec_current,tec_temperature,ld_current,body_temperature\n"
          "2026-12-16T11:00:00.000+01:00,0.000,1.2,0.55,26.00,45.0,28.7\n"
          "2026-12-16T11:00:01.000+01:00,1.000,1.2,0.55,26.50,45.0,28.7\n";
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("run.csv"));
    QVERIFY(writeFile(file, recording(3) + second));
    TrendWindow window(file);
    QVERIFY2(window.load(true), qPrintable(window.problem()));
    QCOMPARE(window.rows(), 5);
    QCOMPARE(window.recordings(), 2);
    const auto full = window.timeRange(0);
    QCOMPARE(full.second - full.first, 3601000);
    // One line per recording, not one across the hour between them.
    const auto runs = window.drawnRuns(QStringLiteral("tec_temperature"));
    QCOMPARE(runs.size(), 2);
    QCOMPARE(runs.at(0).size(), 3);
    QCOMPARE(runs.at(1).last().y(), 26.5);
    QCOMPARE(window.drawnRuns(QStringLiteral("set_point")).size(), 1);
    QVERIFY(
        window.findChild<QLabel*>(QStringLiteral("summary"))->text().contains(QLatin1String("5 rows in 2 recordings")));
}

void TestTrend::windowFollowsTheFile()
{
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("run.csv"));
    QVERIFY(writeFile(file, recording(2)));
    TrendWindow window(file);
    QVERIFY(window.load(false));
    QCOMPARE(window.rows(), 2);
    const auto before = window.timeRange(0);

    QVERIFY(writeFile(file, row(2) + row(3) + "2026-12-16T10:00:04.000+01:00,4.0", QIODevice::Append));
    QTRY_COMPARE(window.rows(), 4);
    QVERIFY(window.problem().isEmpty()); // a line being written is no problem yet
    QVERIFY(writeFile(file, "00,1.2,0.55,24.10,45.0,28.7,25.00\n", QIODevice::Append));
    QTRY_COMPARE(window.rows(), 5);
    // Not zoomed: the time axis grows with the file.
    QCOMPARE(window.timeRange(0).first, before.first);
    QCOMPARE(window.timeRange(0).second - window.timeRange(0).first, 4000);

    // A row changed in place among the file's first bytes (an editor saving it): the file is
    // no longer the one read, and is read afresh.
    {
        QFile inPlace(file);
        QVERIFY(inPlace.open(QIODevice::ReadWrite));
        const int at = int(inPlace.readAll().indexOf(",24.10,"));
        QVERIFY(at > 0);
        QVERIFY(inPlace.seek(at + 1));
        QCOMPARE(inPlace.write("99.99"), qint64(5));
    }
    QVERIFY(writeFile(file, row(5), QIODevice::Append));
    QTRY_COMPARE(window.rows(), 6);
    QTRY_COMPARE(drawnRange(window.drawnRuns(QStringLiteral("tec_temperature"))),
                 qMakePair(double(24.1f), double(99.99f)));

    // Another file moved over it, longer than what was read: read afresh from its start.
    QByteArray other = recording(0);
    for (int i = 0; i < 9; ++i)
        other += row(100 + i, "30.00");
    const QString next = work.filePath(QStringLiteral("next.csv"));
    QVERIFY(writeFile(next, other));
    QCOMPARE(std::rename(QFile::encodeName(next).constData(), QFile::encodeName(file).constData()), 0);
    QTRY_COMPARE(window.rows(), 9);
    QCOMPARE(drawnRange(window.drawnRuns(QStringLiteral("tec_temperature"))), qMakePair(30.0, 30.0));

    // A new recording written under the same name starts over.
    QVERIFY(writeFile(file, recording(1)));
    QTRY_COMPARE(window.rows(), 1);
}

void TestTrend::zoomIsSharedAndReset()
{
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("run.csv"));
    QVERIFY(writeFile(file, recording(60)));
    TrendWindow window(file);
    QVERIFY(window.load(true));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const auto full = window.timeRange(1);
    QCOMPARE(full.second - full.first, 59000);

    TrendView* view = window.view(1);
    const QPoint centre = view->plotArea().center().toPoint();
    QWheelEvent wheel(QPointF(centre), QPointF(view->mapToGlobal(centre)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &wheel);
    const auto zoomed = window.timeRange(1);
    QVERIFY2(zoomed.second - zoomed.first < 50000 && zoomed.first > full.first && zoomed.second < full.second,
             qPrintable(QStringLiteral("%1 .. %2").arg(zoomed.first - full.first).arg(zoomed.second - full.first)));
    // Every chart shows the same time.
    for (int chart = 0; chart < window.chartCount(); ++chart)
        QCOMPARE(window.timeRange(chart), zoomed);
    // A zoomed view stays put while the file grows.
    QVERIFY(writeFile(file, row(60), QIODevice::Append));
    QTRY_COMPARE(window.rows(), 61);
    QCOMPARE(window.timeRange(0), zoomed);
    // The arrow keys move along by a tenth, the span kept.
    QTest::keyClick(view, Qt::Key_Right);
    const qint64 step = (zoomed.second - zoomed.first) / 10;
    for (int chart = 0; chart < window.chartCount(); ++chart)
        QCOMPARE(window.timeRange(chart), qMakePair(zoomed.first + step, zoomed.second + step));

    QTest::mouseDClick(window.view(2), Qt::LeftButton, Qt::NoModifier, window.view(2)->plotArea().center().toPoint());
    for (int chart = 0; chart < window.chartCount(); ++chart)
        QCOMPARE(window.timeRange(chart), qMakePair(full.first, full.first + 60000));
}

void TestTrend::envelopeDraws_data()
{
    QTest::addColumn<QVector<qint64>>("times");
    QTest::addColumn<QVector<float>>("values");
    QTest::addColumn<QVector<int>>("breaks");
    QTest::addColumn<qint64>("fromMs");
    QTest::addColumn<qint64>("toMs");
    QTest::addColumn<int>("width");
    QTest::addColumn<QVector<QVector<double>>>("runs"); // the values drawn, run by run

    // Rows 0 … 3 one second apart, unless told.
    const QVector<qint64> four = {0, 1000, 2000, 3000};
    QTest::newRow("a view between two rows draws both")
        << four << QVector<float>{1, 2, 3, 4} << QVector<int>{} << qint64(1200) << qint64(1800) << 100
        << QVector<QVector<double>>{{2, 3}};
    // 40 rows on 2 pixel columns: [0, 10] then [9, 20], each pair from the end nearer the line so far.
    QVector<qint64> forty;
    QVector<float> climbs;
    for (int i = 0; i < 40; ++i) {
        forty.append(i * 1000);
        climbs.append(i < 20 ? (i == 0 ? 0 : i == 19 ? 10 : 5) : (i == 20 ? 20 : i == 39 ? 9 : 15));
    }
    QTest::newRow("columns [0,10] and [9,20] drawn as 0,10,9,20")
        << forty << climbs << QVector<int>{} << qint64(0) << qint64(40000) << 2
        << QVector<QVector<double>>{{0, 10, 9, 20}};
    QTest::newRow("a break parts the line") << four << QVector<float>{1, 2, 3, 4} << QVector<int>{2} << qint64(0)
                                            << qint64(3000) << 100 << QVector<QVector<double>>{{1, 2}, {3, 4}};
    QTest::newRow("a view inside a break draws nothing across it")
        << QVector<qint64>{0, 1000, 9000000, 9001000} << QVector<float>{1, 2, 3, 4} << QVector<int>{2}
        << qint64(4000000) << qint64(5000000) << 100 << QVector<QVector<double>>{};
    QTest::newRow("a break among many rows a pixel")
        << forty << climbs << QVector<int>{20} << qint64(0) << qint64(40000) << 2
        << QVector<QVector<double>>{{0, 10}, {9, 20}};
}

void TestTrend::envelopeDraws()
{
    QFETCH(QVector<qint64>, times);
    QFETCH(QVector<float>, values);
    QFETCH(QVector<int>, breaks);
    QFETCH(qint64, fromMs);
    QFETCH(qint64, toMs);
    QFETCH(int, width);
    QFETCH(QVector<QVector<double>>, runs);
    RecordingData data;
    data.segmentStarts = {0};
    data.timeMs.assign(times.begin(), times.end());
    data.values.assign(6, std::vector<float>(values.begin(), values.end()));
    data.breaks.assign(breaks.begin(), breaks.end());
    Envelope envelope(&data);
    envelope.update();
    QVector<QVector<double>> drawn;
    for (const QVector<QPointF>& run : envelope.draw(fromMs, toMs, width).at(0).runs()) {
        drawn.append(QVector<double>());
        for (const QPointF& p : run)
            drawn.last().append(p.y());
    }
    QCOMPARE(drawn, runs);
}

void TestTrend::valueTicks_data()
{
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<QString>("someLabel");

    QTest::newRow("a temperature") << 24.93 << 25.31 << QStringLiteral("25.10");
    QTest::newRow("1e308 read as a float's highest, beside 25")
        << 25.0 << double(std::numeric_limits<float>::max()) << QStringLiteral("1e+38");
    QTest::newRow("around zero") << -2e-6 << 3e-6 << QStringLiteral("0");
    QTest::newRow("the lowest and highest floats") << -double(std::numeric_limits<float>::max())
                                                   << double(std::numeric_limits<float>::max()) << QStringLiteral("0");
    QTest::newRow("one value") << 5.0 << 5.0 << QStringLiteral("5");
    QTest::newRow("tens") << 24.1 << 40.0 << QStringLiteral("40");
    QTest::newRow("thousands") << 0.0 << 120000.0 << QStringLiteral("100000");
}

void TestTrend::valueTicks()
{
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(QString, someLabel);
    const auto ticks = Trend::valueTicks(low, high, 8);
    QVERIFY(!ticks.empty());
    QVERIFY2(ticks.size() <= 9, qPrintable(QString::number(ticks.size())));
    QStringList labels;
    for (const Trend::ValueTick& tick : ticks) {
        QVERIFY(tick.value >= low && tick.value <= high);
        // Short whatever the values: the plot keeps its width.
        QVERIFY2(tick.label.size() <= 9, qPrintable(tick.label));
        // The label tells the value to within a tenth of a step.
        const double step = ticks.size() > 1 ? ticks.at(1).value - ticks.at(0).value : 1;
        QVERIFY2(std::abs(tick.label.toDouble() - tick.value) <= step / 10, qPrintable(tick.label));
        labels.append(tick.label);
    }
    QCOMPARE(QSet<QString>(labels.begin(), labels.end()).size(), labels.size());
    QVERIFY2(labels.contains(someLabel), qPrintable(labels.join(QLatin1Char(' '))));
}

void TestTrend::timeTicks_data()
{
    QTest::addColumn<QString>("from"); // the recording's clock, ISO 8601 with its offset
    QTest::addColumn<qint64>("spanMs");
    QTest::addColumn<QString>("firstContext");
    QTest::addColumn<QString>("someLabel");
    QTest::addColumn<QString>("laterContext"); // a date or year shown again further on; empty: none

    QTest::newRow("a short recording of 3.5 s")
        << QStringLiteral("2026-12-16T11:05:58.700+01:00") << qint64(3500) << QStringLiteral("2026-12-16")
        << QStringLiteral("11:05:59.500") << QString();
    QTest::newRow("the shortest zoom, 1 s")
        << QStringLiteral("2026-12-16T11:05:59.000+01:00") << qint64(1000) << QStringLiteral("2026-12-16")
        << QStringLiteral("11:05:59.400") << QString();
    QTest::newRow("over midnight") << QStringLiteral("2026-12-16T23:10:00.000+01:00") << qint64(2 * 3600000)
                                   << QStringLiteral("2026-12-16") << QStringLiteral("00:00")
                                   << QStringLiteral("2026-12-17");
    QTest::newRow("a month") << QStringLiteral("2026-12-01T00:00:00.000+01:00") << qint64(30LL * 86400000)
                             << QStringLiteral("2026") << QStringLiteral("12-07") << QString();
    QTest::newRow("over new year") << QStringLiteral("2026-12-20T00:00:00.000-05:00") << qint64(30LL * 86400000)
                                   << QStringLiteral("2026") << QStringLiteral("01-04") << QStringLiteral("2027");
    QTest::newRow("a year") << QStringLiteral("2026-01-01T00:00:00.000+01:00") << qint64(365LL * 86400000) << QString()
                            << QStringLiteral("2026-07") << QString();
    QTest::newRow("centuries") << QStringLiteral("1900-01-01T00:00:00.000Z") << qint64(300LL * 365 * 86400000)
                               << QString() << QStringLiteral("2000") << QString();
}

void TestTrend::timeTicks()
{
    QFETCH(QString, from);
    QFETCH(qint64, spanMs);
    QFETCH(QString, firstContext);
    QFETCH(QString, someLabel);
    QFETCH(QString, laterContext);
    const QDateTime start = QDateTime::fromString(from, Qt::ISODateWithMs);
    QVERIFY(start.isValid());
    const qint64 fromMs = start.toMSecsSinceEpoch();
    const int offset = start.offsetFromUtc();
    const auto ticks = Trend::timeTicks(fromMs, fromMs + spanMs, offset, 10);
    QVERIFY2(ticks.size() >= 2 && ticks.size() <= 11, qPrintable(QString::number(ticks.size())));
    QStringList labels;
    QStringList contexts;
    for (const Trend::TimeTick& tick : ticks) {
        QVERIFY(tick.ms >= fromMs && tick.ms <= fromMs + spanMs);
        labels.append(tick.label);
        contexts.append(tick.context);
    }
    // No label twice: each is as precise as its step.
    QCOMPARE(QSet<QString>(labels.begin(), labels.end()).size(), labels.size());
    QCOMPARE(contexts.first(), firstContext);
    QVERIFY2(labels.contains(someLabel), qPrintable(labels.join(QLatin1Char(' '))));
    if (!laterContext.isEmpty())
        QVERIFY2(contexts.mid(1).contains(laterContext), qPrintable(contexts.join(QLatin1Char('|'))));
    else
        QVERIFY2(contexts.mid(1).join(QString()).isEmpty(), qPrintable(contexts.join(QLatin1Char('|'))));
    // The clock is the recording's: shown with its offset.
    QCOMPARE(Trend::timeText(fromMs, offset).left(10), from.left(10));
    QCOMPARE(Trend::offsetName(offset), offset == 0 ? QStringLiteral("UTC") : QStringLiteral("UTC") + from.right(6));
}

void TestTrend::textIsShownAsText()
{
    // A unit's reply and a hand-edited "#" line holding markup: shown as the characters they are.
    const QByteArray markup = "x<font size=7 color=red>TEC OVERHEAT - UNPLUG NOW</font>x";
    QTemporaryDir work;
    QImage red(20, 20, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QString picturePath = work.filePath(QStringLiteral("red.png"));
    QVERIFY(red.save(picturePath));
    const QByteArray text = "# vorl record 0.0.0\n# laser_model: " + markup + "\n# laser_serial: <img src=\""
                            + picturePath.toUtf8()
                            + "\" width=3000 height=3000>\n# started: 2026-12-16T10:00:00.000+01:00\n" + kHeader
                            + row(0) + row(1, markup) + row(2);
    const QString file = work.filePath(QStringLiteral("run.csv"));
    QVERIFY(writeFile(file, text));
    TrendWindow window(file);
    window.resize(1100, 900);
    QVERIFY2(window.load(true), qPrintable(window.problem()));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QLabel* summary = window.findChild<QLabel*>(QStringLiteral("summary"));
    const QLabel* status = window.findChild<QLabel*>(QStringLiteral("status"));
    QVERIFY2(summary->text().contains(QString::fromUtf8(markup)), qPrintable(summary->text()));
    QVERIFY2(status->text().contains(QStringLiteral("<font size=7")), qPrintable(status->text()));
    // Nothing red, nothing of the picture, and the lines keep their height.
    const QImage image = picture(&window);
    int reddish = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            reddish += c.red() > 200 && c.green() < 60 && c.blue() < 60;
        }
    QCOMPARE(reddish, 0);
    QVERIFY2(summary->height() < 4 * summary->fontMetrics().height(), qPrintable(QString::number(summary->height())));
    QVERIFY2(status->height() < 6 * status->fontMetrics().height(), qPrintable(QString::number(status->height())));
    // The picture keeps its size.
    const QString png = work.filePath(QStringLiteral("out.png"));
    QString err;
    QCOMPARE(runTrend({QStringLiteral("--png"), png, file}, &err), 0);
    QCOMPARE(QImage(png).size(), QSize(1100, 900));
}

void TestTrend::breaksAreDrawn_data()
{
    QTest::addColumn<qint64>("stepMs");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("breakAt");
    QTest::addColumn<qint64>("jumpMs"); // the time between the row before the break and its own

    QTest::newRow("an outage of two hours") << qint64(1000) << 100 << 50 << qint64(2 * 3600000);
    QTest::newRow("a clock jump of a day") << qint64(1000) << 100 << 50 << qint64(86400000);
    QTest::newRow("five minutes lost in a month") << qint64(60000) << 43200 << 20000 << qint64(300000);
}

void TestTrend::breaksAreDrawn()
{
    // Where the reader marks a break (after "# connection lost", or a step in time far beyond
    // the interval), the line stops and the gap is shaded, however short it is in the view.
    QFETCH(qint64, stepMs);
    QFETCH(int, rows);
    QFETCH(int, breakAt);
    QFETCH(qint64, jumpMs);
    RecordingData data = rowsEvery(stepMs, std::size_t(rows));
    for (std::size_t i = std::size_t(breakAt); i < data.rows(); ++i)
        data.timeMs[i] += jumpMs - stepMs;
    data.breaks = {std::size_t(breakAt)};
    const qint64 gapFrom = data.timeMs[std::size_t(breakAt) - 1];
    const qint64 gapTo = data.timeMs[std::size_t(breakAt)];
    TrendWindow window(QStringLiteral("memory.csv"));
    window.resize(1000, 800);
    window.showRows(std::move(data), 3600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const auto runs = window.drawnRuns(QStringLiteral("tec_temperature"));
    QCOMPARE(runs.size(), 2);
    // Each end where its row is, to within a pixel column of the plot.
    const auto range = window.timeRange(0);
    const double pixelMs = double(range.second - range.first) / window.view(0)->plotArea().width();
    QVERIFY(runs.at(0).last().x() <= double(gapFrom) + std::max(double(stepMs), pixelMs));
    QVERIFY(runs.at(1).first().x() >= double(gapTo) - std::max(double(stepMs), pixelMs));
    QVERIFY2(window.findChild<QLabel*>(QStringLiteral("summary"))->text().contains(QLatin1String("1 break")),
             qPrintable(window.findChild<QLabel*>(QStringLiteral("summary"))->text()));
    // The shade, in the middle of the gap, halfway down the plot, where no line runs.
    TrendView* view = window.view(0);
    const QRectF plot = view->plotArea();
    const double x
        = plot.left() + double((gapFrom + gapTo) / 2 - range.first) / double(range.second - range.first) * plot.width();
    const QImage image = picture(view);
    const QRgb shade = image.pixel(int(x), int(plot.top() + plot.height() * 0.3));
    QVERIFY2(shade == qRgb(0xd8, 0xd8, 0xd8), qPrintable(QString::number(shade, 16)));

    // Zoomed in to the gap's length around it and moved on, so that the view ends inside it:
    // shaded up to the plot's right edge.
    const qint64 middle = (gapFrom + gapTo) / 2;
    const double span = double(range.second - range.first);
    window.zoomBy(double(gapTo - gapFrom) / span, double(middle - range.first) / span);
    const auto zoomed = window.timeRange(0);
    window.pan(-double(zoomed.second - middle) / double(zoomed.second - zoomed.first));
    const auto shifted = window.timeRange(0);
    QVERIFY2(shifted.second > gapFrom && shifted.second < gapTo && shifted.first < gapFrom,
             qPrintable(QStringLiteral("%1 to %2").arg(shifted.first - gapFrom).arg(shifted.second - gapFrom)));
    const QImage edge = picture(view);
    const QRgb atEdge = edge.pixel(int(plot.right()) - 2, int(plot.top() + plot.height() * 0.3));
    QVERIFY2(atEdge == qRgb(0xd8, 0xd8, 0xd8), qPrintable(QString::number(atEdge, 16)));
}

void TestTrend::spikeOfOneRowInAYear()
{
    // A year of ten-second rows; one row's temperature jumps to 40 and falls back.
    RecordingData data = rowsEvery(10000, 365 * 8640);
    const std::size_t spike = 2000017;
    data.values[2][spike] = 40.0f;
    const qint64 spikeMs = data.timeMs[spike];
    TrendWindow window(QStringLiteral("year.csv"));
    window.resize(1100, 900);
    window.showRows(std::move(data), 0);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(drawnRange(window.drawnRuns(QStringLiteral("tec_temperature"))), qMakePair(double(24.1f), 40.0));
    // In the picture: the highest pixel of the line's colour stands in the spike's pixel column.
    TrendView* view = window.view(0);
    const QRectF plot = view->plotArea();
    const auto range = window.timeRange(0);
    const double spikeX
        = plot.left() + double(spikeMs - range.first) / double(range.second - range.first) * plot.width();
    const QImage image = picture(view);
    const QRgb colour = view->series(0).color.rgb();
    int topX = -1;
    int topY = image.height();
    for (int y = int(plot.top()) + 1; y < int(plot.bottom()) && topX < 0; ++y)
        for (int x = int(plot.left()) + 1; x < int(plot.right()); ++x)
            if (image.pixel(x, y) == colour) {
                topX = x;
                topY = y;
                break;
            }
    QVERIFY2(std::abs(topX - spikeX) <= 1.5, qPrintable(QStringLiteral("%1 against %2").arg(topX).arg(spikeX)));
    QVERIFY2(topY < plot.top() + plot.height() * 0.2, qPrintable(QString::number(topY)));
}

void TestTrend::zoomOutStopsAtTheWhole()
{
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("run.csv"));
    QVERIFY(writeFile(file, recording(60)));
    TrendWindow window(file);
    QVERIFY(window.load(true));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const auto full = window.timeRange(0);
    QCOMPARE(full.second - full.first, 59000);
    TrendView* view = window.view(0);
    // Far more presses of "-" than would once overflow the time; then out with the wheel and right clicks.
    for (int i = 0; i < 300; ++i)
        QTest::keyClick(view, Qt::Key_Minus);
    QCOMPARE(window.timeRange(0), full);
    QTest::mouseClick(view, Qt::RightButton, Qt::NoModifier, view->plotArea().center().toPoint());
    QCOMPARE(window.timeRange(0), full);
    // In to the shortest span, then panned far past either end: it stays on the recording.
    for (int i = 0; i < 300; ++i)
        QTest::keyClick(view, Qt::Key_Plus);
    const auto close = window.timeRange(0);
    QCOMPARE(close.second - close.first, 1000);
    for (int i = 0; i < 2000; ++i)
        QTest::keyClick(view, Qt::Key_Right);
    QCOMPARE(window.timeRange(0), qMakePair(full.second - 1000, full.second));
    for (int i = 0; i < 2000; ++i)
        QTest::keyClick(view, Qt::Key_Left);
    QCOMPARE(window.timeRange(0), qMakePair(full.first, full.first + 1000));
    for (int i = 0; i < 300; ++i)
        QTest::keyClick(view, Qt::Key_Minus);
    QCOMPARE(window.timeRange(2), full);
}

void TestTrend::hoverShowsTheValues()
{
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("run.csv"));
    QByteArray text = recording(0);
    for (int i = 0; i < 60; ++i)
        text += row(i, i == 30 ? "26.25" : "24.10");
    QVERIFY(writeFile(file, text));
    TrendWindow window(file);
    window.resize(1000, 800);
    QVERIFY(window.load(true));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    TrendView* view = window.view(0);
    const QRectF plot = view->plotArea();
    // The pointer over row 30 (of 0 … 59).
    const QPoint at(int(plot.left() + plot.width() * 30 / 59.0 + 0.5), int(plot.center().y()));
    QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(view->mapToGlobal(at)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    const QStringList shown = view->hoverText();
    QVERIFY2(shown.size() == 3, qPrintable(shown.join(QLatin1Char('|'))));
    QCOMPARE(shown.at(0), QStringLiteral("2026-12-16 10:00:30.000 UTC+01:00"));
    QCOMPARE(shown.at(1), QStringLiteral("TEC temperature: 26.25"));
    QCOMPARE(shown.at(2), QStringLiteral("Set point: 25"));
    // Every chart shows the same time, with its own lines.
    QVERIFY2(window.view(1)->hoverText().value(1).startsWith(QLatin1String("TEC current: 0.55")),
             qPrintable(window.view(1)->hoverText().join(QLatin1Char('|'))));
    QCOMPARE(window.view(2)->hoverText().value(0), shown.at(0));
    // The line is drawn at the pointer.
    const QImage image = picture(view);
    const int y = int(plot.top() + plot.height() * 0.9);
    int lineX = -1;
    for (int x = at.x() - 1; x <= at.x() + 1; ++x)
        lineX = image.pixel(x, y) == qRgb(0x70, 0x70, 0x70) ? x : lineX;
    QVERIFY2(lineX >= 0, qPrintable(QString::number(image.pixel(at.x(), y), 16)));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(view, &leave);
    QVERIFY(view->hoverText().isEmpty());
}

void TestTrend::windowFitsTheScreen()
{
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("run.csv"));
    QVERIFY(writeFile(file, recording(3)));
    TrendWindow window(file);
    QVERIFY(window.load(true));
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    QVERIFY2(window.width() <= room.width() && window.height() <= room.height(),
             qPrintable(QStringLiteral("%1x%2 on %3x%4")
                            .arg(window.width())
                            .arg(window.height())
                            .arg(room.width())
                            .arg(room.height())));
    // A screen with room gets the usual size.
    if (room.width() >= 1200 && room.height() >= 1000)
        QCOMPARE(window.size(), QSize(1100, 900));
}

void TestTrend::breaksWhereTheLineStops_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QVector<int>>("breaks"); // rows a line must not be drawn into
    QTest::addColumn<int>("segments");

    auto rows = [](const QVector<int>& seconds) {
        QByteArray text;
        for (int second : seconds)
            text += row(second);
        return text;
    };
    QVector<int> steady;
    for (int i = 0; i < 30; ++i)
        steady.append(i);
    QTest::newRow("steady") << kHeader + rows(steady) << QVector<int>{} << 1;
    QTest::newRow("an outage") << kHeader + rows({0, 1, 2}) + "# connection lost: device removed\n# reconnected\n"
                                      + rows({3, 4})
                               << QVector<int>{3} << 1;
    QTest::newRow("an outage before the first row")
        << kHeader + "# connection lost: device removed\n" + rows({0, 1}) << QVector<int>{} << 1;
    QVector<int> jump = steady;
    jump.append({7230, 7231, 7232});
    QTest::newRow("two hours without rows") << kHeader + rows(jump) << QVector<int>{30} << 1;
    QVector<int> early = {0, 1, 2, 3, 7200};
    for (int i = 7201; i < 7230; ++i)
        early.append(i);
    QTest::newRow("a jump among the first rows") << kHeader + rows(early) << QVector<int>{4} << 1;
    QVector<int> slow = {0, 5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70, 75, 80, 85, 92, 100};
    QTest::newRow("one and a half intervals is no gap, more is") << kHeader + rows(slow) << QVector<int>{19} << 1;
    QVector<int> missed = steady;
    missed.append({31, 32, 34});
    QTest::newRow("a slot without a row") << kHeader + rows(missed) << QVector<int>{30, 32} << 1;
    QVector<int> day = steady;
    day.append({86430, 86431});
    QTest::newRow("a clock a day ahead") << kHeader + rows(day) << QVector<int>{30} << 1;
    QTest::newRow("a clock set back an hour") << kHeader + rows(steady) + rows({-3600, -3599}) << QVector<int>{} << 2;
    QTest::newRow("a recording after another")
        << kHeader + rows(steady) + kHeader + rows({9000, 9001}) << QVector<int>{} << 2;
}

void TestTrend::breaksWhereTheLineStops()
{
    QFETCH(QByteArray, text);
    QFETCH(QVector<int>, breaks);
    QFETCH(int, segments);
    // Read whole, and in pieces handed over as the window takes them: the same breaks.
    RecordingParser whole;
    QVERIFY(whole.feed(text));
    QVERIFY(whole.finish());
    const std::vector<std::size_t> expected(breaks.begin(), breaks.end());
    QCOMPARE(whole.data().breaks, expected);
    QCOMPARE(whole.outages(), qint64(breaks.size()));
    QCOMPARE(int(whole.data().segmentStarts.size()), segments);
    RecordingParser reader;
    RecordingParser window;
    for (int at = 0; at < text.size(); at += 97) {
        QVERIFY(reader.feed(text.mid(at, 97)));
        window.takeOver(reader, reader.takeRows());
        if (at == text.size() / 2 / 97 * 97) {
            // Halfway, the rows so far move into room made on the reading thread.
            RecordingData room;
            room.values.resize(std::size_t(RecordingParser::readingColumns().size()));
            room.reserve(std::size_t(text.size()));
            const qint64* const made = room.timeMs.data();
            QVERIFY(window.moveInto(std::move(room)));
            QCOMPARE(window.data().timeMs.data(), made);
        }
    }
    QVERIFY(reader.finish());
    window.takeOver(reader, reader.takeRows());
    QCOMPARE(window.data().breaks, expected);
    QCOMPARE(window.data().segmentStarts, whole.data().segmentStarts);
    QCOMPARE(window.data().timeMs, whole.data().timeMs);
    for (std::size_t column = 0; column < whole.data().values.size(); ++column)
        QVERIFY(std::equal(window.data().values[column].begin(), window.data().values[column].end(),
                           whole.data().values[column].begin(), whole.data().values[column].end(),
                           [](float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }));
    QCOMPARE(window.outages(), whole.outages());
}

void TestTrend::aClockSteppingBackCostsNoMore()
{
    // 1 ms back every other row, against the same rows with a clock that only rises.
    constexpr int kRows = 200000;
    const QByteArray clean = plainRecording(kRows);
    const QByteArray stepping = plainRecording(kRows, [](int i) { return 5000 + qint64(i) * 1000 - (i % 2) * 1001; });
    QTemporaryDir work;
    double cpu[2] = {};
    int points[2] = {};
    for (int kind = 0; kind < 2; ++kind) {
        const QString file = work.filePath(kind == 0 ? QStringLiteral("clean.csv") : QStringLiteral("stepping.csv"));
        QVERIFY(writeFile(file, kind == 0 ? clean : stepping));
        const std::clock_t start = std::clock();
        TrendWindow window(file);
        window.resize(1000, 800);
        QVERIFY2(window.load(true), qPrintable(window.problem()));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.repaint();
        cpu[kind] = double(std::clock() - start) * 1000.0 / CLOCKS_PER_SEC;
        QCOMPARE(window.rows(), qint64(kRows));
        points[kind] = pointCount(window.drawnRuns(QStringLiteral("tec_temperature")));
    }
    // The nudged rows stay in one stretch: as many points drawn, and about the time.
    QVERIFY2(points[1] <= points[0] + 8,
             qPrintable(QStringLiteral("%1 points, clean %2").arg(points[1]).arg(points[0])));
    QVERIFY2(cpu[1] <= 1.5 * cpu[0] + 300, qPrintable(QStringLiteral("%1 ms, clean %2 ms").arg(cpu[1]).arg(cpu[0])));
    RecordingParser parser;
    QVERIFY(parser.feed(stepping));
    QCOMPARE(parser.data().segmentStarts.size(), std::size_t(1));
    QCOMPARE(parser.data().breaks.size(), std::size_t(0));
    // The rows' memory is the clean file's: one time and six values a row, nothing per step.
    RecordingParser cleanParser;
    QVERIFY(cleanParser.feed(clean));
    QCOMPARE(parser.data().timeMs.size(), cleanParser.data().timeMs.size());
}

void TestTrend::pictureNeverOverwritesARecording_data()
{
    QTest::addColumn<QString>("target"); // "input", "text", "png", "new", "directory"
    QTest::addColumn<bool>("force");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("written"); // the target holds the picture afterwards

    QTest::newRow("onto its input") << QStringLiteral("input") << false << 2
                                    << QStringLiteral("is the recording itself; nothing was written") << false;
    QTest::newRow("onto another file") << QStringLiteral("text") << false << 2
                                       << QStringLiteral("exists and is not a PNG picture; nothing was written")
                                       << false;
    QTest::newRow("onto an empty file") << QStringLiteral("empty") << false << 2
                                        << QStringLiteral("exists and is not a PNG picture") << false;
    QTest::newRow("onto a directory") << QStringLiteral("directory") << false << 2 << QStringLiteral("is a directory")
                                      << false;
    QTest::newRow("onto an old picture") << QStringLiteral("png") << false << 0 << QString() << true;
    QTest::newRow("a new file") << QStringLiteral("new") << false << 0 << QString() << true;
    QTest::newRow("onto another file, forced") << QStringLiteral("text") << true << 0 << QString() << true;
}

void TestTrend::pictureNeverOverwritesARecording()
{
    QFETCH(QString, target);
    QFETCH(bool, force);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(bool, written);
    QTemporaryDir work;
    const QString input = work.filePath(QStringLiteral("run.csv"));
    const QByteArray recorded = recording(5);
    QVERIFY(writeFile(input, recorded));
    QString out = work.filePath(QStringLiteral("out.png"));
    QByteArray before;
    if (target == QLatin1String("input")) {
        out = input;
        before = recorded;
    } else if (target == QLatin1String("text")) {
        before = "notes I keep\n";
        QVERIFY(writeFile(out, before));
    } else if (target == QLatin1String("empty")) {
        QVERIFY(writeFile(out, QByteArray()));
    } else if (target == QLatin1String("directory")) {
        QVERIFY(QDir().mkdir(out));
    } else if (target == QLatin1String("png")) {
        QImage old(10, 10, QImage::Format_RGB32);
        old.fill(Qt::red);
        QVERIFY(old.save(out, "PNG"));
    }
    QStringList args = {QStringLiteral("--png"), out, input};
    if (force)
        args.prepend(QStringLiteral("--force"));
    QString stdOut, err;
    QCOMPARE(runTrendIn(withoutDisplay(), args, &stdOut, &err), status);
    if (!message.isEmpty())
        QVERIFY2(err.contains(message), qPrintable(err));
    QFile result(out);
    if (written) {
        QCOMPARE(QImage(out).size(), QSize(1100, 900));
    } else if (target != QLatin1String("directory")) {
        QVERIFY(result.open(QIODevice::ReadOnly));
        QCOMPARE(result.readAll(), before);
    }
}

void TestTrend::usageWithoutADisplay_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << 0 << QStringLiteral("vorl-trend ")
                               << QString();
    QTest::newRow("a size too small") << QStringList{QStringLiteral("--size"), QStringLiteral("200x200"),
                                                     QStringLiteral("FILE")}
                                      << 2 << QString()
                                      << QStringLiteral("vorl-trend: --size needs WIDTHxHEIGHT in pixels");
    QTest::newRow("an unknown option") << QStringList{QStringLiteral("--colour"), QStringLiteral("FILE")} << 2
                                       << QString() << QStringLiteral("vorl-trend: Unknown option 'colour'");
    QStringList nine;
    for (int i = 0; i < 9; ++i)
        nine.append(QStringLiteral("F%1.csv").arg(i));
    QTest::newRow("nine files") << nine << 2 << QString()
                                << QStringLiteral("vorl-trend: at most 8 recordings are drawn together, not 9");
    QTest::newRow("an alignment that is none")
        << QStringList{QStringLiteral("--align"), QStringLiteral("start"), QStringLiteral("A"), QStringLiteral("B")}
        << 2 << QString() << QStringLiteral("vorl-trend: --align needs clock or elapsed");
    QTest::newRow("two files without a display")
        << QStringList{QStringLiteral("A"), QStringLiteral("B")} << 1 << QString()
        << QStringLiteral("vorl-trend: no display to show the window on");
    QTest::newRow("--force without --png") << QStringList{QStringLiteral("--force"), QStringLiteral("FILE")} << 2
                                           << QString() << QStringLiteral("vorl-trend: --force goes with --png");
    QTest::newRow("a window without a display") << QStringList{QStringLiteral("FILE")} << 1 << QString()
                                                << QStringLiteral("vorl-trend: no display to show the window on");
}

void TestTrend::usageWithoutADisplay()
{
    // Told before Qt looks for a display, which it would end the program for (134).
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QString stdOut, stdErr;
    QCOMPARE(runTrendIn(withoutDisplay(), args, &stdOut, &stdErr), status);
    QVERIFY2(stdOut.startsWith(out), qPrintable(stdOut));
    QVERIFY2(stdErr.startsWith(err), qPrintable(stdErr));
}

void TestTrend::aFileRewrittenInPlaceIsReadAfresh()
{
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("follow.csv"));
    QVERIFY(writeFile(file, recording(4)));
    TrendWindow window(file);
    QVERIFY(window.load(false));
    QCOMPARE(window.rows(), 4);
    QVERIFY(window.findChild<QLabel*>(QStringLiteral("summary"))->text().contains(QLatin1String("4 rows")));

    // cp bigger.csv follow.csv: the same inode, another recording of more rows. Read afresh,
    // not its bytes after the old ones as more rows of the old.
    QByteArray bigger
        = "# vorl record 0.0.0\n# laser_serial: LD-2\n# started: 2026-12-16T12:00:00.000+01:00\n" + kHeader;
    for (int i = 0; i < 9; ++i)
        bigger += row(7200 + i, "30.00");
    QVERIFY(writeFile(file, bigger));
    QTRY_COMPARE(window.rows(), 9);
    QVERIFY2(window.problem().isEmpty(), qPrintable(window.problem()));
    QCOMPARE(drawnRange(window.drawnRuns(QStringLiteral("tec_temperature"))), qMakePair(30.0, 30.0));
    QCOMPARE(window.recordings(), 1);

    // The same recording again with a row changed and one more: the file's first bytes differ.
    QByteArray changed = bigger;
    changed.replace(changed.indexOf("30.00"), 5, "31.00");
    QVERIFY(writeFile(file, changed + row(7209, "30.00")));
    QTRY_COMPARE(window.rows(), 10);
    QCOMPARE(drawnRange(window.drawnRuns(QStringLiteral("tec_temperature"))), qMakePair(30.0, 31.0));

    // A row changed among the last bytes read, past the first kilobyte, and one more row: the
    // bytes before where reading stopped differ, and the file is read afresh.
    QByteArray longer = recording(0);
    for (int i = 0; i < 40; ++i)
        longer += row(i);
    QVERIFY(writeFile(file, longer));
    QTRY_COMPARE(window.rows(), 40);
    QByteArray lastChanged = longer;
    lastChanged.replace(lastChanged.lastIndexOf("24.10"), 5, "35.00");
    QVERIFY(lastChanged.size() - lastChanged.lastIndexOf("35.00") < 256 && lastChanged.lastIndexOf("35.00") > 1024);
    QVERIFY(writeFile(file, lastChanged + row(40)));
    QTRY_COMPARE(window.rows(), 41);
    QTRY_COMPARE(drawnRange(window.drawnRuns(QStringLiteral("tec_temperature"))), qMakePair(double(24.1f), 35.0));

    // Cut short: what is left is all there is.
    QVERIFY(writeFile(file, recording(1)));
    QTRY_COMPARE(window.rows(), 1);
    QVERIFY2(window.problem().isEmpty(), qPrintable(window.problem()));
    const QString summary = window.findChild<QLabel*>(QStringLiteral("summary"))->text();
    QVERIFY2(summary.endsWith(QStringLiteral("  ·  1 row")), qPrintable(summary));
}

void TestTrend::loadingNeverHoldsUpTheWindow()
{
    // A timer on the GUI thread sees every turn of its event loop while a long recording loads.
    // The time between two turns, less what the thread spent runnable but waiting for a
    // processor, is how long the window was held up: its work and any wait within a turn count,
    // a shared machine's queue does not. A plain event loop runs it: QTRY_'s own loop sleeps
    // between its turns, which would count too.
    // Drawing the charts again from the rows so far is left out: its cost is the zoom's, which
    // the bench holds to a frame; the window hidden, nothing is painted.
    constexpr int kRows = 600000;
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("long.csv"));
    QVERIFY(writeFile(file, plainRecording(kRows)));
    for (const bool shown : {false, true}) {
        TrendWindow window(file);
        window.resize(1000, 800);
        if (shown) {
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
        }
        // The charts' first layout, which a new window does in its first turn, rows or none.
        QCoreApplication::processEvents();
        window.startLoading(false);
        double longest = 0;
        double longestWithDrawing = 0;
        int drawingsWhileLoading = 0;
        QString progress;
        HeldClock held;
        held.start();
        double before = held.elapsedMs();
        double drawnBefore = window.drawingCpuNs() / 1e6;
        int turnsAfterEnd = 0;
        QEventLoop loop;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        QObject::connect(&probe, &QTimer::timeout, [&]() {
            const double now = held.elapsedMs();
            const double drawn = window.drawingCpuNs() / 1e6;
            longest = std::max(longest, now - before - (drawn - drawnBefore));
            longestWithDrawing = std::max(longestWithDrawing, now - before);
            if (drawn != drawnBefore && window.rows() < kRows)
                ++drawingsWhileLoading;
            before = now;
            drawnBefore = drawn;
            if (window.findChild<QProgressBar*>(QStringLiteral("progress"))->isVisibleTo(&window))
                progress = window.findChild<QProgressBar*>(QStringLiteral("progress"))->text();
            // A turn more after the one that took the last rows, so that one is measured too.
            if (!window.loading() && ++turnsAfterEnd > 1)
                loop.quit();
        });
        probe.start(5);
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        loop.exec();
        probe.stop();
        QVERIFY(!window.loading());
        QCOMPARE(window.rows(), qint64(kRows));
        qInfo("%s: the GUI thread's longest turn %.1f ms, %.1f ms with the charts' drawing", shown ? "shown" : "hidden",
              longest, longestWithDrawing);
        if (!shown)
            QVERIFY2(longest <= kTurnBoundMs,
                     qPrintable(QStringLiteral("the GUI thread was busy %1 ms at a stretch").arg(longest)));
        // The window said how far the reading was; shown, the charts filled in as the rows came.
        QVERIFY2(progress.contains(QLatin1String("rows read")) && progress.contains(QLatin1String(" %")),
                 qPrintable(progress));
        QVERIFY(!window.findChild<QProgressBar*>(QStringLiteral("progress"))->isVisibleTo(&window));
        if (shown)
            QVERIFY2(drawingsWhileLoading >= 1, qPrintable(QString::number(drawingsWhileLoading)));
        QCOMPARE(drawnRange(window.drawnRuns(QStringLiteral("tec_temperature"))).second, double(24.5f));
    }
    // The same file as another run: its rows too go into room the reading thread made.
    TrendWindow window(file);
    window.addRun(file);
    window.startLoading(false);
    QTRY_VERIFY_WITH_TIMEOUT(!window.loading(), 120000);
    RecordingParser whole;
    QVERIFY(whole.feed(plainRecording(kRows)));
    QCOMPARE(window.runRows(0).rows(), whole.data().rows());
    QCOMPARE(window.runRows(0).timeMs, whole.data().timeMs);
    QCOMPARE(window.runRows(0).values, whole.data().values);
}

void TestTrend::closingEndsTheLoad()
{
    constexpr int kRows = 600000;
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("long.csv"));
    QVERIFY(writeFile(file, plainRecording(kRows)));
    QElapsedTimer clock;
    {
        TrendWindow window(file);
        window.show();
        window.startLoading(false);
        // The reading thread runs at most a few pieces ahead of what the window has taken.
        window.waitForFirstPiece(60000);
        QVERIFY(window.loading());
        window.close();
        // The reading thread itself ends, not only the window's taking of its rows.
        QVERIFY2(waitWithoutEvents([&window] { return window.readerEnded(); }, 2000),
                 "the reading thread runs on after the close");
        const qint64 rowsAtClose = window.rows();
        QVERIFY2(rowsAtClose > 0 && rowsAtClose < kRows / 2, qPrintable(QString::number(rowsAtClose)));
        // Events still come: what the reader sent before it ended reaches the window, which
        // takes no more rows of it.
        QTRY_VERIFY_WITH_TIMEOUT(window.piecesAhead() == 0, 5000);
        QCOMPARE(window.rows(), rowsAtClose);
        clock.start();
    }
    // The reading thread ended within a chunk of it, not at the end of the file.
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
}

void TestTrend::aFileTooBigForTheMemoryIsRefused_data()
{
    // 200,000 rows need about 8 MB; the rows after the first check (about 185,000) about 7.4 MB,
    // which must fit in nine tenths of the free memory.
    QTest::addColumn<quint64>("limit");
    QTest::addColumn<bool>("refused");
    QTest::newRow("a quarter of what is needed") << quint64(2000000) << true;
    QTest::newRow("all but a little of the free memory") << quint64(7600000) << true;
    QTest::newRow("well within the free memory") << quint64(12000000) << false;
}

void TestTrend::aFileTooBigForTheMemoryIsRefused()
{
    // The same check as against the machine's free memory, against a small limit.
    QFETCH(quint64, limit);
    QFETCH(bool, refused);
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("big.csv"));
    QVERIFY(writeFile(file, plainRecording(200000)));
    TrendWindow window(file);
    window.setMemoryLimit(limit);
    QCOMPARE(window.load(true), !refused);
    if (!refused) {
        QCOMPARE(window.rows(), qint64(200000));
        return;
    }
    // The rows are told from the bytes the first ones took: about the file's 200000.
    const QRegularExpression told(
        QStringLiteral(
            "too long for this machine's memory: its 20[0-9]{4} rows need about 8 MB, and about %1 MB is free; "
            "the first [0-9]+ rows are shown")
            .arg(double(limit) / 1e6, 0, 'f', 0));
    QVERIFY2(told.match(window.problem()).hasMatch(), qPrintable(window.problem()));
    QVERIFY(window.rows() < 200000);
}

void TestTrend::readerRunsAtMostThreePiecesAhead()
{
    // Nothing takes the pieces (no event is processed): the reader sends three and waits.
    constexpr int kRows = 600000; // about ten pieces
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("long.csv"));
    QVERIFY(writeFile(file, plainRecording(kRows)));
    qint64 rows = 0;
    RecordingLoader loader(file, [&rows](RecordingPiece& piece) { rows += qint64(piece.rows.rows()); });
    loader.read(true);
    QVERIFY(waitWithoutEvents(
        [&loader] { return loader.waitingForTaker() || loader.piecesAhead() > RecordingLoader::kAhead; }, 30000));
    QCOMPARE(loader.piecesAhead(), RecordingLoader::kAhead);
    QVERIFY(loader.busy());
    // Taken, the pieces let the reader go on to the end.
    QTRY_VERIFY_WITH_TIMEOUT(!loader.busy(), 60000);
    QCOMPARE(rows, qint64(kRows));
    QCOMPARE(loader.piecesAhead(), 0);
}

void TestTrend::roomOnlyForATakerThatAsks_data()
{
    QTest::addColumn<bool>("asked");  // RecordingLoader::Room::Made
    QTest::addColumn<bool>("finish"); // the file is complete: read for a picture
    QTest::addColumn<bool>("room");   // a piece brings room for every row
    QTest::newRow("the window's own file") << true << false << true;
    QTest::newRow("an overlaid run") << false << false << false;
    QTest::newRow("a picture") << true << true << false;
}

void TestTrend::roomOnlyForATakerThatAsks()
{
    // The reading thread touches every page of the room it makes: made for a taker that does
    // not move its rows into it, it is the file's memory twice over, freed on the GUI thread.
    QFETCH(bool, asked);
    QFETCH(bool, finish);
    QFETCH(bool, room);
    constexpr int kRows = 400000;
    static_assert(kRows > RecordingLoader::kRoomRows, "room is made for a long file only");
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("long.csv"));
    QVERIFY(writeFile(file, plainRecording(kRows)));
    qint64 rows = 0;
    std::size_t roomRows = 0;
    RecordingLoader loader(
        file,
        [&](RecordingPiece& piece) {
            rows += qint64(piece.rows.rows());
            roomRows = std::max(roomRows, piece.room.timeMs.capacity());
        },
        asked ? RecordingLoader::Room::Made : RecordingLoader::Room::None);
    loader.read(finish);
    QTRY_VERIFY_WITH_TIMEOUT(!loader.busy(), 60000);
    QCOMPARE(rows, qint64(kRows));
    if (room)
        QVERIFY2(roomRows >= std::size_t(kRows), qPrintable(QString::number(roomRows)));
    else
        QCOMPARE(roomRows, std::size_t(0));
}

void TestTrend::cgroupMemoryRoom_data()
{
    // A /proc and /sys tree of its own: the files each layout has, and what is left to take.
    QTest::addColumn<QStringList>("files"); // "path=content"
    QTest::addColumn<qint64>("room");       // -1: no limit
    const QString v2 = QStringLiteral("proc/self/cgroup=0::/user.slice/job\n");
    QTest::newRow("v2: its own limit, less what it holds but its file cache")
        << QStringList{v2, QStringLiteral("sys/fs/cgroup/cgroup.controllers=memory"),
                       QStringLiteral("sys/fs/cgroup/user.slice/job/memory.max=500000000"),
                       QStringLiteral("sys/fs/cgroup/user.slice/job/memory.current=300000000"),
                       QStringLiteral(
                           "sys/fs/cgroup/user.slice/job/memory.stat=active_file 7\ninactive_file 100000000\n")}
        << qint64(300000000);
    QTest::newRow("v2: no limit of its own, a tighter one above")
        << QStringList{v2,
                       QStringLiteral("sys/fs/cgroup/cgroup.controllers=memory"),
                       QStringLiteral("sys/fs/cgroup/user.slice/job/memory.max=max"),
                       QStringLiteral("sys/fs/cgroup/user.slice/job/memory.current=50000000"),
                       QStringLiteral("sys/fs/cgroup/user.slice/memory.max=200000000"),
                       QStringLiteral("sys/fs/cgroup/user.slice/memory.current=150000000")}
        << qint64(50000000);
    QTest::newRow("v2: no limit anywhere")
        << QStringList{v2, QStringLiteral("sys/fs/cgroup/cgroup.controllers=memory"),
                       QStringLiteral("sys/fs/cgroup/user.slice/job/memory.max=max\n")}
        << qint64(-1);
    QTest::newRow("v2 beside v1 (the hybrid layout)")
        << QStringList{QStringLiteral("proc/self/cgroup=4:memory:/\n0::/job\n"),
                       QStringLiteral("sys/fs/cgroup/unified/job/memory.max=400000000"),
                       QStringLiteral("sys/fs/cgroup/unified/job/memory.current=100000000")}
        << qint64(300000000);
    QTest::newRow("v1: its limit and usage, less its inactive file cache")
        << QStringList{QStringLiteral("proc/self/cgroup=5:cpu,cpuacct:/\n4:memory:/docker/abc\n"),
                       QStringLiteral("sys/fs/cgroup/memory/docker/abc/memory.limit_in_bytes=524288000"),
                       QStringLiteral("sys/fs/cgroup/memory/docker/abc/memory.usage_in_bytes=424288000"),
                       QStringLiteral(
                           "sys/fs/cgroup/memory/docker/abc/memory.stat=cache 9\ntotal_inactive_file 24288000\n")}
        << qint64(124288000);
    QTest::newRow("v1 in a container: the host's path is not there, its own group is the root")
        << QStringList{QStringLiteral("proc/self/cgroup=4:memory:/docker/abc\n"),
                       QStringLiteral("sys/fs/cgroup/memory/memory.limit_in_bytes=100000000"),
                       QStringLiteral("sys/fs/cgroup/memory/memory.usage_in_bytes=40000000")}
        << qint64(60000000);
    QTest::newRow("v1: no limit (the highest page multiple)")
        << QStringList{QStringLiteral("proc/self/cgroup=4:memory:/\n"),
                       QStringLiteral("sys/fs/cgroup/memory/memory.limit_in_bytes=9223372036854771712"),
                       QStringLiteral("sys/fs/cgroup/memory/memory.usage_in_bytes=40000000")}
        << qint64(-1);
    QTest::newRow("a group over its limit has nothing left")
        << QStringList{QStringLiteral("proc/self/cgroup=0::/\n"), QStringLiteral("sys/fs/cgroup/cgroup.controllers="),
                       QStringLiteral("sys/fs/cgroup/memory.max=1000"),
                       QStringLiteral("sys/fs/cgroup/memory.current=5000")}
        << qint64(0);
    QTest::newRow("no /proc to read") << QStringList{} << qint64(-1);
}

void TestTrend::cgroupMemoryRoom()
{
#ifdef Q_OS_LINUX
    QFETCH(QStringList, files);
    QFETCH(qint64, room);
    QTemporaryDir root;
    for (const QString& file : files) {
        const int equals = int(file.indexOf(QLatin1Char('=')));
        const QString path = root.filePath(file.left(equals));
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QVERIFY(writeFile(path, file.mid(equals + 1).toUtf8()));
    }
    const std::optional<quint64> left = Trend::cgroupMemoryRoom(root.path());
    QCOMPARE(left.has_value(), room >= 0);
    if (left)
        QCOMPARE(qint64(*left), room);
#else
    QSKIP("cgroups are Linux's");
#endif
}

namespace {

/// What the process has mapped, in bytes: what RLIMIT_AS counts.
quint64 mappedBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return statm.readAll().split(' ').value(0).toULongLong() * quint64(sysconf(_SC_PAGESIZE));
}

} // namespace

void TestTrend::aFileTooBigForTheAddressSpaceIsTold()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer maps terabytes of shadow memory: no address-space limit can hold");
#endif
    if (QStandardPaths::findExecutable(QStringLiteral("prlimit")).isEmpty())
        QSKIP("no prlimit here");
    // Real rows, then a hole to 4 GB: its rows would need about 2 GB, which ulimit -v of 400 MB
    // cannot give. The check tells it before reading on (the hole is no text to read).
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("huge.csv"));
    QVERIFY(writeFile(file, plainRecording(30000)));
    QVERIFY(QFile::resize(file, qint64(4) << 30));
    QString out, err;
    QStringList args = {QStringLiteral("--as=%1").arg(400 << 20), binary("vorl-trend"), QStringLiteral("--png"),
                        work.filePath(QStringLiteral("huge.png")), file};
    QProcess process;
    process.setProcessEnvironment(withoutDisplay());
    process.start(QStringLiteral("prlimit"), args);
    QVERIFY(process.waitForFinished(60000));
    err = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    const QRegularExpression told(
        QStringLiteral("too long for this machine's memory: its [0-9]+ rows need about "
                       "([0-9]+) MB, and about ([0-9]+) MB is free"));
    const QRegularExpressionMatch match = told.match(err);
    QVERIFY2(match.hasMatch(), qPrintable(err));
    QVERIFY2(match.captured(2).toInt() < 400, qPrintable(err));
    QVERIFY(QFileInfo::exists(work.filePath(QStringLiteral("huge.png"))));
}

void TestTrend::anAllocationThatFailsStopsTheRead()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer maps terabytes of shadow memory: no address-space limit can hold");
#endif
    // The check is told the rows fit (the limit given is high), but the address space cannot hold
    // the room the window makes for them: the read stops with the check's message, never an abort.
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("huge.csv"));
    // Rows for several pieces, then a hole: the first piece promises rows for about 2 GB.
    constexpr int kRows = 300000;
    QVERIFY(writeFile(file, plainRecording(kRows)));
    QVERIFY(QFile::resize(file, qint64(4) << 30));
    TrendWindow window(file);
    window.setMemoryLimit(quint64(1) << 40);
    rlimit before{};
    QCOMPARE(getrlimit(RLIMIT_AS, &before), 0);
    rlimit tight = before;
    tight.rlim_cur = rlim_t(mappedBytes() + (200 << 20));
    QCOMPARE(setrlimit(RLIMIT_AS, &tight), 0);
    const bool loaded = window.load(true);
    QCOMPARE(setrlimit(RLIMIT_AS, &before), 0);
    QVERIFY(!loaded);
    QVERIFY2(window.problem().contains(QLatin1String("too long for this machine's memory")),
             qPrintable(window.problem()));
    QVERIFY(window.rows() < kRows);
    QVERIFY(!window.loading());
}

void TestTrend::breaksInView_data()
{
    // A break from 10 s to 50 s after the start, and views over it.
    QTest::addColumn<qint64>("fromMs");
    QTest::addColumn<qint64>("toMs");
    QTest::addColumn<int>("found");
    QTest::newRow("wholly inside the view") << qint64(0) << qint64(60000) << 1;
    QTest::newRow("across the view's left edge") << qint64(30000) << qint64(60000) << 1;
    QTest::newRow("across the view's right edge") << qint64(0) << qint64(30000) << 1;
    QTest::newRow("starting at the view's right edge") << qint64(0) << qint64(10000) << 1;
    QTest::newRow("the view inside the break") << qint64(20000) << qint64(40000) << 1;
    QTest::newRow("after the view") << qint64(0) << qint64(9999) << 0;
    QTest::newRow("before the view") << qint64(50001) << qint64(60000) << 0;
}

void TestTrend::breaksInView()
{
    QFETCH(qint64, fromMs);
    QFETCH(qint64, toMs);
    QFETCH(int, found);
    RecordingData data = rowsEvery(1000, 60);
    const qint64 start = data.timeMs.front();
    for (std::size_t i = 11; i < data.rows(); ++i)
        data.timeMs[i] += 39000;
    data.breaks = {11};
    Envelope envelope(&data);
    envelope.update();
    const auto breaks = envelope.breaks(start + fromMs, start + toMs);
    QCOMPARE(int(breaks.size()), found);
    if (found == 1)
        QCOMPARE(breaks.front(), std::make_pair(start + 10000, start + 50000));
}

namespace {

/// The pixel rows of a picture's shading, grouped into the bands of rows they stand in, each with
/// its first and last pixel column (the most common ones: a line's end may lie over the shade).
QVector<QPair<int, int>> shadedBands(const QImage& image)
{
    const QRgb shade = qRgb(0xd8, 0xd8, 0xd8);
    QVector<QPair<int, int>> bands;
    QMap<QPair<int, int>, int> counts;
    bool inBand = false;
    auto close = [&]() {
        int best = 0;
        QPair<int, int> most;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            if (it.value() > best) {
                best = it.value();
                most = it.key();
            }
        }
        bands.append(most);
        counts.clear();
    };
    for (int y = 0; y < image.height(); ++y) {
        int first = -1, last = -1, count = 0;
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) == shade) {
                first = first < 0 ? x : first;
                last = x;
                ++count;
            }
        }
        if (count >= 5) {
            ++counts[qMakePair(first, last)];
            inBand = true;
        } else if (inBand) {
            close();
            inBand = false;
        }
    }
    if (inBand)
        close();
    return bands;
}

} // namespace

void TestTrend::chartsShareOneTimeAxis()
{
    // An hour of rows with an outage of ten minutes: its shading stands in the same pixel columns
    // on all three charts, whichever has a right-hand axis.
    QByteArray text = recording(0);
    for (int i = 0; i < 3600; ++i) {
        if (i == 1800)
            text += "# connection lost: device removed\n# reconnected\n";
        if (i < 1800 || i >= 2400)
            text += row(i);
    }
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("outage.csv"));
    QVERIFY(writeFile(file, text));
    const QString png = work.filePath(QStringLiteral("outage.png"));
    QString err;
    QCOMPARE(runTrend({QStringLiteral("--png"), png, QStringLiteral("--size"), QStringLiteral("1200x900"), file}, &err),
             0);
    const QVector<QPair<int, int>> bands = shadedBands(QImage(png).convertToFormat(QImage::Format_RGB32));
    QCOMPARE(bands.size(), 3);
    for (const auto& band : bands) {
        QCOMPARE(band, bands.front());
        QVERIFY2(band.second - band.first > 100,
                 qPrintable(QStringLiteral("%1 to %2").arg(band.first).arg(band.second)));
    }
}

void TestTrend::steepLinesAreJoined()
{
    // A day of LD current swinging up and down many times: each pixel column's bar meets the next
    // one's, in a picture of any density (the offscreen screen's is not the picture's).
    QByteArray text = "# vorl record 0.0.0\n# laser_serial: LD-1\n" + kHeader;
    text.reserve(86400 * 80);
    char line[160];
    for (int i = 0; i < 86400; ++i) {
        const int length = std::snprintf(
            line, sizeof line, "2026-11-01T%02d:%02d:%02d.000+01:00,%d.000,1.200,0.550,24.00,%.2f,28.70,25.00\n",
            i / 3600, i / 60 % 60, i % 60, i, 45.0 + 5.0 * std::sin(i / 400.0));
        text.append(line, length);
    }
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("steep.csv"));
    QVERIFY(writeFile(file, text));
    const QString png = work.filePath(QStringLiteral("steep.png"));
    QString err;
    QCOMPARE(runTrend({QStringLiteral("--png"), png, QStringLiteral("--size"), QStringLiteral("1200x900"), file}, &err),
             0);
    const QImage image = QImage(png).convertToFormat(QImage::Format_RGB32);
    const QRgb colour = qRgb(0x20, 0x9f, 0xdf); // the first line's
    // The bottom chart, the last third of the picture; the top and bottom of the line's pixels
    // in each column.
    QVector<QPair<int, int>> extent(image.width(), qMakePair(-1, -1));
    for (int x = 0; x < image.width(); ++x) {
        for (int y = image.height() * 2 / 3; y < image.height(); ++y) {
            if (image.pixel(x, y) == colour) {
                extent[x].first = extent[x].first < 0 ? y : extent[x].first;
                extent[x].second = y;
            }
        }
    }
    int columns = 0;
    QStringList apart;
    for (int x = 0; x + 1 < image.width(); ++x) {
        const auto a = extent[x];
        const auto b = extent[x + 1];
        if (a.first < 0 || b.first < 0)
            continue;
        ++columns;
        // One pixel row may lie under the body temperature's flat line.
        if (b.first > a.second + 2 || a.first > b.second + 2)
            apart.append(QStringLiteral("x=%1: %2..%3 then %4..%5")
                             .arg(x)
                             .arg(a.first)
                             .arg(a.second)
                             .arg(b.first)
                             .arg(b.second));
    }
    QVERIFY2(columns > 900, qPrintable(QString::number(columns)));
    QVERIFY2(apart.isEmpty(), qPrintable(apart.mid(0, 5).join(QLatin1String("; "))));
}

void TestTrend::hoverGivesTheNearestRow()
{
    // Rows one second apart with a value that is no number, then an outage, then another
    // recording an hour later: the box gives the nearest row wherever a line runs.
    QByteArray text = recording(0);
    for (int i = 0; i < 20; ++i)
        text += row(i, i == 5 ? QByteArray() : QByteArray::number(20 + i) + ".00");
    text += "# connection lost: device removed\n# reconnected\n" + row(40, "60.00") + row(41, "61.00");
    text += kHeader + row(3600, "70.00") + row(3601, "71.00");
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("run.csv"));
    QVERIFY(writeFile(file, text));
    TrendWindow window(file);
    window.resize(1000, 800);
    QVERIFY(window.load(true));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The first 42 s on show: about 20 pixels a second.
    window.zoomBy(45000.0 / 3601000.0, 0.0);
    const auto range = window.timeRange(0);
    QVERIFY2(range.second - range.first < 50000, qPrintable(QString::number(range.second - range.first)));
    TrendView* view = window.view(0);
    auto textAt = [&](qint64 offsetMs) {
        window.hoverAt(double(offsetMs) / double(range.second - range.first));
        return view->hoverText().mid(0, 2).join(QLatin1Char('|'));
    };
    // Between two rows, 8 pixels from either: the nearer one.
    QCOMPARE(textAt(10400), QStringLiteral("2026-12-16 10:00:10.000 UTC+01:00|TEC temperature: 30"));
    QCOMPARE(textAt(10600), QStringLiteral("2026-12-16 10:00:11.000 UTC+01:00|TEC temperature: 31"));
    // A value that is no number: a gap in its line.
    QCOMPARE(textAt(5000),
             QStringLiteral("2026-12-16 10:00:05.000 UTC+01:00|TEC temperature: no reading here (a gap in the line)"));
    // In the outage.
    QVERIFY2(textAt(30000).endsWith(QLatin1String("|no readings here (a break in the recording)")),
             qPrintable(textAt(30000)));
}

VORL_TEST_MAIN(TestTrend)
namespace {

/// An hour of rows from 10:00 on day, the TEC temperature a slow wave around base.
QByteArray hourOfRun(int day, const QByteArray& serial, double base)
{
    QByteArray text = "# vorl record 0.0.0\n# laser_serial: " + serial
                      + "\n# laser_model: LDM-405-50\n# started: 2026-12-"
                      + QByteArray::number(day).rightJustified(2, '0') + "T10:00:00.000+01:00\n" + kHeader;
    char line[160];
    for (int i = 0; i < 3600; ++i) {
        const int length = std::snprintf(
            line, sizeof line, "2026-12-%02dT10:%02d:%02d.000+01:00,%d.000,1.200,0.550,%.2f,45.0,28.70,25.00\n", day,
            i / 60, i % 60, i, base + 0.5 * std::sin(i / 300.0));
        text.append(line, length);
    }
    return text;
}

/// The first and last pixel column in rect holding the colour, or one a line drawn smooth in
/// it leaves (a line over few pixels is antialiased); {-1, -1} when none does.
QPair<int, int> columnsOf(const QImage& image, const QRect& rect, QRgb colour)
{
    QPair<int, int> found(-1, -1);
    auto near = [colour](QRgb pixel) {
        return std::abs(qRed(pixel) - qRed(colour)) + std::abs(qGreen(pixel) - qGreen(colour))
                   + std::abs(qBlue(pixel) - qBlue(colour))
               <= 24;
    };
    for (int x = rect.left(); x <= rect.right(); ++x) {
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            if (near(image.pixel(x, y))) {
                found.first = found.first < 0 ? x : found.first;
                found.second = x;
                break;
            }
        }
    }
    return found;
}

} // namespace

void TestTrend::severalRunsLieOverEachOther_data()
{
    QTest::addColumn<QString>("align");
    QTest::addColumn<bool>("over");
    QTest::newRow("from each start") << QStringLiteral("elapsed") << true;
    QTest::newRow("on the wall clock") << QStringLiteral("clock") << false;
}

void TestTrend::severalRunsLieOverEachOther()
{
    // Two runs of an hour four days apart, the later a degree cooler. Laid from their starts the
    // later one's line spans the same pixel columns as the first's; on the wall clock they stand
    // at the two ends of the chart. The legend names each file and its laser beside its shade.
    QFETCH(QString, align);
    QFETCH(bool, over);
    QTemporaryDir work;
    const QString first = work.filePath(QStringLiteral("monday.csv"));
    const QString second = work.filePath(QStringLiteral("friday.csv"));
    QVERIFY(writeFile(first, hourOfRun(14, "LD-MON", 24.0)));
    QVERIFY(writeFile(second, hourOfRun(18, "LD-FRI", 23.0)));
    const QString png = work.filePath(QStringLiteral("both.png"));
    QString err;
    QCOMPARE(runTrend({QStringLiteral("--png"), png, QStringLiteral("--align"), align, first, second}, &err), 0);
    const QImage image = QImage(png).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(image.size(), QSize(1100, 900));

    // Where the picture's plot and legend stand: the window laid out as --png lays it.
    TrendWindow window(first);
    window.addRun(second);
    window.resize(1100, 900);
    QVERIFY(window.load(true));
    window.rangeTool()->hide();
    QCoreApplication::processEvents();
    picture(&window); // lays the hidden window out, as --png does
    const TrendView* top = window.view(0);
    const QRect plot = top->plotArea().toAlignedRect().adjusted(2, 2, -2, -2).translated(top->mapTo(&window, QPoint()));
    const QRgb own = qRgb(0x20, 0x9f, 0xdf); // the TEC temperature's colour
    const QRgb shade = Trend::shadeOf(QColor(own), 1).rgb();
    QVERIFY(shade != own);
    const auto ownColumns = columnsOf(image, plot, own);
    const auto shadeColumns = columnsOf(image, plot, shade);
    QVERIFY2(ownColumns.first >= 0 && shadeColumns.first >= 0, qPrintable(align));
    const QString told = QStringLiteral("%1: %2 to %3 against %4 to %5")
                             .arg(align)
                             .arg(ownColumns.first)
                             .arg(ownColumns.second)
                             .arg(shadeColumns.first)
                             .arg(shadeColumns.second);
    if (over) {
        QVERIFY2(std::abs(ownColumns.first - shadeColumns.first) <= 2, qPrintable(told));
        QVERIFY2(std::abs(ownColumns.second - shadeColumns.second) <= 2, qPrintable(told));
        QVERIFY2(ownColumns.second - ownColumns.first > plot.width() * 9 / 10, qPrintable(told));
    } else {
        QVERIFY2(ownColumns.second < plot.left() + plot.width() / 10, qPrintable(told));
        QVERIFY2(shadeColumns.first > plot.right() - plot.width() / 10, qPrintable(told));
    }

    // The legend: each file's shade, and its text, where the legend stands.
    const RunLegend* legend = window.legend();
    QVERIFY(!legend->isHidden());
    QCOMPARE(legend->entries().size(), 2);
    QVERIFY2(legend->entries().at(0).text.startsWith(QStringLiteral("monday.csv  ·  laser LDM-405-50 LD-MON")),
             qPrintable(legend->entries().at(0).text));
    QVERIFY2(legend->entries().at(1).text.startsWith(QStringLiteral("friday.csv  ·  laser LDM-405-50 LD-FRI")),
             qPrintable(legend->entries().at(1).text));
    const QRect area = legend->geometry();
    QVERIFY(area.height() >= 2 * legend->fontMetrics().height());
    const QRect firstLine(area.left(), area.top(), area.width(), area.height() / 2);
    const QRect secondLine(area.left(), area.top() + area.height() / 2, area.width(), area.height() / 2);
    QVERIFY(columnsOf(image, firstLine, own).first >= 0);
    QVERIFY(columnsOf(image, secondLine, shade).first >= 0);
    QVERIFY(columnsOf(image, secondLine, own).first < 0);
    // Its text: dark pixels after the swatches, on both lines.
    for (const QRect& line : {firstLine, secondLine}) {
        int dark = 0;
        for (int x = line.left() + line.width() / 8; x < line.left() + line.width() / 2; ++x)
            for (int y = line.top(); y <= line.bottom(); ++y)
                dark += qGray(image.pixel(x, y)) < 100;
        QVERIFY2(dark > 50, qPrintable(QString::number(dark)));
    }
}

#include "test_trend.moc"
