#include "trend/envelope.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int kBaseShift = 4; // the smallest block: 16 rows
constexpr float kNone = std::numeric_limits<float>::infinity();

} // namespace

Envelope::Envelope(const RecordingData* data) : data_(data) {}

void Envelope::clear()
{
    levels_.clear();
}

void Envelope::update()
{
    levels_.resize(data_->values.size());
    const std::size_t rows = data_->rows();
    for (std::size_t column = 0; column < levels_.size(); ++column) {
        Levels& levels = levels_[column];
        const std::vector<float>& values = data_->values[column];
        if (levels.low.empty()) {
            levels.low.emplace_back();
            levels.high.emplace_back();
        }
        // Room for the rows the data has room for: grown by doubling, the blocks would be copied,
        // twice over in memory for a moment. Room never filled is never touched, and costs none.
        levels.low[0].reserve(data_->timeMs.capacity() >> kBaseShift);
        levels.high[0].reserve(data_->timeMs.capacity() >> kBaseShift);
        // Only blocks that are complete; the rows after the last one are read one by one.
        for (std::size_t block = levels.low[0].size(); block < rows >> kBaseShift; ++block) {
            float low = kNone;
            float high = -kNone;
            for (std::size_t row = block << kBaseShift; row < (block + 1) << kBaseShift; ++row) {
                const float v = values[row];
                if (v < low) // false for NaN
                    low = v;
                if (v > high)
                    high = v;
            }
            levels.low[0].push_back(low);
            levels.high[0].push_back(high);
        }
        for (std::size_t level = 1; levels.low[level - 1].size() >= 2; ++level) {
            if (levels.low.size() == level) {
                levels.low.emplace_back();
                levels.high.emplace_back();
            }
            levels.low[level].reserve(data_->timeMs.capacity() >> (kBaseShift + level));
            levels.high[level].reserve(data_->timeMs.capacity() >> (kBaseShift + level));
            const std::vector<float>& lowBelow = levels.low[level - 1];
            const std::vector<float>& highBelow = levels.high[level - 1];
            for (std::size_t block = levels.low[level].size(); block < lowBelow.size() / 2; ++block) {
                levels.low[level].push_back(std::min(lowBelow[2 * block], lowBelow[2 * block + 1]));
                levels.high[level].push_back(std::max(highBelow[2 * block], highBelow[2 * block + 1]));
            }
        }
    }
}

std::pair<float, float> Envelope::range(int column, std::size_t first, std::size_t last) const
{
    const std::vector<float>& values = data_->values[std::size_t(column)];
    const Levels& levels = levels_[std::size_t(column)];
    float low = kNone;
    float high = -kNone;
    auto take = [&](float lowest, float highest) {
        // Comparisons with NaN are false: a gap changes nothing.
        if (lowest < low)
            low = lowest;
        if (highest > high)
            high = highest;
    };
    const std::size_t base = std::size_t(1) << kBaseShift;
    // The rows before the first whole block and after the last one, one by one.
    std::size_t left = std::min(last, (first + base - 1) & ~(base - 1));
    std::size_t right = std::max(left, last & ~(base - 1));
    for (std::size_t row = first; row < left; ++row)
        take(values[row], values[row]);
    for (std::size_t row = right; row < last; ++row)
        take(values[row], values[row]);
    // The whole blocks in between, from the bottom up: at each level an odd block at either end
    // is taken, and the rest is half as many blocks one level up.
    left >>= kBaseShift;
    right >>= kBaseShift;
    for (std::size_t level = 0; left < right; ++level, left >>= 1, right >>= 1) {
        if (left & 1) {
            take(levels.low[level][left], levels.high[level][left]);
            ++left;
        }
        if (right & 1) {
            --right;
            take(levels.low[level][right], levels.high[level][right]);
        }
    }
    return {low, high};
}

