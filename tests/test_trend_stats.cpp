// vorl-trend's numbers over a range: the tree of per-block moments against the rows themselves,
// --stats against a direct computation from the file's text, the settling after a set point
// step, and --export of a range.
#include "support/test_main.h"
#include "trend/range_stats.h"
#include "trend/range_tool.h"
#include "trend/recording_parser.h"
#include "trend/trend_window.h"

#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>

namespace {

// Tests the range numbers of the program under test in three ways. The RangeStats block tree is
// checked in-process against sums over its own rows. The command line's --stats, --export and
// usage errors are checked by running the built program as a child process on CSV recordings
// written into temporary directories. The helpers build those recordings as '#' comment lines, a
// column header, then one row per sample, each row an offset in milliseconds from kStartMs, so
// expected times come from the same arithmetic as the file. Expected statistics come from
// direct(), an independent two-pass computation over the file's text, and expected settling times
// come from settlingOf() on the continuous curve the rows were sampled from. The window tests
// drive a TrendWindow with synthesized mouse events and require its RangeTool to show exactly what
// --stats prints for the same bounds.
const QByteArray kHeader
    = "time,elapsed_s,tec_voltage,tec_current,tec_temperature,ld_current,body_temperature,set_point\n";
// The instant every row's time is counted from, fixed at a UTC+1 offset so the texts and the
// expected times never depend on the machine's time zone.
const qint64 kStartMs = QDateTime(QDate(2026, 12, 16), QTime(10, 0), Qt::OffsetFromUTC, 3600).toMSecsSinceEpoch();

QString isoAt(qint64 ms)
{
    // Formats with milliseconds at the same 3600 s offset and appends the matching literal suffix,
    // so the text parses back to the same ms. For example, the start plus 1500 ms ends in
    // ":01.500+01:00".
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, 3600)
               .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"))
           + QStringLiteral("+01:00");
}

/// A row at ms from the start, with its TEC temperature and set point cells as given.
QByteArray row(qint64 ms, const QByteArray& temperature, const QByteArray& setPoint = "25.00")
{
    // The TEC temperature is the fifth cell (index 4, which direct() reads) and the set point is
    // the last. elapsed_s is ms over 1000 with three decimals, so 1500 ms gives "1.500". The other
    // cells are constants.
    return isoAt(kStartMs + ms).toUtf8() + ',' + QByteArray::number(double(ms) / 1000.0, 'f', 3) + ",1.200,0.550,"
           + temperature + ",45.0,28.70," + setPoint + '\n';
}

QByteArray head()
{
    // The "# started:" line carries kStartMs, the same instant row 0 is stamped with.
    return "# vorl record 0.0.0\n# laser_serial: LD-1\n# started: " + isoAt(kStartMs).toUtf8() + '\n' + kHeader;
}

/// A recording of rows intervalS apart, the temperature cell of row i from cell(i).
QByteArray recording(int rows, double intervalS, const std::function<QByteArray(int)>& cell)
{
    // Row i is stamped at llround(i * intervalS * 1000) ms, which rounds away binary error in the
    // product. With intervalS 600, row 2 lands at 1200000 ms.
    QByteArray text = head();
    for (int i = 0; i < rows; ++i)
        text += row(qint64(std::llround(i * intervalS * 1000.0)), cell(i));
    return text;
}

QByteArray fixed(double value, int decimals)
{
    // The 'f' format keeps trailing zeros, so 24.1 with two decimals becomes "24.10". The number
    // of digits written is what the program reports back as "decimals".
    return QByteArray::number(value, 'f', decimals);
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // True only if the file opened and every byte was written. A short write counts as failure.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // An unreadable file yields an empty array, so a later comparison fails rather than the test
    // stopping.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// vorl-trend's exit status with its standard output and error, without a display.
int runTrend(const QStringList& args, QByteArray* out, QString* err = nullptr)
{
    QProcess process;
    // The display variables are removed from the child's environment, so the command-line modes
    // must run without any display to pass.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QLatin1String(name));
    process.setProcessEnvironment(env);
    // The binary is looked up in the directory named by VORL_BIN_DIR, with the test's other
    // environment kept.
    process.start(QDir(qEnvironmentVariable("VORL_BIN_DIR")).filePath(QStringLiteral("vorl-trend")), args);
    // After 60 s the child is killed and reaped, and -1 is returned, a status no test expects.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    *out = process.readAllStandardOutput();
    if (err)
        *err = QString::fromUtf8(process.readAllStandardError());
    // A crash also maps to -1, so only a normal exit's own code can match the 0 or 2 the tests
    // compare with.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

/// --stats --json of a file; its first report.
QJsonObject statsOf(const QStringList& args)
{
    QByteArray out;
    QString err;
    // --stats --json is prepended to the caller's arguments, so a file given in args stays last.
    const int status = runTrend(QStringList{QStringLiteral("--stats"), QStringLiteral("--json")} + args, &out, &err);
    // A failing run only warns. Its output still goes to the parser, and the resulting empty
    // object makes the caller's own checks fail with the report shown.
    if (status != 0)
        qWarning("vorl-trend exit %d: %s", status, qPrintable(err));
    // Takes element 0 of "files". Missing keys or unparsable output give an empty object, not an
    // error.
    return QJsonDocument::fromJson(out).object().value(QStringLiteral("files")).toArray().at(0).toObject();
}

QJsonObject columnOf(const QJsonObject& report, const QString& name)
{
    // A linear search of the report's "columns" array for the entry whose "column" equals name.
    // The first match wins.
    for (const QJsonValue& column : report.value(QStringLiteral("columns")).toArray()) {
        if (column.toObject().value(QStringLiteral("column")).toString() == name)
            return column.toObject();
    }
    // An empty object means the column is absent, which the caller tests with isEmpty().
    return QJsonObject();
}

/// What a lab would compute from the file's text, in double precision and nothing shared with
/// the program: the TEC temperature cells of the rows whose time lies in [fromMs, toMs].
struct Direct
{
    // n is a double so it compares directly with JSON numbers. low and high stay 0 when no value
    // is found.
    double n = 0, mean = 0, sigma = 0, drift = 0, low = 0, high = 0;
    // rows counts every data row in range, gaps included. gaps counts the rows whose cell is not
    // wholly a number.
    qint64 rows = 0, gaps = 0;
};

Direct direct(const QByteArray& text, qint64 fromMs, qint64 toMs)
{
    std::vector<double> t, x;
    Direct d;
    // Stays false until the column header, so any line before the header, even one that is not a
    // comment, is ignored.
    bool rows = false;
    for (const QByteArray& line : text.split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (line.startsWith("time,")) {
            rows = true;
            continue;
        }
        const QList<QByteArray> fields = line.split(',');
        // Comment lines were skipped above, so this field is always the row's ISO time with its
        // offset, giving absolute ms.
        const qint64 ms = QDateTime::fromString(QString::fromUtf8(fields.at(0)), Qt::ISODateWithMs).toMSecsSinceEpoch();
        // Both bounds are inclusive. The default limits in the caller take in every row.
        if (!rows || ms < fromMs || ms > toMs)
            continue;
        ++d.rows;
        char* end = nullptr;
        const QByteArray cell = fields.at(4);
        // strtod must consume the whole cell. "ERR 3" stops at once at 'E', and "'=SUM(1+1)" at
        // the quote, so both count as gaps, while "24.10" leaves end on the terminator.
        const double value = std::strtod(cell.constData(), &end);
        if (cell.isEmpty() || *end != '\0') {
            ++d.gaps;
            continue;
        }
        // Times are held in seconds, so the slope below comes out per second.
        t.push_back(double(ms) / 1000.0);
        x.push_back(value);
    }
    d.n = double(x.size());
    // With no numeric values every field except rows and gaps stays 0. The caller then checks only
    // that the mean is null.
    if (x.empty())
        return d;
    double st = 0, sx = 0;
    // The first pass gives the sums for both means and the extremes, seeded from the first value.
    d.low = d.high = x[0];
    for (std::size_t i = 0; i < x.size(); ++i) {
        st += t[i];
        sx += x[i];
        d.low = std::min(d.low, x[i]);
        d.high = std::max(d.high, x[i]);
    }
    const double mt = st / d.n;
    d.mean = sx / d.n;
    // The second pass sums deviations from the already known means, which avoids the cancellation
    // a one-pass sum of squares suffers with values near 25 and times in the millions of seconds.
    double tt = 0, xx = 0, tx = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        tt += (t[i] - mt) * (t[i] - mt);
        xx += (x[i] - d.mean) * (x[i] - d.mean);
        tx += (t[i] - mt) * (x[i] - d.mean);
    }
    // Sample deviation with n - 1. A single value gives NaN, which same() in the test matches
    // against a JSON null.
    d.sigma = x.size() > 1 ? std::sqrt(xx / (d.n - 1)) : std::nan("");
    // Least-squares slope tx / tt in units per second, times 3600 for per hour. A ramp of 0.001
    // per second gives 3.6 per hour. tt > 0 rules out the case where all the times are equal.
    d.drift = x.size() > 1 && tt > 0 ? tx / tt * 3600.0 : std::nan("");
    return d;
}

/// The settling time of a step at 0 to target, taken from the temperature as a function of time:
/// the last moment it is outside the band, on a 1 ms grid.
double settlingOf(const std::function<double(double)>& temperature, double target, double band, double untilS)
{
    double last = 0;
    // Scans a 1 ms grid from 0 to untilS and keeps the last sample outside the band. If the curve
    // is never outside, the result is 0.
    for (double s = 0; s <= untilS; s += 0.001) {
        // For the exponential 30 - 5·e^(-s/20) with band 0.1, the curve is outside while
        // 5·e^(-s/20) > 0.1, that is for s < 20·ln 50 ≈ 78.2 s. A band of 0.5 gives 20·ln 10 ≈
        // 46.1 s.
        if (std::fabs(temperature(s) - target) > band)
            last = s;
    }
    return last;
}

} // namespace

