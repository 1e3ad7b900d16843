// The command exchange and input flush against a scripted unit on a real pseudo-terminal.
#include "link/low_latency.h"
#include "link/serial_connection.h"
#include "link/termination_signals.h"
#include "support/held_clock.h"
#include "support/panel.h"
#include "support/test_main.h"
#include "support/transcript.h"

#include <QElapsedTimer>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

Q_DECLARE_METATYPE(std::vector<Step>)

class TestSerialConnection : public QObject
{
    Q_OBJECT

private slots:
    void replyLines_data();
    void replyLines();
    void commandBytesOnTheWire();
    void timedOutPartialReply();
    void wholeLineBoundAndMemoryCap();
    void lateOrDoubledReply_data();
    void lateOrDoubledReply();
    void loneLineAfterTimeoutIsTheReply();
    void lateLineBetweenExchangesPays();
    void staleReplyAroundTheOpen_data();
    void staleReplyAroundTheOpen();
    void lateUnitNeverShiftsReplies_data();
    void lateUnitNeverShiftsReplies();
    void repliesNeverUnderAnotherLabel_data();
    void repliesNeverUnderAnotherLabel();
    void quietAfterOpenSizedToTheAdapter();
    void hookRunsThroughSlowExchanges_data();
    void hookRunsThroughSlowExchanges();
    void openFailureGivesReason();
    void signalEndsASilentExchange();
    void signalIgnoredAtStartStaysIgnored();
};

void TestSerialConnection::replyLines_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("received");
    QTest::addColumn<bool>("cut"); // lastReplyCut()
    QTest::newRow("full line") << QByteArray("VORL FW 3.12\r\n") << QStringLiteral("VORL FW 3.12\r\n") << false;
    QTest::newRow("CR LF alone") << QByteArray("\r\n") << QStringLiteral("\r\n") << false;
    QTest::newRow("LF alone ends the line") << QByteArray("<ACK>\n") << QStringLiteral("<ACK>\n") << false;
    QTest::newRow("UTF-8") << QByteArray(
        "25.0 \xC2\xB0"
        "C\r\n") << QStringLiteral("25.0 \u00B0C\r\n")
                           << false;
    QTest::newRow("invalid UTF-8") << QByteArray(
        "\xFF"
        "25.0\xC3\r\n") << QStringLiteral("\uFFFD25.0\uFFFD\r\n")
                                   << false;
    QTest::newRow("NUL byte inside") << QByteArray("A\0B\r\n", 5)
                                     << (QStringLiteral("A") + QChar(0) + QStringLiteral("B\r\n")) << false;
    QTest::newRow("second line stays for later") << QByteArray("A\r\nB\r\n") << QStringLiteral("A\r\n") << false;
    QTest::newRow("a line over the limit") << QByteArray(5000, '7') + "\r\n"
                                           << QString(SerialConnection::kMaxReplyBytes, QLatin1Char('7')) << true;
    QTest::newRow("a line at the limit") << QByteArray(SerialConnection::kMaxReplyBytes - 2, '7') + "\r\n"
                                         << QString(SerialConnection::kMaxReplyBytes - 2, QLatin1Char('7'))
                                                + QStringLiteral("\r\n")
                                         << false;
}

void TestSerialConnection::replyLines()
{
    QFETCH(QByteArray, sent);
    QFETCH(QString, received);
    QFETCH(bool, cut);
    Transcript unit({saysRaw("FIRM?", sent.toStdString())});
    SerialConnection connection(QStringLiteral("COM7"), unit.devicePath());
    QString error;
    QVERIFY2(connection.open(&error), qPrintable(error));
    QCOMPARE(connection.exchange(QStringLiteral("FIRM?")).reply, received);
    QCOMPARE(connection.lastReplyCut(), cut);
    QCOMPARE(unit.problems(), QStringList());
}

