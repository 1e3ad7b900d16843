/*
 * Keeps, for each column of a recording, a pyramid of low and high values over blocks of rows, and
 * draws every column as a line thinned to the pixels of a view. update extends the pyramid for
 * rows appended since its last call, and it must run before range or draw read those rows. Level 0
 * holds 16-row blocks, and each level above merges pairs from the one below. range gets the
 * extremes of any row span from those blocks plus the loose rows at its ends. draw calls range
 * once per pixel column and emits at most two points there, starting a new run at every piece from
 * pieceStarts.
 */
#include "trend/envelope.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace {

constexpr int kBaseShift = 4; // the smallest block: 16 rows
// These are the start values of a running minimum and maximum. A block or span that sees no number
// keeps low at +inf above high at -inf, which draw reads as nothing but gaps.
constexpr float kNone = std::numeric_limits<float>::infinity();

} // namespace

Envelope::Envelope(const RecordingData* data) : data_(data) {}

void Envelope::clear()
{
    // With the blocks gone, the next update builds them all again from row 0.
    levels_.clear();
}

void Envelope::update()
{
    // New columns start with no blocks. Existing blocks are kept and only extended, so rows
    // already summarised must not change afterwards.
    levels_.resize(data_->values.size());
    const std::size_t rows = data_->rows();
    for (std::size_t column = 0; column < levels_.size(); ++column) {
        Levels& levels = levels_[column];
        const std::vector<float>& values = data_->values[column];
        if (levels.empty())
            levels.emplace_back();
        // Room for the rows the data has room for: grown by doubling, the blocks would be copied,
        // twice over in memory for a moment. Room never filled is never touched, and costs none.
        levels[0].reserve(data_->timeMs.capacity() >> kBaseShift);
        // Only blocks that are complete; the rows after the last one are read one by one.
        for (std::size_t block = levels[0].size(); block < rows >> kBaseShift; ++block) {
            float low = kNone;
            float high = -kNone;
            for (std::size_t row = block << kBaseShift; row < (block + 1) << kBaseShift; ++row) {
                const float v = values[row];
                if (v < low) // false for NaN
                    low = v;
                if (v > high)
                    high = v;
            }
            levels[0].push_back({low, high});
        }
        // Block b of level L merges blocks 2b and 2b+1 of level L-1 and covers 16 << L rows. An
        // odd last block waits for its partner, and the levels stop where fewer than two blocks
        // remain below.
        for (std::size_t level = 1; levels[level - 1].size() >= 2; ++level) {
            if (levels.size() == level)
                levels.emplace_back();
            levels[level].reserve(data_->timeMs.capacity() >> (kBaseShift + level));
            const std::vector<Extremes>& below = levels[level - 1];
            std::vector<Extremes>& here = levels[level];
            for (std::size_t block = here.size(); block < below.size() / 2; ++block)
                here.push_back({std::min(below[2 * block].low, below[2 * block + 1].low),
                                std::max(below[2 * block].high, below[2 * block + 1].high)});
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
    // Rows form the half-open span [first, last). Worked example with first 5 and last 70: left is
    // 16 and right is 64. Rows 5 to 15 and 64 to 69 are read singly, and blocks 1 to 3 remain.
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
    // Continuing the example, left is 1 and right is 4. Level 0 takes block 1 (rows 16 to 31).
    // Level 1 then sees 1 and 2 and takes its block 1 (rows 32 to 63), and left meets right.
    for (std::size_t level = 0; left < right; ++level, left >>= 1, right >>= 1) {
        if (left & 1) {
            take(levels[level][left].low, levels[level][left].high);
            ++left;
        }
        if (right & 1) {
            --right;
            take(levels[level][right].low, levels[level][right].high);
        }
    }
    // Both values stay infinite, with low above high, when the span is empty or holds only NaN.
    return {low, high};
}

std::vector<QVector<QPointF>> Envelope::Line::runs() const
{
    std::vector<QVector<QPointF>> pieces;
    for (std::size_t run = 0; run < starts.size(); ++run) {
        const int from = starts[run];
        // Each run ends where the next one begins; the last run ends at the end of points.
        const int to = run + 1 < starts.size() ? starts[run + 1] : int(points.size());
        pieces.push_back(points.mid(from, to - from));
    }
    return pieces;
}

std::vector<std::size_t> Envelope::pieceStarts() const
{
    // Recordings and stretches of rising time, cut again at each break: both lists rise.
    std::vector<std::size_t> starts;
    // Example: recording starts {0, 100} and breaks {50, 100} give {0, 50, 100}. Starts at or past
    // the last row are dropped, and 0 is always first.
    starts.reserve(data_->segmentStarts.size() + data_->breaks.size());
    std::merge(data_->segmentStarts.begin(), data_->segmentStarts.end(), data_->breaks.begin(), data_->breaks.end(),
               std::back_inserter(starts));
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    while (!starts.empty() && starts.back() >= data_->rows())
        starts.pop_back();
    if (starts.empty() || starts.front() != 0)
        starts.insert(starts.begin(), 0);
    return starts;
}

std::vector<std::pair<qint64, qint64>> Envelope::breaks(qint64 fromMs, qint64 toMs) const
{
    std::vector<std::pair<qint64, qint64>> found;
    const std::vector<qint64>& time = data_->timeMs;
    for (const std::size_t row : data_->breaks) {
        if (row == 0 || row >= time.size())
            continue;
        // Time may run backwards across a break, so the pair is ordered before the overlap test.
        // Each result is the time between the rows on either side of a break that touches [fromMs,
        // toMs].
        const qint64 before = std::min(time[row - 1], time[row]);
        const qint64 after = std::max(time[row - 1], time[row]);
        if (after >= fromMs && before <= toMs)
            found.emplace_back(before, after);
    }
    return found;
}

std::size_t Envelope::nearestRow(qint64 ms) const
{
    const std::vector<qint64>& time = data_->timeMs;
    const std::vector<std::size_t>& starts = data_->segmentStarts;
    std::size_t best = time.size();
    qint64 bestDistance = std::numeric_limits<qint64>::max();
    // With no recording starts, the whole data is one stretch. Each stretch is searched with
    // lower_bound, so its times must rise.
    for (std::size_t segment = 0; segment < std::max<std::size_t>(starts.size(), 1); ++segment) {
        const std::size_t start = starts.empty() ? 0 : starts[segment];
        const std::size_t stop = segment + 1 < starts.size() ? starts[segment + 1] : time.size();
        if (start >= stop
            || (best < time.size() && (ms < time[start] - bestDistance || ms > time[stop - 1] + bestDistance)))
            continue; // no nearer row in this stretch
        const auto begin = time.begin();
        const std::size_t at = std::size_t(std::lower_bound(begin + long(start), begin + long(stop), ms) - begin);
        // These are the rows on either side of ms. On an equal distance the row found first is
        // kept. With no rows at all, the result is time.size().
        for (const std::size_t row : {at > start ? at - 1 : at, at < stop ? at : stop - 1}) {
            const qint64 distance = std::abs(time[row] - ms);
            if (distance < bestDistance) {
                bestDistance = distance;
                best = row;
            }
        }
    }
    return best;
}

bool Envelope::runsOnTo(std::size_t row, qint64 ms) const
{
    const std::vector<qint64>& time = data_->timeMs;
    if (row >= time.size() || ms == time[row])
        return row < time.size();
    // later is the row that ends the step from row toward ms: row + 1 going later, row itself
    // going earlier. The line runs on unless that row begins a piece, so row 10, with ms past its
    // time and a piece starting at 11, gives false.
    const std::size_t later = ms > time[row] ? row + 1 : row;
    if (later == 0 || later >= time.size())
        return false;
    const std::vector<std::size_t> starts = pieceStarts();
    return !std::binary_search(starts.begin(), starts.end(), later);
}

std::pair<std::size_t, std::size_t> Envelope::rowsAround(std::size_t row, qint64 fromMs, qint64 toMs) const
{
    const std::vector<qint64>& time = data_->timeMs;
    const std::vector<std::size_t>& starts = data_->segmentStarts;
    // The recording holding row runs from the last segment start at or before row to the next one.
    // The result is that recording's half-open rows with times in [fromMs, toMs].
    const auto segment = std::upper_bound(starts.begin(), starts.end(), row);
    const std::size_t start = segment == starts.begin() ? 0 : *(segment - 1);
    const std::size_t stop = segment == starts.end() ? time.size() : *segment;
    const auto begin = time.begin();
    const auto first = std::lower_bound(begin + long(start), begin + long(stop), fromMs);
    const auto last = std::upper_bound(first, begin + long(stop), toMs);
    return {std::size_t(first - begin), std::size_t(last - begin)};
}

std::vector<Envelope::Line> Envelope::draw(qint64 fromMs, qint64 toMs, int width) const
{
    const std::size_t columns = data_->values.size();
    std::vector<Line> lines(columns);
    if (toMs <= fromMs || width < 1 || data_->rows() == 0 || levels_.size() != columns)
        return lines;
    const std::vector<qint64>& time = data_->timeMs;
    const std::vector<std::size_t> starts = pieceStarts();
    const double span = double(toMs - fromMs);
    std::vector<bool> open(columns); // the last run takes the next point
    // After a gap, add opens a new run, so Line::runs splits the points there.
    auto add = [&](std::size_t column, double x, double y) {
        Line& line = lines[column];
        if (!open[column])
            line.starts.push_back(int(line.points.size()));
        open[column] = true;
        line.points.append(QPointF(x, y));
    };
    auto gap = [&](std::size_t column) { open[column] = false; };
    std::vector<std::size_t> bounds(std::size_t(width) + 1);

    for (std::size_t segment = 0; segment < starts.size(); ++segment) {
        const std::size_t start = starts[segment];
        const std::size_t stop = segment + 1 < starts.size() ? starts[segment + 1] : data_->rows();
        const auto begin = time.begin();
        if (time[start] > toMs || time[stop - 1] < fromMs)
            continue; // wholly outside the view
        const std::size_t first
            = std::size_t(std::lower_bound(begin + long(start), begin + long(stop), fromMs) - begin);
        const std::size_t last = std::size_t(std::upper_bound(begin + long(first), begin + long(stop), toMs) - begin);
        // One row either side, so the line runs on to the edges; none when the stretch lies elsewhere.
        const std::size_t before = first > start ? first - 1 : first;
        const std::size_t after = last < stop ? last + 1 : last;
        // With no row in view, a line is still drawn when the view falls between two rows inside
        // the piece, because the segment from before to after crosses it. When the empty view lies
        // at the piece's end, there is nothing to cross.
        if (before == after || (first == last && (first == start || last == stop)))
            continue;
        for (std::size_t column = 0; column < columns; ++column) {
            gap(column); // a recording of its own is a line of its own
            if (first < last) {
                // low and high cover only rows inside the view, not the two extra rows. A line
                // whose low is above its high has no value yet.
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
        // A pixel gets at most two points per column. So when there are no more than two rows per
        // pixel, every row is drawn as it is.
        if (last - first <= 2 * std::size_t(width)) {
            for (std::size_t row = before; row < after; ++row)
                addRow(row);
            continue;
        }
        // Which rows fall in each pixel column.
        bounds[0] = first;
        bounds[std::size_t(width)] = last;
        // Pixel c holds rows with times from fromMs + ceil(span*c/width) up to the next cut: from
        // 0 to 1000 ms with width 4, the cuts are at 250, 500 and 750. Each search starts at the
        // cut before, since times rise.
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
                // x stays in milliseconds like the rows' times, at the middle of pixel c.
                const double x = fromMs + span * (c + 0.5) / width;
                if (lowHigh.first == lowHigh.second) {
                    add(column, x, double(lowHigh.first));
                    continue;
                }
                // From the end nearer the line so far, so the line does not cross itself.
                const Line& line = lines[column];
                const double previous
                    = open[column] && !line.points.isEmpty() ? line.points.last().y() : double(lowHigh.first);
                // Example: with the last point at 5, low 1 and high 6, the high is nearer, so it
                // comes first and the low follows.
                const bool lowFirst = std::abs(previous - lowHigh.first) <= std::abs(previous - lowHigh.second);
                add(column, x, double(lowFirst ? lowHigh.first : lowHigh.second));
                add(column, x, double(lowFirst ? lowHigh.second : lowHigh.first));
            }
        }
        // The row after the view carries the line to the right edge, as before did at the left.
        if (last < after)
            addRow(last);
    }
    return lines;
}