// The QtTest case. Each slot is run in order of declaration, and each slot ending in _data fills a
// table whose rows its namesake is then run once for.
class TestTrendStats : public QObject
{
    Q_OBJECT

private slots:
    void treeMatchesTheRowsOnAnyRange();
    void statsMatchADirectComputation_data();
    void statsMatchADirectComputation();
    void statsTableShowsTheValuesDigitsAndOneMore();
    void settling_data();
    void settling();
    void exportKeepsTheRowsAndTheirNumbers_data();
    void exportKeepsTheRowsAndTheirNumbers();
    void exportNeverWritesOverARecording();
    void usageErrors_data();
    void usageErrors();
    void dragSelectionShowsTheNumbersOfStats();
    void cursorsGiveTheRowsTimesAndBoundTheRange();
    void marksStandWhereTheyHappened();
    void severalFilesHaveTheirOwnNumbers();
};

void TestTrendStats::treeMatchesTheRowsOnAnyRange()
{
    // Ranges within a block, across a few and over nearly all, with gaps, against the rows.
    constexpr std::size_t kRows = 70000;
    // One column in a single segment starting at row 0. The reference sums below read the same
    // values through the copy all.
    RecordingData data;
    data.segmentStarts = {0};
    data.values.assign(1, std::vector<float>(kRows));
    // A fixed seed, so the same ranges and values come back on every run.
    std::mt19937 random(11);
    std::normal_distribution<float> noise(25.0f, 0.05f);
    for (std::size_t i = 0; i < kRows; ++i) {
        data.timeMs.push_back(kStartMs + qint64(i) * 1000);
        // Every row with i % 97 == 5 is a NaN gap, for example rows 5 and 102, and gaps are
        // expected to be left out of n and every sum.
        data.values[0][i] = i % 97 == 5 ? std::numeric_limits<float>::quiet_NaN() : noise(random);
    }
    // Odd indices get 31 and even ones get 19: 777, 41235 and 69999 become 31, while 5120 and
    // 41234 become 19. None of them falls on a NaN row, and the neighbouring pair 41234 and 41235
    // puts two far values side by side.
    for (std::size_t far : {777u, 5120u, 41234u, 41235u, 69999u})
        data.values[0][far] = far % 2 ? 31.0f : 19.0f;
    RangeStats stats(&data);
    // Grown in two steps, as rows come from a followed file.
    data.timeMs.resize(30000);
    // The first update sees 30000 times and values. The second sees both vectors at full length
    // again, so the blocks built in the first step must be extended rather than assumed complete.
    std::vector<float> all = data.values[0];
    data.values[0].resize(30000);
    stats.update();
    data.values[0] = all;
    for (std::size_t i = 30000; i < kRows; ++i)
        data.timeMs.push_back(kStartMs + qint64(i) * 1000);
    stats.update();

    // Both ends may reach kRows, and the ranges are half-open [first, last), as the reference
    // loops show.
    std::uniform_int_distribution<std::size_t> at(0, kRows);
    for (int round = 0; round < 300; ++round) {
        std::size_t first = at(random), last = at(random);
        // Every third round takes a short range of round % 700 rows, at most 299, so ranges inside
        // a block and empty ranges (round 0) are covered too.
        if (round % 3 == 0)
            last = std::min(kRows, first + round % 700);
        if (first > last)
            std::swap(first, last);
        // The reference sums are kept in double. The low and high seeds lie beyond any value, and
        // both are compared only when n > 0.
        double n = 0, sum = 0, low = 1e9, high = -1e9;
        for (std::size_t i = first; i < last; ++i) {
            if (std::isnan(all[i]))
                continue;
            n += 1;
            sum += all[i];
            low = std::min(low, double(all[i]));
            high = std::max(high, double(all[i]));
        }
        // The squares are taken about the final mean in a second pass. NaN rows add 0.
        double xx = 0;
        for (std::size_t i = first; i < last; ++i)
            xx += std::isnan(all[i]) ? 0 : (all[i] - sum / n) * (all[i] - sum / n);
        const RangeStats::Moments m = stats.moments(0, first, last);
        // The count is exact. An empty or all-gap range must report n == 0, and the other fields
        // are then not checked.
        QCOMPARE(m.n, n);
        if (n == 0)
            continue;
        QVERIFY2(std::fabs(m.meanX - sum / n) < 1e-9, qPrintable(QStringLiteral("%1 %2").arg(first).arg(last)));
        // low and high are floats taken from the rows, so an exact comparison after widening to
        // double is expected.
        QCOMPARE(double(m.low), low);
        QCOMPARE(double(m.high), high);
        if (n > 1)
            QVERIFY(std::fabs(m.sigma() - std::sqrt(xx / (n - 1))) < 1e-9);
        // The first and the last value outside a band: of the noise's tail (many), or only the
        // few far ones (found by going down the blocks that hold them).
        for (const float band : {0.1f, 0.5f}) {
            // last stands for "none found". firstOut takes the first hit only, and lastOut the
            // latest one.
            std::size_t firstOut = last, lastOut = last;
            for (std::size_t i = first; i < last; ++i) {
                // A band of 0.1 is two noise deviations, so many rows fall outside. A band of 0.5
                // is ten, so in practice only the far values do. For example, over [700, 6000)
                // with 0.5 the first is 777 and the last is 5120.
                if (!std::isnan(all[i]) && (all[i] < 25 - band || all[i] > 25 + band)) {
                    lastOut = i;
                    firstOut = firstOut == last ? i : firstOut;
                }
            }
            // Both searches are expected to return last when no value in the range lies outside.
            QCOMPARE(stats.firstOutside(0, first, last, 25 - band, 25 + band), firstOut);
            QCOMPARE(stats.lastOutside(0, first, last, 25 - band, 25 + band), lastOut);
        }
    }
}

