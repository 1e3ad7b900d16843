// How long vorl-trend's window takes to show a zoom and a pan on a long recording: from the
// request until all three charts are painted again.
//   vorl-trend-zoom-bench FILE.csv     a recording read from its file
//   vorl-trend-zoom-bench --year       a year of one-second rows made in memory (31,536,000)
// prints: rows load_ms zoom_median_ms zoom_longest_ms pan_median_ms pan_longest_ms
//         zoom_cpu_median_ms pan_cpu_median_ms envelope_cpu_median_ms
// (the wall time of each step, and the median processor time of the steps: on a shared
// machine the wall time holds the other programs' turns too; the last is the share of a step
// before the paint: the envelopes of the six lines)
#include "trend/trend_window.h"

#include <QApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTextStream>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// As the bench's generated files: slow drifts with noise, and one row with a spike.
RecordingData year()
{
    constexpr std::size_t kRows = 365 * 86400;
    RecordingData data;
    data.segmentStarts = {0};
    data.timeMs.resize(kRows);
    data.values.assign(6, std::vector<float>(kRows));
    const qint64 start = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    quint32 noise = 7;
    auto next = [&noise]() {
        noise = noise * 1664525u + 1013904223u;
        return float(noise >> 8) / float(1 << 24) - 0.5f;
    };
    for (std::size_t i = 0; i < kRows; ++i) {
        const float slow = float(std::sin(double(i) / 7200.0));
        data.timeMs[i] = start + qint64(i) * 1000;
        data.values[0][i] = 1.2f + 0.1f * slow;
        data.values[1][i] = 0.55f + 0.05f * slow;
        data.values[2][i] = 25.0f + 0.3f * slow + 0.04f * next();
        data.values[3][i] = 45.0f + 0.2f * next();
        data.values[4][i] = 28.7f + 0.5f * slow;
        data.values[5][i] = 25.0f;
    }
    data.values[2][kRows / 2] = 40.0f;
    return data;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: vorl-trend-zoom-bench FILE.csv | --year\n";
        return 2;
    }
    QElapsedTimer clock;
    clock.start();
    const bool inMemory = std::strcmp(argv[1], "--year") == 0;
    TrendWindow window(inMemory ? QStringLiteral("year.csv") : QString::fromLocal8Bit(argv[1]));
    window.resize(1100, 900);
    if (inMemory) {
        window.showRows(year(), 3600);
    } else if (!window.load(true)) {
        QTextStream(stderr) << "vorl-trend-zoom-bench: " << window.problem() << '\n';
        return 1;
    }
    window.show();
    QDeadlineTimer deadline(10000);
    while (!(window.windowHandle() && window.windowHandle()->isExposed()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QCoreApplication::processEvents();
    window.repaint();
    const double loadMs = clock.nsecsElapsed() / 1e6;
    // The range's sums are made a piece at a time after the rows are in; the steps are timed after.
    while (window.rangeTool()->counting() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    // From the request to the last chart painted: the envelope, the axes, the paint.
    std::vector<double> envelopeCpu;
    auto timed = [&](const std::function<void()>& action, std::vector<double>* wall, std::vector<double>* cpu) {
        QElapsedTimer step;
        step.start();
        const std::clock_t processor = std::clock();
        action();
        envelopeCpu.push_back(double(std::clock() - processor) * 1000.0 / CLOCKS_PER_SEC);
        QCoreApplication::processEvents();
        window.repaint();
        cpu->push_back(double(std::clock() - processor) * 1000.0 / CLOCKS_PER_SEC);
        wall->push_back(step.nsecsElapsed() / 1e6);
    };
    std::vector<double> zooms, zoomCpu;
    for (int round = 0; round < 3; ++round) {
        // In by halves to about a sixtieth of the recording around different places, and out again.
        const double at = 0.2 + 0.3 * round;
        for (int i = 0; i < 6; ++i)
            timed([&] { window.zoomBy(0.5, at); }, &zooms, &zoomCpu);
        for (int i = 0; i < 6; ++i)
            timed([&] { window.zoomBy(2.0, at); }, &zooms, &zoomCpu);
    }
    std::vector<double> pans, panCpu;
    window.zoomBy(0.25, 0.5);
    for (int i = 0; i < 24; ++i)
        timed([&] { window.pan(i % 12 < 6 ? 0.2 : -0.2); }, &pans, &panCpu);
    QTextStream(stdout) << window.rows() << ' ' << loadMs << ' ' << median(zooms) << ' '
                        << *std::max_element(zooms.begin(), zooms.end()) << ' ' << median(pans) << ' '
                        << *std::max_element(pans.begin(), pans.end()) << ' ' << median(zoomCpu) << ' '
                        << median(panCpu) << ' ' << median(envelopeCpu) << '\n';
    return 0;
}