std::vector<Envelope::Line> Envelope::draw(qint64 fromMs, qint64 toMs, int width) const
{
    const std::size_t columns = data_->values.size();
    std::vector<Line> lines(columns);
    if (toMs <= fromMs || width < 1 || data_->rows() == 0 || levels_.size() != columns)
        return lines;
    const std::vector<qint64>& time = data_->timeMs;
    const std::vector<std::size_t>& starts = data_->segmentStarts;
    const double span = double(toMs - fromMs);
    std::vector<bool> open(columns); // the last run takes the next point
    auto add = [&](std::size_t column, double x, double y) {
        Line& line = lines[column];
        if (!open[column] && int(line.runs.size()) < kMaxRuns)
            line.runs.emplace_back();
        open[column] = true;
        line.runs.back().append(QPointF(x, y));
    };
    auto gap = [&](std::size_t column) { open[column] = false; };
    std::vector<std::size_t> bounds(std::size_t(width) + 1);

    for (std::size_t segment = 0; segment < starts.size(); ++segment) {
        const std::size_t start = starts[segment];
        const std::size_t stop = segment + 1 < starts.size() ? starts[segment + 1] : data_->rows();
        const auto begin = time.begin();
        const std::size_t first
            = std::size_t(std::lower_bound(begin + long(start), begin + long(stop), fromMs) - begin);
        const std::size_t last = std::size_t(std::upper_bound(begin + long(first), begin + long(stop), toMs) - begin);
        // One row either side, so the line runs on to the edges; none when the stretch lies elsewhere.
        const std::size_t before = first > start ? first - 1 : first;
        const std::size_t after = last < stop ? last + 1 : last;
        if (before == after || (first == last && (first == start || last == stop)))
            continue;
        for (std::size_t column = 0; column < columns; ++column) {
            gap(column); // a recording of its own is a line of its own
            if (first < last) {
                const auto inView = range(int(column), first, last);
                if (inView.first <= inView.second) {
                    Line& line = lines[column];
                    const bool none = line.low > line.high;
                    line.low = none ? inView.first : std::min(line.low, double(inView.first));
                    line.high = none ? inView.second : std::max(line.high, double(inView.second));
                }
            }
        }
        auto addRow = [&](std::size_t row) {
            for (std::size_t column = 0; column < columns; ++column) {
                const float v = data_->values[column][row];
                if (std::isnan(v))
                    gap(column);
                else
                    add(column, double(time[row]), double(v));
            }
        };
        if (last - first <= 2 * std::size_t(width)) {
            for (std::size_t row = before; row < after; ++row)
                addRow(row);
            continue;
        }
        // Which rows fall in each pixel column.
        bounds[0] = first;
        bounds[std::size_t(width)] = last;
        for (int c = 1; c < width; ++c) {
            const qint64 t = fromMs + qint64(std::ceil(span * c / width));
            bounds[std::size_t(c)] = std::size_t(
                std::lower_bound(begin + long(bounds[std::size_t(c) - 1]), begin + long(last), t) - begin);
        }
        if (before < first)
            addRow(before);
        for (std::size_t column = 0; column < columns; ++column) {
            for (int c = 0; c < width; ++c) {
                const std::size_t from = bounds[std::size_t(c)];
                const std::size_t to = bounds[std::size_t(c) + 1];
                if (from == to)
                    continue; // no row here: the line joins its neighbours
                const auto lowHigh = range(int(column), from, to);
                if (lowHigh.first > lowHigh.second) {
                    gap(column); // nothing but gaps
                    continue;
                }
                const double x = fromMs + span * (c + 0.5) / width;
                if (lowHigh.first == lowHigh.second) {
                    add(column, x, double(lowHigh.first));
                    continue;
                }
                // From the end nearer the line so far, so the line does not cross itself.
                const Line& line = lines[column];
                const double previous = open[column] && !line.runs.empty() && !line.runs.back().isEmpty()
                                            ? line.runs.back().last().y()
                                            : double(lowHigh.first);
                const bool lowFirst = std::abs(previous - lowHigh.first) <= std::abs(previous - lowHigh.second);
                add(column, x, double(lowFirst ? lowHigh.first : lowHigh.second));
                add(column, x, double(lowFirst ? lowHigh.second : lowHigh.first));
            }
        }
        if (last < after)
            addRow(last);
    }
    return lines;
}
