// The rules that place replies, fed with times as a transport would: which line is a
// command's reply, when a reply is owed and when it is paid, how long an exchange reads.
#include "link/reply_matcher.h"
#include "support/test_main.h"

#include <QtTest>

namespace {

/// "send T", "line T TEXT reply|on|unplaced", "end T reply|timeout|unplaced", "partial T ...",
/// "drop T N", "owed T N", "until T", "reset": times in ms on the transport's clock.
QString run(ReplyMatcher& matcher, const QStringList& script)
{
    // Each event is split on single spaces. Word 0 names the event and word 1 is usually a time in
    // ms. For reset, w.value(1) is empty, so t becomes 0. For until, word 1 is the expected value,
    // not a time.
    for (const QString& event : script) {
        const QStringList w = event.split(QLatin1Char(' '));
        const qint64 t = w.value(1).toLongLong();
        QString got;
        QString want;
        // send, reset and drop only drive the matcher. They check nothing and skip the comparison
        // below.
        if (w[0] == QLatin1String("send")) {
            matcher.commandSent(t);
            continue;
        }
        if (w[0] == QLatin1String("reset")) {
            matcher.reset();
            continue;
        }
        if (w[0] == QLatin1String("drop")) {
            matcher.linesDropped(t, w[2].toInt());
            continue;
        }
        // A line's text must be a single word because the event is split on spaces. The Step is
        // spelled reply, on (keep reading) or unplaced, and is compared with word 3.
        if (w[0] == QLatin1String("line")) {
            const ReplyMatcher::Step step = matcher.lineCame(t, w[2].toUtf8());
            got = step == ReplyMatcher::Step::Reply    ? QStringLiteral("reply")
                  : step == ReplyMatcher::Step::ReadOn ? QStringLiteral("on")
                                                       : QStringLiteral("unplaced");
            want = w[3];
        } else if (w[0] == QLatin1String("end") || w[0] == QLatin1String("partial")) {
            const ReplyMatcher::End end = matcher.windowEnded(t, w[0] == QLatin1String("partial"));
            got = end == ReplyMatcher::End::Reply     ? QStringLiteral("reply ") + QString::fromUtf8(matcher.reply())
                  : end == ReplyMatcher::End::Timeout ? QStringLiteral("timeout")
                                                      : QStringLiteral("unplaced");
            want = w.mid(2).join(QLatin1Char(' '));
        } else if (w[0] == QLatin1String("owed")) {
            got = QString::number(matcher.owed(t));
            want = w[2];
        } else if (w[0] == QLatin1String("until")) {
            got = QString::number(matcher.readUntil());
            want = w[1];
        } else {
            // An unknown verb fails the row instead of being skipped, so a mistyped script cannot
            // pass unnoticed.
            return QStringLiteral("unknown event: ") + event;
        }
        // The first mismatch ends the run with the event and what came back. An empty result means
        // every check held.
        if (got != want)
            return QStringLiteral("%1: got %2").arg(event, got);
    }
    return QString();
}

/// n healthy exchanges from t, each answered latency ms after its command, 10 ms apart.
QStringList healthy(qint64* t, int n, int latency, const QString& text = QStringLiteral("H"))
{
    QStringList script;
    for (int i = 0; i < n; ++i) {
        script << QStringLiteral("send %1").arg(*t)
               << QStringLiteral("line %1 %2%3 reply").arg(*t + latency).arg(text).arg(i);
        *t += latency + 10;
    }
    return script;
}

} // namespace

class TestReplyMatcher : public QObject
{
    Q_OBJECT

private slots:
    void rules_data();
    void rules();
};