void TestSerialConnection::commandBytesOnTheWire()
{
    Transcript unit({says(":SETT 2\xC2\xB0", "<ACK>"), says("PLST?", "OFF")});
    SerialConnection connection(QStringLiteral("COM7"), unit.devicePath());
    QVERIFY(connection.open(nullptr));
    QCOMPARE(connection.exchange(QStringLiteral(":SETT 2\u00B0")).reply, QStringLiteral("<ACK>\r\n"));
    QCOMPARE(connection.exchange(QStringLiteral("PLST?")).reply, QStringLiteral("OFF\r\n"));
    // The unit logs its last reply just after writing it, maybe after the panel read it.
    QVERIFY(waitWithoutEvents([&] { return unit.server().wireLog().size() >= 4; }));
    const std::vector<WireEvent> log = unit.server().wireLog();
    QCOMPARE(log.size(), std::size_t(4));
    QCOMPARE(log[0].bytes, std::string(":SETT 2\xC2\xB0\r\n"));
    QCOMPARE(log[2].bytes, std::string("PLST?\r\n"));
    QCOMPARE(unit.problems(), QStringList());
}

void TestSerialConnection::timedOutPartialReply()
{
    Transcript unit({saysRaw("PLID?", "<LD-40")});
    SerialConnection connection(QStringLiteral("COM7"), unit.devicePath());
    QVERIFY(connection.open(nullptr));
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(connection.exchange(QStringLiteral("PLID?")).reply, QStringLiteral("<LD-40"));
    // At the timeout, and well before a second one would end.
    QVERIFY2(clock.elapsed() >= 1950 && clock.elapsed() < 3500, qPrintable(QString::number(clock.elapsed())));
}

void TestSerialConnection::wholeLineBoundAndMemoryCap()
{
    // At wire speed this line takes 5.2 s and ends in LF; bytes keep coming all the while,
    // so only a bound on the whole line returns at 2 s.
    const std::string longLine = std::string(60000, 'x') + "\r\n";
    ServerOptions paced;
    paced.paced = true;
    Transcript unit({saysRaw("FIRM?", longLine), says("PLST?", "OFF")}, paced);
    SerialConnection connection(QStringLiteral("COM7"), unit.devicePath());
    QVERIFY(connection.open(nullptr));
    QElapsedTimer clock;
    clock.start();
    const QString reply = connection.exchange(QStringLiteral("FIRM?")).reply;
    // A bound on each byte's wait would end only with the line, after 5.2 s.
    QVERIFY2(clock.elapsed() >= 1950 && clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(reply, QString(SerialConnection::kMaxReplyBytes, QLatin1Char('x')));

    // The rest of the long line arrives late; a flush drops it and the next exchange is clean.
    QTRY_VERIFY_WITH_TIMEOUT(repliesSent(unit.server()) == 1, 10000);
    connection.flushInput();
    QCOMPARE(connection.exchange(QStringLiteral("PLST?")).reply, QStringLiteral("OFF\r\n"));
}

void TestSerialConnection::lateOrDoubledReply_data()
{
    QTest::addColumn<std::vector<Step>>("steps");
    QTest::addColumn<QStringList>("replies"); // what each exchange returns, one per step
    QTest::addColumn<int>("settle");          // replies sent before the second exchange starts
    QTest::newRow("late reply in before the next command")
        << std::vector<Step>{late(":PLON", "<ACK>", 2300), says("PLST?", "APC")} << QStringList{"", "APC\r\n"} << 1;
    // The late line and the next reply in one window: neither can be placed.
    QTest::newRow("late reply during the next read")
        << std::vector<Step>{late(":PLON", "<ACK>", 2300), says("PLST?", "APC")} << QStringList{"", ""} << 0;
    QTest::newRow("doubled reply") << std::vector<Step>{saysRaw("SETP?", "25.00\r\n25.00\r\n"), says("PLST?", "OFF")}
                                   << QStringList{"25.00\r\n", "OFF\r\n"} << 0;
    // Past two read timeouts: the unit catches up with two replies in a row while the line is
    // awaited quiet; both are dropped, and the next command gets its own.
    QTest::newRow("two replies late") << std::vector<Step>{late(":PLON", "<ACK>", 4300), says("PLST?", "APC"),
                                                           says("FIRM?", "FW 3.12")}
                                      << QStringList{"", "", "FW 3.12\r\n"} << 0;
}

void TestSerialConnection::lateOrDoubledReply()
{
    QFETCH(std::vector<Step>, steps);
    QFETCH(QStringList, replies);
    QFETCH(int, settle);
    Transcript unit(steps);
    SerialConnection connection(QStringLiteral("COM7"), unit.devicePath());
    QVERIFY(connection.open(nullptr));
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (i == 1 && settle > 0)
            QVERIFY(waitWithoutEvents([&] { return repliesSent(unit.server()) >= settle; }));
        QCOMPARE(connection.exchange(QString::fromStdString(steps[i].command)).reply, replies.at(int(i)));
    }
    // Every late line was dropped or left unplaced, and each paid its owed reply: the next
    // command is read as a healthy one's.
    QCOMPARE(connection.matcher().owed(connection.clockMs()), 0);
    QCOMPARE(unit.problems(), QStringList());
}

