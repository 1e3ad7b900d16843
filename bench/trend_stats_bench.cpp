// What a range's numbers cost on a year of one-second rows (31,536,000, made in memory): the
// per-block moments built once, then the table of a range (six columns, the set point's steps
// and their settling) for ranges of every length, in processor time.
// prints: rows build_cpu_ms table_cpu_median_ms table_cpu_longest_ms year_table_cpu_ms
//         report_cpu_median_ms report_cpu_longest_ms year_report_cpu_ms year_steps
// (the table: the six columns' numbers and the range's rows and breaks; the report adds the set
// point's steps, one a day here, with their settling)
#include "trend/range_stats.h"
#include "trend/recording_file.h"
#include "trend/stats_report.h"

#include <QDateTime>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

int main()
{
    constexpr std::size_t kRows = 365 * 86400;
    RecordingData data;
    data.segmentStarts = {0};
    data.timeMs.resize(kRows);
    data.values.assign(6, std::vector<float>(kRows));
    const qint64 start = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    for (std::size_t i = 0; i < kRows; ++i) {
        // A set point step every day, the temperature following it within minutes.
        const float setPoint = (i / 86400) % 2 ? 30.0f : 25.0f;
        const double since = double(i % 86400);
        data.timeMs[i] = start + qint64(i) * 1000;
        data.values[0][i] = 1.2f;
        data.values[1][i] = 0.55f;
        data.values[2][i]
            = setPoint + float(5.0 * std::exp(-since / 30.0) * ((i / 86400) % 2 ? -1 : 1)) + noise(random);
        data.values[3][i] = 45.0f + noise(random);
        data.values[4][i] = 28.7f;
        data.values[5][i] = setPoint;
    }
    data.values[2][kRows / 2] = 40.0f;

    const std::vector<bool> present(6, true);
    const std::vector<int> decimals{3, 3, 2, 1, 2, 2};
    qint64 cpu = Trend::threadCpuNs();
    RangeStats stats(&data);
    stats.setDecimals(decimals);
    stats.update();
    const double buildMs = double(Trend::threadCpuNs() - cpu) / 1e6;

    std::vector<double> tables, reports;
    std::size_t yearSteps = 0;
    std::uniform_int_distribution<qint64> at(0, qint64(kRows) * 1000);
    double sink = 0;
    for (int round = 0; round < 200; ++round) {
        qint64 from = start + at(random), to = start + at(random);
        if (from > to)
            std::swap(from, to);
        if (round == 0) {
            from = start;
            to = start + qint64(kRows) * 1000; // the whole year
        }
        cpu = Trend::threadCpuNs();
        RangeStats::Moments m;
        for (const auto& span : stats.rowSpans(from, to)) {
            for (int column = 0; column < 6; ++column)
                m.add(stats.moments(column, span.first, span.second));
            sink += double(stats.breaksWithin(span.first, span.second));
        }
        tables.push_back(double(Trend::threadCpuNs() - cpu) / 1e6);
        cpu = Trend::threadCpuNs();
        const Trend::RangeReport report = Trend::rangeReport(data, stats, present, decimals, from, to, 0.1);
        reports.push_back(double(Trend::threadCpuNs() - cpu) / 1e6);
        sink += m.meanX + report.columns[2].m.meanX;
        if (round == 0)
            yearSteps = report.steps.size();
    }
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    QTextStream(stdout) << kRows << ' ' << buildMs << ' ' << median(tables) << ' '
                        << *std::max_element(tables.begin(), tables.end()) << ' ' << tables[0] << ' ' << median(reports)
                        << ' ' << *std::max_element(reports.begin(), reports.end()) << ' ' << reports[0] << ' '
                        << yearSteps << '\n';
    return sink > 0 ? 0 : 1;
}