void TestReplyMatcher::rules_data()
{
    // Each row is one script for run(). Across the rows, a window narrowed by a first line ends at
    // the later of the command plus twice the latency plus 50 and that line plus 50. In the 56 ms
    // row this is 2300 + 112 + 50 = 2462. A timeout's debt lapses 8500 ms after it, so that row
    // owes 1 at 10599 and 0 at 10600.
    QTest::addColumn<QStringList>("script");

    // Nothing is owed here, so each line is taken as the reply as it comes, even B, 1500 ms after
    // its command.
    QTest::newRow("healthy: the first line, at once")
        << QStringList{"send 0", "line 5 A reply", "send 10", "line 1510 B reply", "owed 1600 0"};
    // The fault that blanked a 56 ms unit for good: after one lost reply, every lone line is
    // its command's reply, the debt is not renewed, and it ends 8.5 s after the timeout.
    QTest::newRow("56 ms unit, one reply lost")
        << QStringList{"send 0",           "line 56 A reply", "send 100",   "until 2100",        "end 2100 timeout",
                       "owed 2100 1",      "send 2300",       "until 4300", "line 2356 C on",    "until 2462",
                       "end 2462 reply C", "owed 2462 1",     "send 2500",  "line 2556 D on",    "end 2662 reply D",
                       "owed 10599 1",     "owed 10600 0",    "send 10600", "line 10656 E reply"};
    // A reply 2.21 to 2.26 s late, inside the next exchange's window beside that command's own.
    QTest::newRow("late line beside the next reply")
        << QStringList{"send 0",     "line 5 A reply",   "send 10",    "end 2010 timeout",     "send 2210",
                       "until 4210", "line 2230 X on",   "until 2280", "line 2235 C unplaced", "owed 2240 0",
                       "send 2240",  "line 2245 D reply"};
    // With a latency of 100, C opens a window to 2310 + 200 + 50 = 2560. X at 2500 falls inside
    // it, is unplaced, and still pays the debt.
    QTest::newRow("late line after the next reply") << QStringList{
        "send 0",     "line 100 A reply",     "send 110",   "end 2110 timeout", "send 2310", "line 2410 C on",
        "until 2560", "line 2500 X unplaced", "owed 2600 0"};
    QTest::newRow("own reply lost, the late one alone in the window is taken") << QStringList{
        "send 0", "line 5 A reply", "send 10", "end 2010 timeout", "send 2210", "line 2230 X on", "end 2280 reply X"};
    // A line dropped while no exchange runs also pays what was owed.
    QTest::newRow("late line dropped in the quiet wait pays")
        << QStringList{"send 0",      "line 5 A reply", "send 10",   "end 2010 timeout",
                       "drop 2300 1", "owed 2300 0",    "send 2400", "line 2405 C reply"};
    QTest::newRow("each timeout owes one, each line dropped pays one") << QStringList{
        "send 0",      "line 5 A reply", "send 10",     "end 2010 timeout", "send 2210",      "end 4210 timeout",
        "owed 4210 2", "drop 4300 1",    "owed 4300 1", "send 4410",        "line 4415 C on", "end 4465 reply C",
        "drop 4500 1", "owed 4500 0",    "send 4510",   "line 4515 D reply"};
    // The timeouts at 2000 and 4200 each lapse on their own, 8500 ms later, at 10500 and at 12700.
    QTest::newRow("a timeout while owed owes one more, and expires on its own clock") << QStringList{
        "send 0", "end 2000 timeout", "send 2200", "end 4200 timeout", "owed 10499 2", "owed 10500 1", "owed 12700 0"};
    // Only a timeout has been seen, so no latency is known and the window keeps the full 2000 ms.
    QTest::newRow("no latency known: the whole read timeout")
        << QStringList{"send 0", "end 2000 timeout", "send 2200", "line 2210 C on", "until 4200", "end 4200 reply C"};
    // C at 2400 comes after 2210 + 10 + 50 = 2270, so the window runs on to 50 ms past C.
    QTest::newRow("window runs 50 ms past a late first line")
        << QStringList{"send 0",    "line 5 A reply", "send 10",    "end 2010 timeout",
                       "send 2210", "line 2400 C on", "until 2450", "end 2450 reply C"};
    // A second line cut off at the window's end leaves the exchange unplaced, and the debt stands
    // until a drop pays it.
    QTest::newRow("a second line begun at the window's end")
        << QStringList{"send 0",         "line 5 A reply",        "send 10",     "end 2010 timeout", "send 2210",
                       "line 2215 X on", "partial 2270 unplaced", "owed 2270 1", "drop 2300 1",      "owed 2300 0"};
    // A has the same bytes as the reply 25 ms before, so the matcher reads on. B then makes two
    // lines in one window and is unplaced, yet nothing stays owed and C is taken at once.
    QTest::newRow("a copy in the next window: unplaced")
        << QStringList{"send 0",   "line 5 A reply",     "send 6",  "line 30 A on",
                       "until 80", "line 36 B unplaced", "send 40", "line 45 C reply"};
    // The second A shows the first was the copy, so the second is the reply.
    QTest::newRow("a possible copy followed by the same bytes: the reply") << QStringList{
        "send 0", "line 5 A reply", "send 6", "line 10 A on", "line 11 A reply", "send 12", "line 13 B reply"};
    // While a reply is owed, the same bytes twice cannot be told apart as copy and reply, so the
    // second is unplaced.
    QTest::newRow("the same bytes twice while owed: unplaced")
        << QStringList{"send 0",         "line 5 A reply",      "send 10", "end 2010 timeout", "send 2210",
                       "line 2215 A on", "line 2216 A unplaced"};
    // Alone in its window, the possible copy is taken as the reply when the window ends at 6 + 10
    // + 50 = 66.
    QTest::newRow("the same bytes, alone in the window: the reply")
        << QStringList{"send 0", "line 5 A reply", "send 6", "line 10 A on", "until 66", "end 66 reply A"};
    // A unit quicker than its copies: the copy comes behind a later reply.
    QTest::newRow("a copy behind the next reply: unplaced") << QStringList{
        "send 0", "line 5 A reply", "send 6", "line 11 B reply", "send 12", "line 15 A on", "line 17 C unplaced"};
    // The same bytes 61 ms after the last reply are no longer held back as a possible copy.
    QTest::newRow("the same bytes later than 60 ms: at once")
        << QStringList{"send 0", "line 5 A reply", "send 60", "line 66 A reply"};
    QTest::newRow("other bytes right behind: at once")
        << QStringList{"send 0", "line 5 A reply", "send 6", "line 7 B reply"};
    // reset clears the debt, so the next lone line is the reply at once.
    QTest::newRow("a reopened port owes nothing")
        << QStringList{"send 0", "end 2000 timeout", "reset", "owed 2000 0", "send 2100", "line 2105 A reply"};

    // The latency is the largest of the last 32 healthy replies: one slow reply widens the
    // window until 32 faster ones have followed it.
    qint64 t = 0;
    // One 300 ms reply followed by 31 at 5 ms keeps 300 as the latency, so after the timeout the
    // window ends at send + 600 + 50.
    QStringList script = healthy(&t, 1, 300, QStringLiteral("S"));
    script << healthy(&t, 31, 5);
    script << QStringLiteral("send %1").arg(t) << QStringLiteral("end %1 timeout").arg(t + 2000);
    t += 2200;
    script << QStringLiteral("send %1").arg(t) << QStringLiteral("line %1 C on").arg(t + 5)
           << QStringLiteral("until %1").arg(t + 650);
    QTest::newRow("a slow reply among the last 32 widens the window") << script;
    t = 0;
    // After 32 fast replies the slow one has left the last 32, and the window ends at send + 10 +
    // 50.
    script = healthy(&t, 1, 300, QStringLiteral("S"));
    script << healthy(&t, 32, 5);
    script << QStringLiteral("send %1").arg(t) << QStringLiteral("end %1 timeout").arg(t + 2000);
    t += 2200;
    script << QStringLiteral("send %1").arg(t) << QStringLiteral("line %1 C on").arg(t + 5)
           << QStringLiteral("until %1").arg(t + 60);
    QTest::newRow("32 fast replies later it is forgotten") << script;
}

void TestReplyMatcher::rules()
{
    QFETCH(QStringList, script);
    // Each row gets a fresh matcher, so no debt or latency carries over between scripts.
    ReplyMatcher matcher;
    QCOMPARE(run(matcher, script), QString());
}

VORL_TEST_MAIN(TestReplyMatcher)
#include "test_reply_matcher.moc"