void TestSerialConnection::staleReplyAroundTheOpen_data()
{
    QTest::addColumn<int>("delayMs");  // the unit's hold-back of its reply to the earlier command
    QTest::addColumn<int>("openAtMs"); // when the next program opens, after that command; -1: once answered
    QTest::newRow("in the line before the open") << 0 << -1;
}

void TestSerialConnection::staleReplyAroundTheOpen()
{
    QFETCH(int, delayMs);
    QFETCH(int, openAtMs);
    Transcript unit({late("FIRM?", "0.022", delayMs), says("PLST?", "OFF")});
    // A program killed in the middle of its exchange: its command went out, its reply did not
    // come in before it ended.
    QElapsedTimer clock;
    {
        const int fd = ::open(qPrintable(unit.devicePath()), O_RDWR | O_NOCTTY);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "FIRM?\r\n", 7), ssize_t(7));
        clock.start();
        ::close(fd);
    }
    if (openAtMs < 0)
        QVERIFY(waitWithoutEvents([&] { return repliesSent(unit.server()) >= 1; }));
    else
        QVERIFY(waitWithoutEvents([&] { return clock.elapsed() >= openAtMs; }));
    SerialConnection connection(QStringLiteral("COM7"), unit.devicePath());
    QVERIFY(connection.open(nullptr));
    QCOMPARE(connection.exchange(QStringLiteral("PLST?")).reply, QStringLiteral("OFF\r\n"));
    QCOMPARE(repliesSent(unit.server()), 2);
    QCOMPARE(unit.problems(), QStringList());
}

void TestSerialConnection::lateUnitNeverShiftsReplies_data()
{
    QTest::addColumn<int>("delayMs");       // every reply this late
    QTest::addColumn<QStringList>("shown"); // what each of the three queries returns
    QTest::newRow("1.9 s: in time") << 1900 << QStringList{"1.1\r\n", "2.2\r\n", "3.3\r\n"};
    QTest::newRow("2.03 s: a hair past the timeout") << 2030 << QStringList{"", "", ""};
    QTest::newRow("2.1 s: just past the timeout") << 2100 << QStringList{"", "", ""};
}

void TestSerialConnection::lateUnitNeverShiftsReplies()
{
    QFETCH(int, delayMs);
    QFETCH(QStringList, shown);
    Transcript unit({late("VOLT?", "1.1", delayMs), late("CURR?", "2.2", delayMs), late("TEMP?", "3.3", delayMs)});
    SerialConnection connection(QStringLiteral("COM7"), unit.devicePath());
    QVERIFY(connection.open(nullptr));
    QStringList replies;
    for (const char* command : {"VOLT?", "CURR?", "TEMP?"})
        replies.append(connection.exchange(QLatin1String(command)).reply);
    QCOMPARE(replies, shown);
}

void TestSerialConnection::repliesNeverUnderAnotherLabel_data()
{
    QTest::addColumn<int>("latencyMs"); // the unit answers every command this long after it
    QTest::addColumn<QString>("fault"); // what befalls the fourth exchange's reply
    QTest::addColumn<int>("faultMs");   // late: its delay; twice: how long after it the copy comes
    for (int latency : {0, 5, 56, 100, 1500})
        QTest::addRow("healthy %d ms", latency) << latency << "none" << 0;
    for (int latency : {5, 56, 60, 100, 1500})
        QTest::addRow("%d ms, one reply lost", latency) << latency << "lost" << 0;
    for (int late : {2000, 2210, 2230, 2260, 3000, 9900})
        QTest::addRow("5 ms, one reply %d ms late", late) << 5 << "late" << late;
    QTest::newRow("56 ms, one reply 2240 ms late") << 56 << "late" << 2240;
    for (int late : {2230, 2300, 5000})
        QTest::addRow("100 ms, one reply %d ms late", late) << 100 << "late" << late;
    for (int copy : {0, 10, 30, 50})
        QTest::addRow("5 ms, a copy %d ms after", copy) << 5 << "twice" << copy;
    QTest::newRow("0 ms, a copy at once") << 0 << "twice" << 0;
    QTest::newRow("0 ms, a copy 50 ms after") << 0 << "twice" << 50;
    QTest::newRow("56 ms, a copy 50 ms after") << 56 << "twice" << 50;
    QTest::newRow("100 ms, a copy 30 ms after") << 100 << "twice" << 30;
}