void TestTrendStats::statsMatchADirectComputation_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<int>("breaks");

    // A fixed seed, so the noise and the year's values are the same on every run.
    std::mt19937 random(5);
    std::normal_distribution<double> gauss(25.0, 0.05);
    // Each row's columns are the text, --from, --to (an empty string omits the option), the cells'
    // decimals and the breaks expected.
    QTest::newRow("constant") << recording(3600, 1, [](int) { return QByteArray("24.10"); }) << QString() << QString()
                              << 2 << 0;
    // 0.001 °C a second: 3.6 °C an hour; the range leaves out the first and the last rows.
    QTest::newRow("ramp, a range within") << recording(3600, 1, [](int i) { return fixed(20 + 0.001 * i, 3); })
                                          << QStringLiteral("600") << QStringLiteral("1200.5") << 3 << 0;
    // Three decimals, so the tolerance in the test is 0.0005.
    QTest::newRow("gaussian noise") << recording(20000, 1, [&](int) { return fixed(gauss(random), 3); }) << QString()
                                    << QString() << 3 << 0;
    // Every row with i % 10 == 3 has an empty cell: 200 gaps in 2000 rows, each counted in rows
    // but not in values.
    QTest::newRow("gaps") << recording(2000, 1,
                                       [](int i) { return i % 10 == 3 ? QByteArray() : fixed(25 + 0.01 * (i % 7), 2); })
                          << QString() << QString() << 2 << 0;
    // 600 rows, then two comment lines and rows resuming at 900 s. The report must count exactly
    // one break across the comments and the 300 s jump in time.
    QByteArray broken = recording(600, 1, [](int i) { return fixed(24 + 0.01 * (i % 13), 2); });
    broken += "# connection lost: the device was removed\n# reconnected\n";
    for (int i = 900; i < 1500; ++i)
        broken += row(qint64(i) * 1000, fixed(26 + 0.01 * (i % 11), 2));
    QTest::newRow("a break") << broken << QString() << QString() << 2 << 1;
    // Every 50th row holds formula-like text and the next one "ERR 3": 40 non-numeric cells in
    // 1000 rows, each of which direct() counts as a gap.
    QTest::newRow("text values") << recording(1000, 1,
                                              [](int i) {
                                                  return i % 50 == 0   ? QByteArray("'=SUM(1+1)")
                                                         : i % 50 == 1 ? QByteArray("ERR 3")
                                                                       : fixed(24.5 + 0.02 * (i % 5), 2);
                                              })
                                 << QString() << QString() << 2 << 0;
    // A single value: the deviation and the drift are NaN in direct() and must be null in the
    // JSON.
    QTest::newRow("one row") << recording(1, 1, [](int) { return QByteArray("24.37"); }) << QString() << QString() << 2
                             << 0;
    // Rows are 10 s apart, so 15 s to 19 s holds none: rows 0, values 0 and a null mean.
    QTest::newRow("a range with no rows") << recording(100, 10, [](int) { return QByteArray("24.37"); })
                                          << QStringLiteral("15") << QStringLiteral("19") << 2 << 0;
    // A year of rows ten minutes apart, one spike of 40 °C in the middle; the second range ends
    // a row before it, so the spike must not count.
    const int yearRows = 365 * 144;
    // Index yearRows / 2 = 26280 holds the 40.00 spike. It is the only value that is far from 25.
    auto year = [&](int i) { return i == yearRows / 2 ? QByteArray("40.00") : fixed(gauss(random), 2); };
    const QByteArray yearText = recording(yearRows, 600, year);
    QTest::newRow("a year with one spike") << yearText << QString() << QString() << 2 << 0;
    // The bound is (26280 - 1) · 600 = 15767400 s, which is the time of the row just before the
    // spike. The bound is inclusive, so that row counts and the spike does not.
    QTest::newRow("a year, up to before the spike")
        << yearText << QString() << QString::number(double(yearRows / 2 - 1) * 600, 'f', 0) << 2 << 0;
}

void TestTrendStats::statsMatchADirectComputation()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(int, decimals);
    QFETCH(int, breaks);
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("run.csv"));
    QVERIFY(writeFile(file, text));
    QStringList args;
    // With no bound given, the limits of qint64 make direct() take every row.
    qint64 fromMs = std::numeric_limits<qint64>::min(), toMs = std::numeric_limits<qint64>::max();
    if (!from.isEmpty()) {
        args << QStringLiteral("--from") << from;
        // Seconds relative to the start, rounded to whole ms: "1200.5" gives kStartMs + 1200500.
        fromMs = kStartMs + qint64(std::llround(from.toDouble() * 1000));
    }
    if (!to.isEmpty()) {
        args << QStringLiteral("--to") << to;
        toMs = kStartMs + qint64(std::llround(to.toDouble() * 1000));
    }
    // The file is appended last, after any range options.
    const QJsonObject report = statsOf(args << file);
    const QJsonObject t = columnOf(report, QStringLiteral("tec_temperature"));
    // On a missing column the whole report is printed as the failure message.
    QVERIFY2(!t.isEmpty(), QJsonDocument(report).toJson().constData());
    const Direct d = direct(text, fromMs, toMs);
    // To the values' own precision: half a unit of their last digit.
    const double tolerance = 0.5 * std::pow(10.0, -decimals);
    // The tolerance is half a unit of the last digit: 0.005 for two decimals and 0.0005 for three.
    // A NaN expectation instead requires a JSON null.
    auto same = [&](const char* name, double expected) {
        const QJsonValue got = t.value(QLatin1String(name));
        if (std::isnan(expected))
            return got.isNull();
        return got.isDouble() && std::fabs(got.toDouble() - expected) <= tolerance;
    };
    // rows is compared at the report's top level, and values and gaps for the column.
    QCOMPARE(report.value(QStringLiteral("rows")).toDouble(), double(d.rows));
    QCOMPARE(t.value(QStringLiteral("values")).toDouble(), d.n);
    QCOMPARE(t.value(QStringLiteral("gaps")).toDouble(), double(d.gaps));
    QCOMPARE(report.value(QStringLiteral("breaks")).toInt(), breaks);
    const QByteArray shown = QJsonDocument(t).toJson();
    // With no values only the null mean is checked, since every other number is undefined then.
    if (d.n == 0) {
        QVERIFY2(t.value(QStringLiteral("mean")).isNull(), shown.constData());
        return;
    }
    // The column's reported decimals must equal the digits written into its cells.
    QCOMPARE(t.value(QStringLiteral("decimals")).toInt(), decimals);
    QVERIFY2(same("mean", d.mean), shown.constData());
    QVERIFY2(same("std_dev", d.sigma), shown.constData());
    QVERIFY2(same("drift_per_h", d.drift), shown.constData());
    QVERIFY2(same("peak_to_peak", d.high - d.low), shown.constData());
    QVERIFY2(same("lowest", d.low) && same("highest", d.high), shown.constData());
}

