#include "trend/settling.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

/// The first row in [first, last) that holds a number; last when none.
std::size_t firstValue(const RangeStats& stats, int column, std::size_t first, std::size_t last)
{
    // Every number lies outside the empty interval [inf, -inf].
    return stats.firstOutside(column, first, last, kInfinity, -kInfinity);
}

} // namespace

std::vector<Trend::SettlingStep> Trend::settlingSteps(const RecordingData& data, const RangeStats& stats,
                                                      int temperatureColumn, int setPointColumn, std::size_t first,
                                                      std::size_t last, double band)
{
    std::vector<SettlingStep> steps;
    if (std::size_t(setPointColumn) >= data.values.size())
        return steps;
    const std::vector<float>& setPoint = data.values[std::size_t(setPointColumn)];
    std::size_t row = firstValue(stats, setPointColumn, first, last);
    while (row < last) {
        // Set points are written to a few decimals: only a float's rounding tells two alike apart.
        const double value = setPoint[row];
        const double same = std::max(1.0, std::fabs(value)) * 1e-6;
        const std::size_t change = stats.firstOutside(setPointColumn, row + 1, last, value - same, value + same);
        if (change >= last)
            break;
        SettlingStep step;
        step.row = change;
        step.from = value;
        step.to = setPoint[change];
        const double next = step.to;
        const double nextSame = std::max(1.0, std::fabs(next)) * 1e-6;
        step.end = stats.firstOutside(setPointColumn, change + 1, last, next - nextSame, next + nextSame);
        const RangeStats::Moments all = stats.moments(temperatureColumn, change, step.end);
        if (all.n > 0)
            step.overshoot = std::max(0.0, step.to > step.from ? all.high - step.to : step.to - all.low);
        // A value written on the band's edge is within it, whatever its float's rounding.
        const double edge = band + std::max(1.0, std::fabs(step.to)) * 1e-6;
        const std::size_t out = stats.lastOutside(temperatureColumn, change, step.end, step.to - edge, step.to + edge);
        step.settledRow = firstValue(stats, temperatureColumn, out == step.end ? change : out + 1, step.end);
        step.settled = all.n > 0 && step.settledRow < step.end;
        if (step.settled) {
            step.settlingS = stats.secondsAt(step.settledRow) - stats.secondsAt(change);
            step.spread = stats.moments(temperatureColumn, step.settledRow, step.end).sigma();
        } else {
            step.spread = std::numeric_limits<double>::quiet_NaN();
        }
        steps.push_back(step);
        row = change;
    }
    return steps;
}