void TestSerialConnection::repliesNeverUnderAnotherLabel()
{
    QFETCH(int, latencyMs);
    QFETCH(QString, fault);
    QFETCH(int, faultMs);
    constexpr int kFaultAt = 3;
    constexpr int kAfterFault = 5;
    // How far off the unit's clock and the test's may be on a loaded machine.
    constexpr qint64 kSlackMs = 150;
    // A unit that answers at once gets thousands of exchanges in that half second: stop while
    // the unit's wire log still holds them all (two events each).
    constexpr int kMaxExchanges = int(PtyServer::kMaxLogEvents / 2) - 100;
    const char* const queries[] = {"VOLT?", "CURR?", "TEMP?", "PLCR?", "PLBT?"};
    Transcript unit;
    SerialConnection connection(QStringLiteral("COM7"), unit.devicePath());
    QVERIFY(connection.open(nullptr));
    QElapsedTimer clock;
    clock.start();
    qint64 lateAt = -1; // when the late reply or the copy goes out, on the test's clock
    std::vector<std::string> sent;
    for (int i = 0;; ++i) {
        // Past the late reply, the exchanges that follow it must get their own values again.
        if (i > kFaultAt + kAfterFault && (lateAt < 0 || clock.elapsed() > lateAt + 500 || i == kMaxExchanges))
            break;
        const std::string command = queries[i % 5];
        // Each reply names its query and its exchange: a value under another label shows.
        const std::string reply = command.substr(0, command.size() - 1) + ":" + std::to_string(i);
        Step step = timed(command, reply, latencyMs);
        if (i == kFaultAt && fault == QLatin1String("lost"))
            step = silent(command);
        else if (i == kFaultAt && fault == QLatin1String("late"))
            step = timed(command, reply, faultMs);
        else if (i == kFaultAt && fault == QLatin1String("twice"))
            step = twice(command, reply, latencyMs, faultMs);
        unit.append({step});
        const qint64 from = clock.elapsed();
        if (i == kFaultAt && fault == QLatin1String("late"))
            lateAt = from + faultMs;
        const Link::ExchangeResult result = connection.exchange(QString::fromStdString(command));
        const qint64 to = clock.elapsed();
        sent.push_back(command);
        // The copy goes out faultMs after the reply, which came as the exchange ended.
        if (i == kFaultAt && fault == QLatin1String("twice"))
            lateAt = to + faultMs;
        const QString where
            = QStringLiteral("exchange %1 (%2), %3 to %4 ms").arg(i).arg(command.c_str()).arg(from).arg(to);
        if (result.isReply()) {
            QVERIFY2(result.reply == QString::fromStdString(reply + "\r\n"),
                     qPrintable(where + QStringLiteral(": got ") + result.reply));
            continue;
        }
        // At most the exchange that lost its reply, and the ones a late reply or a copy
        // overlaps, go without a value.
        bool mayBeEmpty = i == kFaultAt && fault != QLatin1String("twice");
        if (lateAt >= 0)
            mayBeEmpty = mayBeEmpty || (from <= lateAt + kSlackMs && to >= lateAt - kSlackMs);
        QVERIFY2(mayBeEmpty, qPrintable(where + QStringLiteral(": no value, outcome %1").arg(int(result.outcome))));
    }
    // Stopped by the count, the exchanges still ran well past the late reply or the copy.
    if (lateAt >= 0)
        QVERIFY2(clock.elapsed() > lateAt + 2 * kSlackMs, qPrintable(QStringLiteral("%1 exchanges").arg(sent.size())));
    // The wire holds the exchanges' commands and nothing else.
    QCOMPARE(unit.server().commands(), sent);
    QCOMPARE(unit.problems(), QStringList());
}