void TestTrendStats::statsTableShowsTheValuesDigitsAndOneMore()
{
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("run.csv"));
    // Cells 24.10, 24.11, an empty cell and 24.13.
    QByteArray text = recording(4, 1, [](int i) { return i == 2 ? QByteArray() : fixed(24.1 + 0.01 * i, 2); });
    QVERIFY(writeFile(file, text));
    QByteArray out;
    QCOMPARE(runTrend({QStringLiteral("--stats"), file}, &out), 0);
    // 24.10, 24.11 and 24.13, the empty cell a gap: a mean of 24.113 and a drift per hour.
    const QList<QByteArray> lines = out.split('\n');
    QByteArray temperature;
    for (const QByteArray& line : lines) {
        // simplified() collapses the table's padding to single spaces, so the comparison does not
        // depend on column widths.
        if (line.startsWith("tec_temperature"))
            temperature = line.simplified();
    }
    // Worked through: mean 72.34 / 3 = 24.1133; the sample deviation is sqrt(0.000467 / 2) ≈
    // 0.015; the slope over times 0, 1 and 3 s is 0.0467 / 4.667 = 0.01 per second, that is 36 per
    // hour. Each figure is shown with one digit more than the cells, and the gaps column shows 1.
    QCOMPARE(temperature, QByteArray("tec_temperature 3 1 24.113 24.100 24.130 0.030 0.015 36.000"));
    // The span runs from 0 s to 3 s, and the row count includes the gap row.
    QVERIFY2(lines.at(0).endsWith("3.000 s, 4 rows, 0 breaks"), lines.at(0).constData());
}

void TestTrendStats::settling_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<double>("band");
    QTest::addColumn<QVector<double>>("expected"); ///< settling time a step, -1: never
    QTest::addColumn<double>("overshoot");         ///< of the first step

    // Steps at 100 s, rows a second apart, the temperature after a step as temperature(s).
    auto steps = [](int rows, const QVector<int>& at, const QVector<double>& to,
                    const std::function<double(double, double, double)>& temperature) {
        QByteArray text = head();
        for (int i = 0; i < rows; ++i) {
            // The set point is that of the last step at or before row i, before is the one it
            // replaced, and since counts the rows since that step. Before the first step the value
            // simply equals the set point 25.
            double setPoint = 25, before = 25, since = -1;
            for (int k = 0; k < at.size(); ++k) {
                if (i >= at[k]) {
                    before = setPoint;
                    setPoint = to[k];
                    since = i - at[k];
                }
            }
            const double value = since < 0 ? setPoint : temperature(since, before, setPoint);
            // Values are written with two decimals, so the program sees the curve rounded to 0.01.
            text += row(qint64(i) * 1000, fixed(value, 2), fixed(setPoint, 2));
        }
        return text;
    };
    const double tau = 20;
    // A first-order approach with a 20 s time constant, and no overshoot.
    auto exponential = [tau](double s, double from, double to) { return to + (from - to) * std::exp(-s / tau); };
    // Under-damped: it swings past the new set point by 5 × e^(-π/(ωτ)) and back.
    const double omega = 2 * M_PI / 60;
    // The oscillation has a 60 s period and decays with the same 20 s constant, so it first
    // crosses 30 and then swings back.
    auto ringing = [tau, omega](double s, double from, double to) {
        return to + (from - to) * std::exp(-s / tau) * std::cos(omega * s);
    };
    auto continuous = [](const std::function<double(double, double, double)>& f, double from, double to) {
        // Fixes the start and the target, giving the curve as a function of the seconds since the
        // step for settlingOf().
        return [f, from, to](double s) { return f(s, from, to); };
    };
    // The reference settling is taken on the continuous curve, about 78.2 s for band 0.1. The rows
    // are the same curve sampled each second.
    const double plain = settlingOf(continuous(exponential, 25, 30), 30, 0.1, 400);
    QTest::newRow("exponential approach")
        << steps(500, {100}, {30}, exponential) << 0.1 << QVector<double>{plain} << 0.0;
    const double wider = settlingOf(continuous(exponential, 25, 30), 30, 0.5, 400);
    QTest::newRow("a wider band") << steps(500, {100}, {30}, exponential) << 0.5 << QVector<double>{wider} << 0.0;
    // The peak is taken from the curve on the same 1 ms grid.
    double peak = 0;
    for (double s = 0; s < 400; s += 0.001)
        peak = std::max(peak, ringing(s, 25, 30) - 30);
    const double ring = settlingOf(continuous(ringing, 25, 30), 30, 0.1, 400);
    QTest::newRow("overshoot") << steps(500, {100}, {30}, ringing) << 0.1 << QVector<double>{ring} << peak;
    // It stays within 0.5 of the target and crosses the 0.1 band every few seconds until the end,
    // so the step never settles, and its largest excess is the sine's 0.5.
    auto restless = [](double s, double, double to) { return to + 0.5 * std::sin(s / 5); };
    QTest::newRow("never settles") << steps(500, {100}, {30}, restless) << 0.1 << QVector<double>{-1} << 0.5;
    const double down = settlingOf(continuous(exponential, 30, 25), 25, 0.1, 400);
    // The step down from 30 to 25 at 500 s mirrors the step up, so its reference comes from the
    // same exponential with start and target swapped.
    QTest::newRow("two steps") << steps(900, {100, 500}, {30, 25}, exponential) << 0.1 << QVector<double>{plain, down}
                               << 0.0;
}

void TestTrendStats::settling()
{
    QFETCH(QByteArray, text);
    QFETCH(double, band);
    QFETCH(QVector<double>, expected);
    QFETCH(double, overshoot);
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("step.csv"));
    QVERIFY(writeFile(file, text));
    // --band takes the width as written, for example "0.1". The "steps" array holds one entry per
    // set point change.
    const QJsonArray steps
        = statsOf({QStringLiteral("--band"), QString::number(band), file}).value(QStringLiteral("steps")).toArray();
    QCOMPARE(steps.size(), expected.size());
    for (int k = 0; k < steps.size(); ++k) {
        const QJsonObject step = steps.at(k).toObject();
        const QByteArray shown = QJsonDocument(step).toJson();
        // A step that never settles must say so and give no time at all.
        if (expected[k] < 0) {
            QVERIFY2(!step.value(QStringLiteral("settled")).toBool(), shown.constData());
            QVERIFY(step.value(QStringLiteral("settling_s")).isNull());
            continue;
        }
        // The tolerance is one row interval, a second, because the program only sees the curve at
        // whole seconds and rounded to 0.01.
        QVERIFY2(step.value(QStringLiteral("settled")).toBool(), shown.constData());
        // Within one row (a second) of the moment the temperature stays within the band.
        QVERIFY2(std::fabs(step.value(QStringLiteral("settling_s")).toDouble() - expected[k]) <= 1.0,
                 qPrintable(QStringLiteral("expected %1 s: %2").arg(expected[k]).arg(QString::fromUtf8(shown))));
    }
    // The overshoot to the values' two decimals.
    QVERIFY2(std::fabs(steps.at(0).toObject().value(QStringLiteral("overshoot")).toDouble() - overshoot) <= 0.01,
             QJsonDocument(steps.at(0).toObject()).toJson().constData());
}

