// How vorl-trend's window loads a long recording: when it is shown, how long the GUI thread is
// held up at most while the rows come, and when the last row is in.
//   vorl-trend-load-bench FILE.csv
// prints: rows shown_ms loaded_ms longest_block_ms longest_block_cpu_ms processor_s
// (shown and loaded from the window's creation; a block is the time between two turns of a 5 ms
// timer on the GUI thread, less its 5 ms, in wall time and in the GUI thread's own processor
// time, which other programs on a shared machine do not lengthen)
#include "trend/trend_window.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTextStream>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <ctime>

namespace {

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: vorl-trend-load-bench FILE.csv\n";
        return 2;
    }
    QElapsedTimer clock;
    clock.start();
    const std::clock_t processor = std::clock();
    TrendWindow window(QString::fromLocal8Bit(argv[1]));
    window.resize(1100, 900);
    window.startLoading(false);
    window.show();
    QDeadlineTimer deadline(10000);
    while (!(window.windowHandle() && window.windowHandle()->isExposed()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    window.repaint();
    const double shownMs = clock.nsecsElapsed() / 1e6;

    double longest = 0;
    double longestCpu = 0;
    QElapsedTimer turn;
    turn.start();
    double turnCpu = threadCpuMs();
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&]() {
        const double cpu = threadCpuMs();
        longest = std::max(longest, turn.nsecsElapsed() / 1e6 - 5);
        longestCpu = std::max(longestCpu, cpu - turnCpu);
        turn.restart();
        turnCpu = cpu;
        if (!window.loading())
            app.quit();
    });
    probe.start(5);
    app.exec();
    QTextStream(stdout) << window.rows() << ' ' << shownMs << ' ' << clock.nsecsElapsed() / 1e6 << ' ' << longest << ' '
                        << longestCpu << ' ' << double(std::clock() - processor) / CLOCKS_PER_SEC << '\n';
    return window.problem().isEmpty() ? 0 : 1;
}