void TestSerialConnection::quietAfterOpenSizedToTheAdapter()
{
    // Twice what the adapter holds back: the driver's latency timer, 1 ms with the
    // low-latency flag, nothing on a pseudo-terminal; 32 ms where nothing tells.
    using std::chrono::milliseconds;
    QCOMPARE(Link::adapterHoldBack(16, false, false), std::optional<milliseconds>(16));
    QCOMPARE(Link::adapterHoldBack(1, true, false), std::optional<milliseconds>(1));
    QCOMPARE(Link::adapterHoldBack(std::nullopt, true, false), std::optional<milliseconds>(1));
    QCOMPARE(Link::adapterHoldBack(std::nullopt, false, true), std::optional<milliseconds>(0));
    QCOMPARE(Link::adapterHoldBack(std::nullopt, false, false), std::optional<milliseconds>());

    Transcript unit({says("PLST?", "OFF")});
    SerialConnection connection(QStringLiteral("COM7"), unit.devicePath());
    QVERIFY(connection.open(nullptr));
    QCOMPARE(connection.openQuiet(), SerialConnection::kOpenQuietPty);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(connection.exchange(QStringLiteral("PLST?")).reply, QStringLiteral("OFF\r\n"));
    QVERIFY2(clock.elapsed() < SerialConnection::kOpenQuiet.count(), qPrintable(QString::number(clock.elapsed())));
}

void TestSerialConnection::hookRunsThroughSlowExchanges_data()
{
    QTest::addColumn<int>("delayMs"); // every reply this late; -1: none comes
    QTest::addColumn<int>("commands");
    // Five replies each held back by an adapter's default latency timer: none is a long wait,
    // but together they are.
    QTest::newRow("five replies 16 ms late") << 16 << 5;
    QTest::newRow("a silent unit") << -1 << 1;
}

void TestSerialConnection::hookRunsThroughSlowExchanges()
{
    QFETCH(int, delayMs);
    QFETCH(int, commands);
    std::vector<Step> steps{says("SETP?", "25.0")};
    const char* const queries[] = {"VOLT?", "CURR?", "TEMP?", "PLCR?", "PLBT?"};
    for (int i = 0; i < commands; ++i)
        steps.push_back(delayMs < 0 ? silent(queries[i]) : late(queries[i], "1.0", delayMs));
    Transcript unit(steps);
    SerialConnection connection(QStringLiteral("COM7"), unit.devicePath());
    QVERIFY(connection.open(nullptr));
    // The quiet wait after the open is no part of the operation timed here.
    connection.exchange(QStringLiteral("SETP?"));
    // Gaps in the time this thread was held up: its waits for the port count, its waits for a
    // processor on a loaded machine do not.
    HeldClock clock;
    double last = 0;
    double longest = 0;
    int calls = 0;
    connection.setBetweenWaits([&] {
        longest = std::max(longest, clock.elapsedMs() - last);
        last = clock.elapsedMs();
        ++calls;
        return true;
    });
    clock.start();
    connection.eventsServed();
    for (int i = 0; i < commands; ++i)
        connection.exchange(QLatin1String(queries[i]));
    longest = std::max(longest, clock.elapsedMs() - last);
    // Due every 25 ms; one call missed makes a gap of 50.
    QVERIFY2(longest <= 45, qPrintable(QStringLiteral("%1 ms without the hook, %2 calls in %3 ms")
                                           .arg(longest, 0, 'f', 1)
                                           .arg(calls)
                                           .arg(clock.elapsedMs(), 0, 'f', 1)));
}