void TestTrendStats::exportKeepsTheRowsAndTheirNumbers_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QByteArrayList>("comments"); ///< the "#" lines after the first header

    // The first recording has rows 0 to 599 s, then a break, then rows 700 to 899 s, where every
    // 17th row reads "ERR", then an "# ended:" line at 900 s.
    QByteArray two = recording(600, 1, [](int i) { return fixed(24 + 0.01 * (i % 13), 2); });
    two += "# connection lost: the device was removed\n# reconnected\n";
    for (int i = 700; i < 900; ++i)
        two += row(qint64(i) * 1000, i % 17 == 0 ? QByteArray("ERR") : fixed(26 + 0.01 * (i % 11), 2));
    two += "# ended: " + isoAt(kStartMs + 900000).toUtf8() + '\n';
    // A second recording in the same file, as vorl record --append writes it.
    two += "# vorl record 0.0.0\n# laser_serial: LD-2\n# started: " + isoAt(kStartMs + 2000000).toUtf8() + '\n'
           + kHeader;
    // The second recording's rows run from 2000 to 2299 s with set point 26.00 and three decimals.
    for (int i = 2000; i < 2300; ++i)
        two += row(qint64(i) * 1000, fixed(25 + 0.001 * i, 3), "26.00");
    // The comment lines the export is expected to carry when the range reaches into the second
    // recording.
    const QByteArrayList second{"# vorl record 0.0.0", "# laser_serial: LD-2",
                                "# started: " + isoAt(kStartMs + 2000000).toUtf8()};
    // Between two rows in the range; after the last row of a recording, kept with it.
    QTest::newRow("across a break") << two << isoAt(kStartMs + 500000) << isoAt(kStartMs + 800500)
                                    << QByteArrayList{"# connection lost: the device was removed", "# reconnected"};
    // The range runs from 850 s after the first row to 2100 s after it.
    QTest::newRow("into the next recording")
        << two << QStringLiteral("850") << QStringLiteral("2100")
        << QByteArrayList{"# ended: " + isoAt(kStartMs + 900000).toUtf8()} + second;
    // A negative bound counts back from the last row: "-10" means 2289 s, ten seconds before the
    // row at 2299 s.
    QTest::newRow("the second recording only") << two << QStringLiteral("2050") << QStringLiteral("-10") << second;
    QByteArray crlf = recording(300, 1, [](int i) { return fixed(24 + 0.01 * (i % 13), 2); });
    // Every line end becomes CR LF, header and comments included.
    crlf.replace("\n", "\r\n");
    QTest::newRow("CR LF line ends") << crlf << QStringLiteral("10") << QStringLiteral("20") << QByteArrayList();
    // 10.2 s to 10.7 s lies between the rows at 10 s and 11 s, so no row is in range.
    QTest::newRow("no row in the range") << crlf << QStringLiteral("10.2") << QStringLiteral("10.7")
                                         << QByteArrayList();
}

void TestTrendStats::exportKeepsTheRowsAndTheirNumbers()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QByteArrayList, comments);
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("run.csv"));
    const QString part = work.filePath(QStringLiteral("part.csv"));
    QVERIFY(writeFile(file, text));
    const QStringList range{QStringLiteral("--from"), from, QStringLiteral("--to"), to};
    QByteArray out;
    QString err;
    // The export target follows --export, the range follows it, and the recording comes last. Exit
    // 0 is required.
    QCOMPARE(runTrend(QStringList{QStringLiteral("--export"), part} + range + QStringList{file}, &out, &err), 0);
    const QByteArray exported = readFile(part);

    // The rows in the range, byte for byte and in order, and no other row.
    const QJsonObject whole = statsOf({file});
    // Positive numeric bounds count from kStartMs, where row 0 lies. Negative ones count from the
    // last row's time as read from "to" in the stats of the whole file.
    const qint64 firstMs = kStartMs;
    const qint64 lastMs
        = QDateTime::fromString(whole.value(QStringLiteral("to")).toString(), Qt::ISODateWithMs).toMSecsSinceEpoch();
    auto at = [&](const QString& t) {
        bool number = false;
        const double s = t.toDouble(&number);
        if (!number)
            return QDateTime::fromString(t, Qt::ISODateWithMs).toMSecsSinceEpoch();
        // For example, "850" gives kStartMs + 850000 and "-10" gives lastMs - 10000. Text that is
        // not a number is parsed as an ISO time.
        return (t.startsWith(QLatin1Char('-')) ? lastMs : firstMs) + qint64(std::llround(s * 1000));
    };
    const qint64 fromMs = at(from), toMs = at(to);
    QByteArray expectedRows, gotRows;
    auto rowsOf = [&](const QByteArray& bytes, QByteArray* rows, bool inRangeOnly) {
        int start = 0;
        // Each line is taken with its own end, so CR LF files are compared byte for byte, carriage
        // returns included. A last line with no newline is not seen.
        for (int end = bytes.indexOf('\n'); end >= 0; start = end + 1, end = bytes.indexOf('\n', start)) {
            const QByteArray line = bytes.mid(start, end + 1 - start);
            // Comment lines and every header, including a second recording's, are left out, so
            // only data rows are compared.
            if (line.startsWith('#') || line.startsWith("time,"))
                continue;
            const qint64 ms = QDateTime::fromString(QString::fromUtf8(line.left(line.indexOf(','))), Qt::ISODateWithMs)
                                  .toMSecsSinceEpoch();
            // The source is filtered to the inclusive range, while every row of the export is
            // taken, so an extra exported row fails the comparison.
            if (!inRangeOnly || (ms >= fromMs && ms <= toMs))
                *rows += line;
        }
    };
    rowsOf(text, &expectedRows, true);
    rowsOf(exported, &gotRows, false);
    QCOMPARE(gotRows, expectedRows);
    QVERIFY(exported.endsWith('\n'));

    // The "#" block with the range added before the header, and the same header.
    const QByteArray lineEnd = text.contains("\r\n") ? "\r\n" : "\n";
    // The first column header in the export. Everything before it is its comment block.
    const int header = exported.indexOf("time,");
    QVERIFY(header > 0);
    const QByteArray block = exported.left(header);
    // The block up to "# range: " must be the start of the source unchanged, that is the first
    // recording's own comment lines.
    QVERIFY2(text.startsWith(block.left(block.indexOf("# range: "))), block.constData());
    // The range line shows the resolved bounds as absolute times in the file's offset, ending with
    // the source's line end.
    QVERIFY2(block.endsWith("# range: " + isoAt(fromMs).toUtf8() + " to " + isoAt(toMs).toUtf8() + lineEnd),
             block.constData());
    // The same column header as the source, with the source's line end.
    QVERIFY(exported.mid(header).startsWith(kHeader.left(kHeader.size() - 1) + lineEnd));
    QByteArrayList after;
    // trimmed() drops the '\r' of CR LF lines, so the comment lists compare the same for both line
    // ends.
    for (const QByteArray& line : exported.mid(header).split('\n')) {
        if (line.startsWith('#'))
            after.append(line.trimmed());
    }
    QCOMPARE(after, comments);

    // The export's numbers are the range's, as shown, apart from the file's name.
    QByteArray ofRange, ofExport;
    // Stats of the range in the source, and stats of the whole export.
    QCOMPARE(runTrend(QStringList{QStringLiteral("--stats")} + range + QStringList{file}, &ofRange), 0);
    QCOMPARE(runTrend({QStringLiteral("--stats"), part}, &ofExport), 0);
    // The only expected difference is the file name that begins the output, which is removed from
    // both.
    ofRange.replace(file.toUtf8() + ": ", "");
    ofExport.replace(part.toUtf8() + ": ", "");
    if (ofRange.startsWith("no rows")) {
        // Nothing in the range: the export's own range is then empty too.
        QVERIFY2(ofExport.contains(" 0 rows") || ofExport.startsWith("no rows"), ofExport.constData());
        // With no rows in the range the two outputs differ in form, so only the export's emptiness
        // is checked.
        return;
    }
    QCOMPARE(ofExport, ofRange);
}

