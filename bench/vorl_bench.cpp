// vorl-bench: the panel's costs as ratios of two things measured in the same run,
// alternating, with medians over repetitions. Prints the rows of a Markdown table.
#include "app_context.h"
#include "fixed_port_catalogue.h"
#include "my_window.h"
#include "serial_connection.h"
#include "simulated_unit.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 15;
constexpr int kExchangesPerRound = 200;
constexpr double kByteTimeUs = 86.806;
const char kCommand[] = "SETP?";
const char kReply[] = "25.00\r\n";

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double elapsedUs(Clock::time_point since)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - since).count();
}

std::optional<Reply> answerAtOnce(const std::string&)
{
    return Reply{kReply, 0};
}

void row(const char* figure, const char* goal, double value, const QString& detail, bool pass)
{
    std::printf("| %s | %s | %.3f× (%s) | %s |\n", figure, goal, value, qPrintable(detail), pass ? "pass" : "FAIL");
    std::fflush(stdout);
}

void info(const QString& figure, const QString& detail)
{
    std::printf("| %s | report | %s | — |\n", qPrintable(figure), qPrintable(detail));
    std::fflush(stdout);
}

double panelExchanges(SerialConnection& connection, int count)
{
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        const QString reply = connection.exchange(QLatin1String(kCommand));
        times.push_back(elapsedUs(start));
        if (reply != QLatin1String(kReply))
            qFatal("panel exchange got %s", qPrintable(reply));
    }
    return median(times);
}

/// The minimal POSIX exchange: write, then poll and read until LF.
std::string rawExchange(int fd, const char* query)
{
    const std::string command = std::string(query) + "\r\n";
    if (::write(fd, command.data(), command.size()) != ssize_t(command.size()))
        qFatal("raw write failed");
    std::string line;
    char buffer[256];
    while (line.find('\n') == std::string::npos) {
        pollfd in{fd, POLLIN, 0};
        if (::poll(&in, 1, 2000) <= 0)
            qFatal("raw read timed out");
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            qFatal("raw read failed");
        line.append(buffer, std::size_t(n));
    }
    return line;
}

double rawExchanges(int fd, int count)
{
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        const std::string line = rawExchange(fd, kCommand);
        times.push_back(elapsedUs(start));
        if (line != kReply)
            qFatal("raw exchange got %s", line.c_str());
    }
    return median(times);
}

double pyserialExchanges(const std::string& device, int count)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(VORL_BENCH_DIR "/pyserial_loop.py"), QString::fromStdString(device),
                  QString::number(count)});
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        qFatal("pyserial loop failed: %s", python.readAllStandardError().constData());
    return python.readAllStandardOutput().trimmed().toDouble() / 1000.0;
}

void exchangeRoundTrip()
{
    PtyServer panelUnit(answerAtOnce), rawUnit(answerAtOnce), pythonUnit(answerAtOnce);
    if (!panelUnit.start() || !rawUnit.start() || !pythonUnit.start())
        qFatal("cannot start the peers");
    SerialConnection connection(QStringLiteral("COM7"), QString::fromStdString(panelUnit.devicePath()));
    if (!connection.open(nullptr))
        qFatal("cannot open the panel's port");
    const int raw = ::open(rawUnit.devicePath().c_str(), O_RDWR | O_NOCTTY);
    if (raw < 0)
        qFatal("cannot open the raw port");

    std::vector<double> panel, posix, python, vsRaw, vsPython;
    for (int round = 0; round < kRounds; ++round) {
        panel.push_back(panelExchanges(connection, kExchangesPerRound));
        posix.push_back(rawExchanges(raw, kExchangesPerRound));
        python.push_back(pyserialExchanges(pythonUnit.devicePath(), kExchangesPerRound));
        vsRaw.push_back(panel.back() / posix.back());
        vsPython.push_back(panel.back() / python.back());
    }
    ::close(raw);
    const double r = median(vsRaw), p = median(vsPython);
    row("Exchange round trip, instant unit: panel / raw POSIX", "≤ 1.10×", r,
        QStringLiteral("panel %1 µs, raw %2 µs").arg(median(panel), 0, 'f', 1).arg(median(posix), 0, 'f', 1), r <= 1.10);
    row("Exchange round trip, instant unit: panel / pyserial", "≤ 0.60×", p,
        QStringLiteral("panel %1 µs, pyserial %2 µs").arg(median(panel), 0, 'f', 1).arg(median(python), 0, 'f', 1),
        p <= 0.60);
}