void TestSerialConnection::loneLineAfterTimeoutIsTheReply()
{
    Transcript unit({says("SETP?", "25.0"), silent("FIRM?"), says("PLST?", "OFF")});
    SerialConnection connection(QStringLiteral("COM7"), unit.devicePath());
    QVERIFY(connection.open(nullptr));
    QCOMPARE(connection.exchange(QStringLiteral("SETP?")).outcome, Link::ExchangeOutcome::Reply);
    QCOMPARE(connection.exchange(QStringLiteral("FIRM?")).outcome, Link::ExchangeOutcome::Timeout);
    QElapsedTimer clock;
    clock.start();
    const Link::ExchangeResult result = connection.exchange(QStringLiteral("PLST?"));
    QCOMPARE(result.outcome, Link::ExchangeOutcome::Reply);
    QCOMPARE(result.reply, QStringLiteral("OFF\r\n"));
    // The quiet wait, then the window for a second line (a fast unit's: 50 ms and a little),
    // never the read timeout.
    QVERIFY2(clock.elapsed() >= SerialConnection::kQuietAfterTimeout.count() + ReplyMatcher::kSecondLine.count() - 5
                 && clock.elapsed() < 1000,
             qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(unit.problems(), QStringList());
}

void TestSerialConnection::lateLineBetweenExchangesPays()
{
    // The late reply comes while no exchange runs, after the quiet wait: the discard before
    // the next command drops it, and that pays what was owed.
    Transcript unit(
        {says("SETP?", "25.0"), timed("FIRM?", "FW 3.12", 3000), says("PLST?", "OFF"), says("PLID?", "LD")});
    SerialConnection connection(QStringLiteral("COM7"), unit.devicePath());
    QVERIFY(connection.open(nullptr));
    QCOMPARE(connection.exchange(QStringLiteral("SETP?")).outcome, Link::ExchangeOutcome::Reply);
    QCOMPARE(connection.exchange(QStringLiteral("FIRM?")).outcome, Link::ExchangeOutcome::Timeout);
    QCOMPARE(connection.exchange(QStringLiteral("PLST?")).reply, QStringLiteral("OFF\r\n"));
    QCOMPARE(connection.matcher().owed(connection.clockMs()), 1);
    QVERIFY(waitWithoutEvents([&] { return repliesSent(unit.server()) >= 3; }));
    QCOMPARE(connection.exchange(QStringLiteral("PLID?")).reply, QStringLiteral("LD\r\n"));
    QCOMPARE(connection.matcher().owed(connection.clockMs()), 0);
    QCOMPARE(unit.problems(), QStringList());
}

void TestSerialConnection::openFailureGivesReason()
{
    SerialConnection connection(QStringLiteral("COM99"), QStringLiteral("/dev/does-not-exist-vorl"));
    QString error;
    QVERIFY(!connection.open(&error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!connection.isOpen());
    QCOMPARE(connection.exchange(QStringLiteral("FIRM?")).reply, QString());
}

void TestSerialConnection::signalEndsASilentExchange()
{
    // The exchange asks for a signal between slices of 50 ms: one 100 ms into a silent
    // exchange ends it by the end of the next slice, with a slice to spare for a loaded machine.
    constexpr qint64 kSignalAtMs = 100;
    constexpr qint64 kSliceMs = 50;
    Transcript unit({silent("FIRM?")});
    SerialConnection connection(QStringLiteral("COM7"), unit.devicePath());
    QVERIFY(connection.open(nullptr));
    TerminationSignals termination;
    QVERIFY(termination.isActive());
    // The kernel sends SIGTERM at 100 ms, whatever this thread is doing then.
    sigevent event = {};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGTERM;
    timer_t timer;
    QCOMPARE(::timer_create(CLOCK_MONOTONIC, &event, &timer), 0);
    itimerspec when = {};
    when.it_value.tv_nsec = kSignalAtMs * 1000 * 1000;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(::timer_settime(timer, 0, &when, nullptr), 0);
    connection.exchange(QStringLiteral("FIRM?"));
    const qint64 tookMs = clock.elapsed();
    ::timer_delete(timer);
    QCOMPARE(TerminationSignals::requested(), int(SIGTERM));
    QVERIFY2(tookMs >= kSignalAtMs && tookMs <= kSignalAtMs + 2 * kSliceMs, qPrintable(QString::number(tookMs)));
    // Nothing more goes to the unit once the program is to end.
    QCOMPARE(connection.exchange(QStringLiteral("PLID?")).reply, QString());
    QCOMPARE(unit.server().commands(), std::vector<std::string>{"FIRM?"});
}

void TestSerialConnection::signalIgnoredAtStartStaysIgnored()
{
    // As under nohup or trap '' INT: the program must not make a signal its caller ignores end it.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction before = {};
    QCOMPARE(::sigaction(SIGINT, &ignore, &before), 0);
    {
        TerminationSignals termination;
        QVERIFY(termination.isActive());
        struct sigaction now = {};
        QCOMPARE(::sigaction(SIGINT, nullptr, &now), 0);
        QVERIFY(now.sa_handler == SIG_IGN);
        ::raise(SIGINT);
        QCOMPARE(TerminationSignals::requested(), 0);
        // One not ignored is caught as ever.
        ::raise(SIGTERM);
        QCOMPARE(TerminationSignals::requested(), int(SIGTERM));
    }
    struct sigaction after = {};
    QCOMPARE(::sigaction(SIGINT, &before, &after), 0);
    QVERIFY(after.sa_handler == SIG_IGN);
}

VORL_TEST_MAIN(TestSerialConnection)
#include "test_serial_connection.moc"