void TestTrendStats::exportNeverWritesOverARecording()
{
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("run.csv"));
    const QString other = work.filePath(QStringLiteral("other.csv"));
    const QByteArray text = recording(100, 1, [](int) { return QByteArray("24.10"); });
    QVERIFY(writeFile(file, text));
    QVERIFY(writeFile(other, "the lab's notes\n"));
    // link.csv is a symbolic link to the recording.
    QVERIFY(QFile::link(file, work.filePath(QStringLiteral("link.csv"))));
    const QStringList range{QStringLiteral("--from"), QStringLiteral("10"), QStringLiteral("--to"),
                            QStringLiteral("20")};
    QByteArray out;
    QString err;
    // Onto itself, by its name, through a link and with --force alike.
    for (const QStringList& target : {QStringList{file}, QStringList{work.filePath(QStringLiteral("./run.csv"))},
                                      QStringList{file, QStringLiteral("--force")}}) {
        // A plain path, a path with "./" in it and --force all must fail with exit 2 and the same
        // message.
        QCOMPARE(runTrend(QStringList{QStringLiteral("--export")} + target + range + QStringList{file}, &out, &err), 2);
        QVERIFY2(err.contains(QStringLiteral("is the recording itself")), qPrintable(err));
    }
    // Through the link the export must also be refused, and the recording must stay byte for byte
    // as written.
    QCOMPARE(runTrend(QStringList{QStringLiteral("--export"), work.filePath(QStringLiteral("link.csv"))} + range
                          + QStringList{file},
                      &out, &err),
             2);
    QCOMPARE(readFile(file), text);
    // Another existing file stays unless --force.
    QCOMPARE(runTrend(QStringList{QStringLiteral("--export"), other} + range + QStringList{file}, &out, &err), 2);
    // Without --force an existing file is kept and the failure names it as existing.
    QVERIFY2(err.contains(QStringLiteral("exists")), qPrintable(err));
    QCOMPARE(readFile(other), QByteArray("the lab's notes\n"));
    QCOMPARE(
        runTrend(QStringList{QStringLiteral("--export"), other, QStringLiteral("--force")} + range + QStringList{file},
                 &out, &err),
        0);
    // With --force the other file is replaced by the export, which starts with the recording's
    // comment block. Afterwards the directory must hold only the three files made here, hidden
    // ones included.
    QVERIFY(readFile(other).startsWith("# vorl record"));
    // No temporary file is left beside it.
    QCOMPARE(QDir(work.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

void TestTrendStats::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    // Each row holds the arguments and a fragment that the error output must contain.
    QTest::newRow("a time that is none") << QStringList{QStringLiteral("--stats"), QStringLiteral("--from"),
                                                        QStringLiteral("yesterday")}
                                         << QStringLiteral("--from needs an ISO 8601 time");
    QTest::newRow("export without a range") << QStringList{QStringLiteral("--export"), QStringLiteral("out.csv")}
                                            << QStringLiteral("--export needs --from T and --to T");
    QTest::newRow("a band of 0") << QStringList{QStringLiteral("--stats"), QStringLiteral("--band"),
                                                QStringLiteral("0")}
                                 << QStringLiteral("--band needs a width above 0");
    QTest::newRow("--from without --stats") << QStringList{QStringLiteral("--from"), QStringLiteral("10")}
                                            << QStringLiteral("--from goes with --stats or --export");
    QTest::newRow("--align with --stats")
        << QStringList{QStringLiteral("--stats"), QStringLiteral("--align"), QStringLiteral("elapsed")}
        << QStringLiteral("--align goes with the charts");
}

void TestTrendStats::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("run.csv"));
    QVERIFY(writeFile(file, recording(10, 1, [](int) { return QByteArray("24.10"); })));
    QByteArray out;
    QString err;
    // A valid recording is appended, so the only reason for failing is the options. Exit 2 is
    // required and nothing may be printed on standard output.
    QCOMPARE(runTrend(args + QStringList{file}, &out, &err), 2);
    QVERIFY2(err.contains(message), qPrintable(err));
    QVERIFY(out.isEmpty());
}

namespace {

/// A step of the set point from 25 to 30 °C at 600 s and back at 2400 s, an hour of rows.
QByteArray twoSteps()
{
    QByteArray text = head();
    for (int i = 0; i < 3600; ++i) {
        // The set point is 30 for rows 600 to 2399 and 25 otherwise.
        const bool up = i >= 600 && i < 2400;
        const double since = up ? i - 600 : i - 2400;
        // A first-order approach with a 60 s time constant toward whichever set point is current.
        const double value = i < 600 ? 25.0 : up ? 30 - 5 * std::exp(-since / 60) : 25 + 5 * std::exp(-since / 60);
        // Adding 0, 0.01, 0.02 in turn gives the values a nonzero spread even where the curve has
        // settled.
        text += row(qint64(i) * 1000, fixed(value + 0.01 * (i % 3), 2), up ? "30.00" : "25.00");
    }
    return text;
}

/// x in the chart's widget at this fraction of its plot, and the time there.
QPoint atFraction(const TrendView* view, double fraction, qint64* ms)
{
    // Uses the view's plot area and visible span, so the point is valid only after the window is
    // shown and laid out.
    const QRectF plot = view->plotArea();
    // x is truncated to a whole pixel, and the time is computed back from that pixel, not from
    // fraction, so it is the time a click at x maps to.
    const int x = int(plot.left() + fraction * plot.width());
    *ms = view->fromMs()
          + qint64(std::llround((x - plot.left()) / plot.width() * double(view->toMs() - view->fromMs())));
    // The vertical middle of the plot, so the point always lies inside it.
    return QPoint(x, int(plot.center().y()));
}

} // namespace

