// How long vorl-trend's window takes to show a zoom and a pan on a long recording: from the
// request until all three charts are painted again.
//   vorl-trend-zoom-bench FILE.csv
// prints: rows load_ms zoom_median_ms zoom_longest_ms pan_median_ms pan_longest_ms cpu_median_ms
// (the wall time of each step, and the median processor time of all steps: on a shared machine
// the wall time holds the other programs' turns too)
#include "trend/trend_window.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTextStream>
#include <QWindow>

#include <algorithm>
#include <ctime>
#include <functional>
#include <vector>

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: vorl-trend-zoom-bench FILE.csv\n";
        return 2;
    }
    QElapsedTimer clock;
    clock.start();
    TrendWindow window(QString::fromLocal8Bit(argv[1]));
    window.resize(1100, 900);
    if (!window.load(true)) {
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

    // From the request to the last chart painted: the envelope, the series, the axes, the paint.
    std::vector<double> cpu;
    auto timed = [&](const std::function<void()>& action) {
        QElapsedTimer step;
        step.start();
        const std::clock_t processor = std::clock();
        action();
        QCoreApplication::processEvents();
        window.repaint();
        cpu.push_back(double(std::clock() - processor) * 1000.0 / CLOCKS_PER_SEC);
        return step.nsecsElapsed() / 1e6;
    };
    std::vector<double> zooms;
    for (int round = 0; round < 3; ++round) {
        // In by halves to about a sixtieth of the month around different places, and out again.
        const double at = 0.2 + 0.3 * round;
        for (int i = 0; i < 6; ++i)
            zooms.push_back(timed([&] { window.zoomBy(0.5, at); }));
        for (int i = 0; i < 6; ++i)
            zooms.push_back(timed([&] { window.zoomBy(2.0, at); }));
    }
    std::vector<double> pans;
    window.zoomBy(0.25, 0.5);
    for (int i = 0; i < 24; ++i)
        pans.push_back(timed([&] { window.pan(i % 12 < 6 ? 0.2 : -0.2); }));
    QTextStream(stdout) << window.rows() << ' ' << loadMs << ' ' << median(zooms) << ' '
                        << *std::max_element(zooms.begin(), zooms.end()) << ' ' << median(pans) << ' '
                        << *std::max_element(pans.begin(), pans.end()) << ' ' << median(cpu) << '\n';
    return 0;
}