/// A window on a simulated unit, its timer stopped so the bench decides when ticks run.
struct TickRig
{
    std::unique_ptr<SimulatedUnit> unit;
    FixedPortCatalogue ports{{}};
    std::unique_ptr<MyWindow> window;

    TickRig(AppContext& context, int latencyMs)
    {
        ServerOptions options;
        options.paced = true;
        options.latencyMs = latencyMs;
        unit = std::make_unique<SimulatedUnit>(options);
        if (!unit->start())
            qFatal("cannot start the simulated unit");
        ports.setPorts({{QStringLiteral("COM7"), QStringLiteral("USB Serial Port (COM7)"),
                         QString::fromStdString(unit->devicePath())}});
        // Deleted by the rig, never closed: nothing else owns it.
        window = std::make_unique<MyWindow>(ports, [&context](const QString& name) { return context.getResource(name); });
        window->findChild<QTimer*>(QStringLiteral("my_timer"))->stop();
    }

    /// One real poll tick; returns its time and the wire time of its bytes, in µs.
    std::pair<double, double> tick()
    {
        const std::size_t before = unit->server().wireLog().size();
        const auto start = Clock::now();
        QMetaObject::invokeMethod(window->findChild<QTimer*>(QStringLiteral("my_timer")), "timeout");
        const double took = elapsedUs(start);
        // The unit logs a reply just after writing it; give the last entry a moment.
        std::vector<WireEvent> log = unit->server().wireLog();
        for (int i = 0; i < 1000 && log.size() - before < 10; ++i) {
            QThread::usleep(100);
            log = unit->server().wireLog();
        }
        std::size_t bytes = 0;
        for (std::size_t i = before; i < log.size(); ++i)
            bytes += log[i].bytes.size();
        if (log.size() - before != 10)
            qFatal("a tick made %zu wire events, not 10", log.size() - before);
        return {took, double(bytes) * kByteTimeUs};
    }
};

/// The same five queries from the minimal POSIX loop, against its own paced unit.
double rawTick(int fd)
{
    static const char* const kQueries[] = {"VOLT?", "CURR?", "TEMP?", "PLCR?", "PLBT?"};
    const auto start = Clock::now();
    tcflush(fd, TCIFLUSH);
    for (const char* query : kQueries)
        rawExchange(fd, query);
    return elapsedUs(start);
}

void pollTicks(AppContext& context)
{
    TickRig wire(context, 0), ftdi(context, 16), lowered(context, 1);
    ServerOptions paced;
    paced.paced = true;
    SimulatedUnit rawUnit(paced);
    if (!rawUnit.start())
        qFatal("cannot start the simulated unit");
    const int raw = ::open(rawUnit.devicePath().c_str(), O_RDWR | O_NOCTTY);
    std::vector<double> ratio, vsRaw, wireTimes, tickTimes, rawTimes, ftdiTimes, loweredTimes;
    for (int round = 0; round < 2 * kRounds; ++round) {
        const auto [took, wireUs] = wire.tick();
        tickTimes.push_back(took);
        wireTimes.push_back(wireUs);
        ratio.push_back(took / wireUs);
        rawTimes.push_back(rawTick(raw));
        vsRaw.push_back(took / rawTimes.back());
        ftdiTimes.push_back(ftdi.tick().first);
        loweredTimes.push_back(lowered.tick().first);
    }
    ::close(raw);
    const double r = median(ratio);
    row("Poll tick at 115200 baud: tick / wire time of its bytes", "≤ 1.05×", r,
        QStringLiteral("tick %1 ms, wire %2 ms").arg(median(tickTimes) / 1000, 0, 'f', 2).arg(median(wireTimes) / 1000, 0, 'f', 2),
        r <= 1.05);
    info(QStringLiteral("Poll tick at 115200 baud: panel / raw POSIX loop on the same path"),
         QStringLiteral("%1× (raw %2 ms a tick, %3× the wire time)")
             .arg(median(vsRaw), 0, 'f', 3)
             .arg(median(rawTimes) / 1000, 0, 'f', 2)
             .arg(median(rawTimes) / median(wireTimes), 0, 'f', 3));
    info(QStringLiteral("Poll tick, adapter latency 16 ms (FTDI default) vs 1 ms"),
         QStringLiteral("%1 ms vs %2 ms a tick (%3× longer)")
             .arg(median(ftdiTimes) / 1000, 0, 'f', 1)
             .arg(median(loweredTimes) / 1000, 0, 'f', 1)
             .arg(median(ftdiTimes) / median(loweredTimes), 0, 'f', 1));
}