void TestTrendStats::dragSelectionShowsTheNumbersOfStats()
{
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("steps.csv"));
    QVERIFY(writeFile(file, twoSteps()));
    TrendWindow window(file);
    window.resize(1100, 900);
    QVERIFY(window.load(true));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    RangeTool* tool = window.rangeTool();
    // The second chart. A selection made on one chart gives the range for all the numbers.
    TrendView* view = window.view(1);
    // The visible span before the drag, which must be unchanged afterwards.
    const auto shown = window.timeRange(1);
    qint64 fromMs = 0, toMs = 0;
    const QPoint from = atFraction(view, 0.1, &fromMs);
    const QPoint to = atFraction(view, 0.55, &toMs);
    // Shift with the left button starts a range selection.
    QTest::mousePress(view, Qt::LeftButton, Qt::ShiftModifier, from);
    // A move with the button held, as a drag makes it (QTest's move holds no button).
    QMouseEvent drag(QEvent::MouseMove, to, view->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
    // buttons() reports the left button as held while button() is NoButton, which is how a real
    // drag's move event looks.
    QCoreApplication::sendEvent(view, &drag);
    QTest::mouseRelease(view, Qt::LeftButton, Qt::ShiftModifier, to);
    // A selection, not a zoom.
    QVERIFY(tool->hasSelection());
    // The view keeps its span, and the range equals the times of the press and release pixels, ms
    // for ms.
    QCOMPARE(window.timeRange(1), shown);
    QCOMPARE(tool->range(), std::make_pair(fromMs, toMs));

    QByteArray out;
    // --stats over the same bounds, given as ISO times.
    QCOMPARE(runTrend({QStringLiteral("--stats"), QStringLiteral("--from"), isoAt(fromMs), QStringLiteral("--to"),
                       isoAt(toMs), file},
                      &out),
             0);
    // The tool's report must render to exactly the text --stats prints.
    QCOMPARE(Trend::reportText(tool->report()), QString::fromUtf8(out));
    // The table shows --stats' cells: TEC temperature's mean, and the step's settling.
    QByteArray temperature;
    for (const QByteArray& line : out.split('\n')) {
        if (line.startsWith("tec_temperature"))
            temperature = line.simplified();
    }
    // Fields after the name: values, gaps, mean, lowest, highest, peak to peak, std dev, drift. So
    // index 1 is values, 3 is the mean and 7 is the standard deviation.
    const QList<QByteArray> cells = temperature.split(' ');
    QTableWidget* table = tool->table();
    int column = 0;
    // Looks up the column by its header text, so the order of the columns does not matter.
    while (column < table->columnCount() && table->horizontalHeaderItem(column)->text() != QLatin1String("TEC T"))
        ++column;
    QVERIFY(column < table->columnCount());
    // The table's rows 0, 2 and 6 must show the same cells as --stats.
    QCOMPARE(table->item(0, column)->text(), QString::fromUtf8(cells.at(1))); // values
    QCOMPARE(table->item(2, column)->text(), QString::fromUtf8(cells.at(3))); // mean
    QCOMPARE(table->item(6, column)->text(), QString::fromUtf8(cells.at(7))); // standard deviation
    QVERIFY(out.contains(": set point 25.00 to 30.00: settled after "));
    QVERIFY2(tool->findChild<QLabel*>(QStringLiteral("rangeSteps"))->text().contains(QStringLiteral("settled after ")),
             qPrintable(tool->findChild<QLabel*>(QStringLiteral("rangeSteps"))->text()));

    // Copy puts the same table on the clipboard, tab-separated.
    QGuiApplication::clipboard()->clear();
    // The clipboard is cleared first, so leftover text cannot satisfy the check.
    tool->findChild<QPushButton*>(QStringLiteral("copyRange"))->click();
    const QString copied = QGuiApplication::clipboard()->text();
    QCOMPARE(copied, tool->tabText());
    // Each column of the text table becomes a tab-separated line, starting with its name and its
    // count of values.
    QVERIFY2(copied.contains(QStringLiteral("tec_temperature\t") + QString::fromUtf8(cells.at(1)) + QLatin1Char('\t')),
             qPrintable(copied));

    // A wider band settles sooner, as --band says.
    tool->setBand(0.5);
    // After the band changes, the tool's report must match --stats with the same --band.
    QCOMPARE(runTrend({QStringLiteral("--stats"), QStringLiteral("--band"), QStringLiteral("0.5"),
                       QStringLiteral("--from"), isoAt(fromMs), QStringLiteral("--to"), isoAt(toMs), file},
                      &out),
             0);
    QCOMPARE(Trend::reportText(tool->report()), QString::fromUtf8(out));

    // Shift and a click without a drag: the numbers of the whole view again.
    QTest::mouseClick(view, Qt::LeftButton, Qt::ShiftModifier, from);
    // A click with no movement clears the selection, and the range goes back to the visible span.
    QVERIFY(!tool->hasSelection());
    QCOMPARE(tool->range(), std::make_pair(shown.first, shown.second));
}

void TestTrendStats::cursorsGiveTheRowsTimesAndBoundTheRange()
{
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("steps.csv"));
    QVERIFY(writeFile(file, twoSteps()));
    TrendWindow window(file);
    window.resize(1100, 900);
    QVERIFY(window.load(true));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    RangeTool* tool = window.rangeTool();
    // The first chart. Its row times are the same as in the other charts.
    TrendView* view = window.view(0);
    qint64 aMs = 0, bMs = 0;
    const QPoint a = atFraction(view, 0.11, &aMs);
    const QPoint b = atFraction(view, 0.52, &bMs);
    // Each Ctrl click places a cursor: the first one A, the second one B.
    QTest::mouseClick(view, Qt::LeftButton, Qt::ControlModifier, a);
    QTest::mouseClick(view, Qt::LeftButton, Qt::ControlModifier, b);
    // Rows are a second apart from the start: each cursor stands on the nearest.
    const qint64 rowA = (aMs - kStartMs + 500) / 1000, rowB = (bMs - kStartMs + 500) / 1000;
    // The nearest row, found by rounding to whole seconds: a click 396.62 s after the start lands
    // on row 397.
    QCOMPARE(qint64(tool->cursorRow(0)), rowA);
    QCOMPARE(qint64(tool->cursorRow(1)), rowB);
    const QString text = tool->cursorText();
    QVERIFY2(text.contains(QStringLiteral("A: ") + isoAt(kStartMs + rowA * 1000)), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("B: ") + isoAt(kStartMs + rowB * 1000)), qPrintable(text));
    // Rows are whole seconds apart, so Δt is the difference of the row numbers with three zero
    // decimals.
    QVERIFY2(text.contains(QStringLiteral("Δt %1.000 s").arg(rowB - rowA)), qPrintable(text));
    // The set point went from 25 to 30 between them when they straddle 600 s.
    QVERIFY(rowA < 600 && rowB > 600 && rowB < 2400);
    // Guarded by the check above: A lies before the step at 600 s and B after it, so the set point
    // differs by 5.00.
    QVERIFY2(text.contains(QStringLiteral("ΔSet point 5.00")), qPrintable(text));
    // The two cursors bound the range.
    QVERIFY(tool->hasSelection());
    // The range uses the cursors' row times, not the click times.
    QCOMPARE(tool->range(), std::make_pair(kStartMs + rowA * 1000, kStartMs + rowB * 1000));
}

