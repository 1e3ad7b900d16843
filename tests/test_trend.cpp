// vorl-trend: the recording parser, the window following a growing file and its zoom, the
// picture of a real recording, and a table of bad files.
#include "recording_parser.h"
#include "simulated_unit.h"
#include "test_main.h"
#include "trend_window.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <cmath>

namespace {

QString binary(const char* name)
{
    return QDir(qEnvironmentVariable("VORL_BIN_DIR")).filePath(QLatin1String(name));
}

const QByteArray kHeader = "time,elapsed_s,tec_voltage,tec_current,tec_temperature,ld_current,body_temperature,set_point\n";

QByteArray row(int second, const QByteArray& temperature = "24.10")
{
    const QDateTime time = QDateTime(QDate(2026, 12, 16), QTime(10, 0), Qt::OffsetFromUTC, 3600).addSecs(second);
    return time.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")).toUtf8() + "+01:00," + QByteArray::number(second) + ".000,1.2,0.55,"
           + temperature + ",45.0,28.7,25.00\n";
}

QByteArray recording(int rows)
{
    QByteArray text = "# vorl record 0.0.0\n# laser_serial: LD-1\n# started: 2026-12-16T10:00:00.000+01:00\n" + kHeader;
    for (int i = 0; i < rows; ++i)
        text += row(i);
    return text;
}

bool writeFile(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile file(path);
    return file.open(mode) && file.write(bytes) == bytes.size();
}

int runTrend(const QStringList& args, QString* err)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM")); // --png must do without a display by itself
    env.remove(QStringLiteral("DISPLAY"));
    process.setProcessEnvironment(env);
    process.start(binary("vorl-trend"), args);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    *err = QString::fromUtf8(process.readAllStandardError());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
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

} // namespace

class TestTrend : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void parsesPiecesAsWhole();
    void badFiles_data();
    void badFiles();
    void pictureOfARecording();
    void windowFollowsTheFile();
    void zoomIsSharedAndReset();
};

void TestTrend::initTestCase()
{
    if (!QFile::exists(binary("vorl-trend")) || !QFile::exists(binary("vorl")))
        QSKIP("VORL_BIN_DIR does not hold vorl and vorl-trend (run through ctest)");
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
    const auto rows = whole.takeRows();
    const auto pieceRows = pieces.takeRows();
    QCOMPARE(rows.size(), 3);
    QCOMPARE(pieceRows.size(), 3);
    QCOMPARE(whole.readingColumns(), (QStringList{QStringLiteral("tec_voltage"), QStringLiteral("tec_current"), QStringLiteral("tec_temperature"),
                                                  QStringLiteral("ld_current"), QStringLiteral("body_temperature"), QStringLiteral("set_point")}));
    QCOMPARE(whole.comments().at(1), QStringLiteral("laser_serial: LD-1"));
    QCOMPARE(whole.comments().size(), 5);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(rows.at(i).timeMs, pieceRows.at(i).timeMs);
        for (int v = 0; v < 6; ++v)
            QVERIFY(rows.at(i).values.at(v) == pieceRows.at(i).values.at(v)
                    || (std::isnan(rows.at(i).values.at(v)) && std::isnan(pieceRows.at(i).values.at(v))));
    }
    QCOMPARE(rows.at(0).timeMs, QDateTime(QDate(2026, 12, 16), QTime(9, 0), Qt::UTC).toMSecsSinceEpoch());
    QCOMPARE(rows.at(2).timeMs - rows.at(0).timeMs, 5000);
    QVERIFY(std::isnan(rows.at(2).values.at(0))); // "1,2" is no number
    QVERIFY(std::isnan(rows.at(2).values.at(1))); // no reply
    QCOMPARE(rows.at(2).values.at(2), 24.3);
    // A line still being written is not a problem until the file is complete.
    RecordingParser growing;
    QVERIFY(growing.feed(recording(1) + "2026-12-16T10:00:01.000+01:00,1.0"));
    QCOMPARE(growing.takeRows().size(), 1);
    QVERIFY(!growing.failed());
    QVERIFY(growing.feed("00,1.2,0.55,24.10,45.0,28.7,25.00\n"));
    QCOMPARE(growing.takeRows().size(), 1);
}