QString startSim(QProcess& sim)
{
    sim.start(QStringLiteral(VORL_BIN_DIR "/vorl-sim"), QStringList());
    if (!sim.waitForReadyRead(5000))
        qFatal("vorl-sim did not start");
    return QString::fromLocal8Bit(sim.readLine()).trimmed();
}

double runToExit(const QString& program, const QStringList& args)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const auto start = Clock::now();
    process.start(program, args);
    if (!process.waitForFinished(20000) || process.exitCode() != 0)
        qFatal("%s failed", qPrintable(program));
    return elapsedUs(start);
}

void startUp()
{
    QProcess sim;
    const QString device = startSim(sim);
    const QStringList demoArgs = {QStringLiteral("--port"), QStringLiteral("COM7=") + device,
                                  QStringLiteral("--quit-when-shown")};
    std::vector<double> ratio, panel, bare;
    for (int round = 0; round < kRounds; ++round) {
        panel.push_back(runToExit(QStringLiteral(VORL_BIN_DIR "/vorl-panel-demo"), demoArgs));
        bare.push_back(runToExit(QStringLiteral(VORL_BIN_DIR "/bare-qt-window"), {}));
        ratio.push_back(panel.back() / bare.back());
    }
    sim.kill();
    sim.waitForFinished();
    const double r = median(ratio);
    row("Start-up to the filled window: panel / bare Qt window", "≤ 1.25×", r,
        QStringLiteral("panel %1 ms, bare %2 ms").arg(median(panel) / 1000, 0, 'f', 1).arg(median(bare) / 1000, 0, 'f', 1),
        r <= 1.25);
}

qint64 statusKb(qint64 pid, const char* key)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    stat.open(QIODevice::ReadOnly);
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // utime and stime are fields 14 and 15 of the whole line, 12 and 13 after the name.
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

void memoryAndIdle()
{
    QProcess sim;
    const QString device = startSim(sim);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess panel, bare;
    for (QProcess* p : {&panel, &bare}) {
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    panel.start(QStringLiteral(VORL_BIN_DIR "/vorl-panel-demo"), {QStringLiteral("--port"), QStringLiteral("COM7=") + device});
    bare.start(QStringLiteral(VORL_BIN_DIR "/bare-qt-window"), {QStringLiteral("--stay")});
    panel.waitForStarted();
    bare.waitForStarted();
    QThread::sleep(1);
    const double cpuStart = cpuSeconds(panel.processId());
    QElapsedTimer wall;
    wall.start();
    QThread::sleep(60);
    const double cpu = cpuSeconds(panel.processId()) - cpuStart;
    const double share = 100.0 * cpu / (wall.elapsed() / 1000.0);
    const qint64 panelPeak = statusKb(panel.processId(), "VmHWM:");
    const qint64 barePeak = statusKb(bare.processId(), "VmHWM:");
    for (QProcess* p : {&panel, &bare, &sim}) {
        p->kill();
        p->waitForFinished();
    }
    const double r = double(panelPeak) / double(barePeak);
    row("Peak resident memory after 1 min of polling: panel / bare Qt window", "≤ 1.25×", r,
        QStringLiteral("panel %1 MiB, bare %2 MiB").arg(panelPeak / 1024.0, 0, 'f', 1).arg(barePeak / 1024.0, 0, 'f', 1),
        r <= 1.25);
    std::printf("| Idle cost: CPU time over 60 s of polling / 60 s of one core | < 0.5 %% | %.3f %% (%.2f s of CPU) | %s |\n",
                share, cpu, share < 0.5 ? "pass" : "FAIL");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    AppContext context(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const bool quick = args.contains(QStringLiteral("--quick")); // skips the minute-long row
    std::printf("| Figure | Goal | Measured | Result |\n|---|---|---|---|\n");
    exchangeRoundTrip();
    pollTicks(context);
    startUp();
    if (!quick)
        memoryAndIdle();
    return 0;
}