void TestTrendStats::marksStandWhereTheyHappened()
{
    QByteArray text = head();
    for (int i = 0; i < 100; ++i) {
        // A line that starts with its own time, 29.5 s, placed before row 30.
        if (i == 30)
            text += "# " + isoAt(kStartMs + 29500).toUtf8() + " write: :SETT 30.00, answer OK, by vorl-panel\n";
        // Rows 50 to 59 are left out. Their place holds the connection lost line and a line with
        // markup, which must not be read as a mark.
        if (i == 50)
            text += "# connection lost: the device was removed\n# <font size=7>not an event</font>\n";
        // The reconnected line, followed by a device line that is not a mark either.
        if (i == 60)
            text += "# reconnected\n# device: /dev/ttyUSB1\n";
        // Rows 50 to 59 are never written, which leaves 90 rows.
        if (i >= 50 && i < 60)
            continue;
        text += row(qint64(i) * 1000, fixed(25 + 0.01 * (i % 5), 2));
    }
    text += "# ended: " + isoAt(kStartMs + 99900).toUtf8() + '\n';
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("marks.csv"));
    QVERIFY(writeFile(file, text));
    TrendWindow window(file);
    window.resize(1100, 900);
    QVERIFY(window.load(true));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    RangeTool* tool = window.rangeTool();

    // Its own time where the line gives one; otherwise the row after it; the identity and other
    // "#" lines are no marks.
    RecordingParser parser;
    // The test's own parser yields the marks, and the tool is asked where it places each of them.
    QVERIFY(parser.feed(text));
    QVERIFY(parser.finish());
    const QVector<RecordingMark> marks = parser.marks();
    QCOMPARE(marks.size(), 4);
    // With no time in their line, both connection marks take the time of the next row, 60 s,
    // because rows 50 to 59 are missing.
    const QVector<qint64> at{kStartMs + 29500, kStartMs + 60000, kStartMs + 60000, kStartMs + 99900};
    const QStringList labels{QStringLiteral("write"), QStringLiteral("connection lost"), QStringLiteral("reconnected"),
                             QStringLiteral("ended")};
    for (int i = 0; i < marks.size(); ++i) {
        QCOMPARE(tool->markTime(marks.at(i)), at.at(i));
        QCOMPARE(Trend::markLabel(marks.at(i)), labels.at(i));
    }
    // Never a value: the rows and their numbers are the rows alone.
    QCOMPARE(window.rows(), qint64(90));
    // The comment lines add no rows and no gaps. Both the window and --stats count 90.
    const QJsonObject stats = statsOf({file});
    QCOMPARE(columnOf(stats, QStringLiteral("tec_temperature")).value(QStringLiteral("values")).toInt(), 90);
    QCOMPARE(columnOf(stats, QStringLiteral("tec_temperature")).value(QStringLiteral("gaps")).toInt(), 0);

    // The whole text where the pointer is on a mark, on every chart.
    TrendView* view = window.view(2);
    const QRectF plot = view->plotArea();
    // The inverse of the mapping used by atFraction, from ms to x within the plot.
    auto xOf = [&](qint64 ms) {
        return plot.left() + double(ms - view->fromMs()) / double(view->toMs() - view->fromMs()) * plot.width();
    };
    // Two pixels beside the mark still count as on it, and the whole line is shown without its
    // "#".
    QCOMPARE(tool->markTextAt(view, xOf(kStartMs + 29500) + 2),
             isoAt(kStartMs + 29500) + QStringLiteral(" write: :SETT 30.00, answer OK, by vorl-panel"));
    // Marks at the same time are joined one per line. The markup line is no mark, so it is not
    // shown.
    QCOMPARE(tool->markTextAt(view, xOf(kStartMs + 60000)),
             QStringLiteral("connection lost: the device was removed\nreconnected"));
    // At 45 s there is no mark, so the text is empty.
    QCOMPARE(tool->markTextAt(view, xOf(kStartMs + 45000)), QString());
}

VORL_TEST_MAIN(TestTrendStats)
void TestTrendStats::severalFilesHaveTheirOwnNumbers()
{
    // Two runs four days apart, laid over each other from their starts: the table gives each
    // file's numbers over the same stretch of the charts, on the file's own clock, as --stats
    // gives them for that file alone.
    QTemporaryDir work;
    const QString before = work.filePath(QStringLiteral("before.csv"));
    const QString after = work.filePath(QStringLiteral("after.csv"));
    QVERIFY(writeFile(before, twoSteps()));
    // 1800 rows 2 s apart make an hour, with three decimals around 23.
    QByteArray later = recording(1800, 2.0, [](int i) { return fixed(23.0 + 0.002 * (i % 50), 3); });
    // Every time text, "# started:" included, is moved four days later, while the time of day and
    // the offsets stay the same.
    later.replace("2026-12-16T", "2026-12-20T");
    QVERIFY(writeFile(after, later));
    TrendWindow window(before);
    window.addRun(after);
    // Elapsed alignment lays both runs from their own starts.
    window.setAlignment(Trend::Alignment::Elapsed);
    window.resize(1100, 900);
    QVERIFY2(window.load(true), qPrintable(window.problem()));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    RangeTool* tool = window.rangeTool();
    // One added run. Its shift is minus four days, 345600000 ms.
    QCOMPARE(tool->runCount(), 1);
    QCOMPARE(window.runShiftMs(0), -4 * 86400 * 1000LL);

    qint64 fromMs = 0, toMs = 0;
    atFraction(window.view(0), 0.2, &fromMs);
    atFraction(window.view(0), 0.7, &toMs);
    // The range is in the chart's time, which is the time of the first file.
    tool->select(fromMs, toMs);
    const qint64 shift = window.runShiftMs(0);
    QByteArray own, other;
    QCOMPARE(runTrend({QStringLiteral("--stats"), QStringLiteral("--from"), isoAt(fromMs), QStringLiteral("--to"),
                       isoAt(toMs), before},
                      &own),
             0);
    // The later file's own clock is the chart time minus the shift, that is four days later.
    QCOMPARE(runTrend({QStringLiteral("--stats"), QStringLiteral("--from"), isoAt(fromMs - shift),
                       QStringLiteral("--to"), isoAt(toMs - shift), after},
                      &other),
             0);
    QCOMPARE(Trend::reportText(tool->report()), QString::fromUtf8(own));
    QCOMPARE(Trend::reportText(tool->runReport(0)), QString::fromUtf8(other));
    // The two files hold different values, so equal output would mean one report stood in for the
    // other.
    QVERIFY(own != other);
    // Each block is shown, and copied, under its own file.
    const QLabel* block = tool->findChild<QLabel*>(QStringLiteral("runRange1"));
    // The label of the added run must exist and start with the run's file name and its report.
    QVERIFY(block);
    QVERIFY2(block->text().startsWith(QStringLiteral("after.csv\n") + QString::fromUtf8(other).left(20)),
             qPrintable(block->text()));
    // The copied text contains the added run's block in its tab form.
    QVERIFY(tool->tabText().contains(Trend::reportTabs(tool->runReport(0))));

    // On the wall clock the same stretch holds none of the later run's rows.
    window.setAlignment(Trend::Alignment::Clock);
    // On the wall clock the shift is 0, and the selected hour lies four days before any row of the
    // later file.
    QCOMPARE(window.runShiftMs(0), 0);
    tool->select(fromMs, toMs);
    // The later run's report is empty, while the first file's report still has rows.
    QVERIFY(tool->runReport(0).empty);
    QVERIFY(!tool->report().empty);
}

#include "test_trend_stats.moc"