void TestTrend::badFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("picture"); // the complete rows are still drawn

    QTest::newRow("plain text") << QByteArray("hello, world\nsecond line\n") << 1 << QStringLiteral("not a recording") << false;
    QTest::newRow("empty") << QByteArray() << 1 << QStringLiteral("not a recording: the file is empty") << false;
    QTest::newRow("a picture") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x01\0", 20) << 1 << QStringLiteral("not a recording: this line is not text")
                               << false;
    QTest::newRow("comments only") << QByteArray("# vorl record 0.0.0\n# started: now\n") << 2 << QStringLiteral("no header row") << false;
    QTest::newRow("unknown column") << QByteArray("# vorl record 0.0.0\ntime,elapsed_s,tec_pressure\n") << 2
                                    << QStringLiteral("unknown column \"tec_pressure\"") << false;
    QTest::newRow("column twice") << QByteArray("time,set_point,set_point\n") << 1 << QStringLiteral("column \"set_point\" appears twice") << false;
    QTest::newRow("truncated last line") << recording(3) + "2026-12-16T10:00:03.000+01:00,3.000,1.2" << 8
                                         << QStringLiteral("the last line is incomplete") << true;
    QTest::newRow("short row in the middle") << recording(2) + "2026-12-16T10:00:02.000+01:00,2.0,1.2\n" + row(3) << 7
                                             << QStringLiteral("3 fields where the header has 8") << true;
    QTest::newRow("not a time") << recording(1) + "yesterday,1.0,1.2,0.55,24.1,45.0,28.7,25.00\n"
                                << 6 << QStringLiteral("\"yesterday\" is not a time")
                                << true;
    QTest::newRow("quote not closed") << recording(1) + "2026-12-16T10:00:01.000+01:00,1.0,\"1.2,0.55,24.1,45.0,28.7,25.00\n"
                                      << 6
                                      << QStringLiteral("a quoted field is not closed") << true;
}

void TestTrend::badFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(int, line);
    QFETCH(QString, message);
    QFETCH(bool, picture);
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("bad.csv"));
    const QString png = work.filePath(QStringLiteral("out.png"));
    QVERIFY(writeFile(file, content));
    QString err;
    QCOMPARE(runTrend({QStringLiteral("--png"), png, file}, &err), 1);
    const QString expected = QStringLiteral("vorl-trend: %1: line %2: ").arg(file).arg(line);
    QVERIFY2(err.contains(expected) && err.contains(message), qPrintable(err));
    QCOMPARE(QFile::exists(png), picture);
}

void TestTrend::pictureOfARecording()
{
    SimulatedUnit unit;
    QVERIFY(unit.start());
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("run.csv"));
    QProcess record;
    record.start(binary("vorl"), {QStringLiteral("--port"), QString::fromStdString(unit.devicePath()), QStringLiteral("record"), QStringLiteral("--count"),
                                  QStringLiteral("8"), QStringLiteral("--interval"), QStringLiteral("0.1"), QStringLiteral("--output"), file});
    QVERIFY(record.waitForFinished(20000));
    QCOMPARE(record.exitCode(), 0);

    const QString png = work.filePath(QStringLiteral("trend.png"));
    QString err;
    QCOMPARE(runTrend({QStringLiteral("--png"), png, QStringLiteral("--size"), QStringLiteral("900x700"), file}, &err), 0);
    const QImage image(png);
    QCOMPARE(image.size(), QSize(900, 700));
    // Each of the three charts, a third of the height below the summary line, has lines drawn.
    for (int chart = 0; chart < 3; ++chart) {
        const QRect area(0, 40 + chart * 220, 900, 200);
        QVERIFY2(colours(image, area) > 60, qPrintable(QStringLiteral("chart %1: %2 colours").arg(chart).arg(colours(image, area))));
    }

    // The same picture from a window that loaded the file: the parser saw every row.
    TrendWindow window(file);
    QVERIFY(window.load(true));
    QCOMPARE(window.rows(), 8);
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

    // A new recording under the same name starts over.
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
    const QPoint centre = view->viewport()->rect().center();
    QWheelEvent wheel(QPointF(centre), QPointF(view->viewport()->mapToGlobal(centre)), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &wheel);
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

    QTest::mouseDClick(window.view(2)->viewport(), Qt::LeftButton, Qt::NoModifier, window.view(2)->viewport()->rect().center());
    for (int chart = 0; chart < window.chartCount(); ++chart)
        QCOMPARE(window.timeRange(chart), qMakePair(full.first, full.first + 60000));
}

VORL_TEST_MAIN(TestTrend)
#include "test_trend.moc"
