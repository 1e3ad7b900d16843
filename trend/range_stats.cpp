/*
 * Answers statistics over row ranges of a RecordingData column without rereading every row: count,
 * means, centred sums for spread and drift, and the lowest and highest value. update() builds a
 * tree of Moments for each column. Level 0 holds one Moments per block of kBlock rows, and each
 * higher level joins pairs from the level below with Moments::add. moments() and the
 * first/lastOutside searches use split() to divide a range into loose rows at both ends, which are
 * read directly, and whole tree nodes between them. setDecimals() sets how stored floats are
 * turned back into the decimals written, and clears the tree when that changes, so update() must
 * run again before queries can use blocks.
 */
#include "trend/range_stats.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A value equal to low or high counts as inside.
bool outside(float value, double low, double high)
{
    return value < low || value > high; // false for NaN: a gap is no value
}

} // namespace

// Joins two sets of rows by the pairwise update of centred sums. Each mean moves toward the
// other's by that side's share. Each sum gains the other's, plus the product of the mean
// differences weighted by n·m/(n+m). Example: values {1,1} and {3,3} have xx 0 each; total is 4,
// dX is 2 and weight is 1, so the mean becomes 2 and xx becomes 4, which matches (1−2)²·2 +
// (3−2)²·2.
void RangeStats::Moments::add(const Moments& other)
{
    // An empty side, such as a block of only NaN, leaves the other unchanged, so its unset low and
    // high never reach the min and max.
    if (other.n == 0)
        return;
    if (n == 0) {
        *this = other;
        return;
    }
    const double total = n + other.n;
    const double dT = other.meanT - meanT;
    const double dX = other.meanX - meanX;
    const double weight = n * other.n / total;
    meanT += dT * other.n / total;
    meanX += dX * other.n / total;
    tt += other.tt + dT * dT * weight;
    xx += other.xx + dX * dX * weight;
    tx += other.tx + dT * dX * weight;
    n = total;
    low = std::min(low, other.low);
    high = std::max(high, other.high);
}

double RangeStats::Moments::sigma() const
{
    if (n < 2)
        return kNaN;
    // xx is clamped at zero because rounding can leave it slightly negative.
    return low == high ? 0.0 : std::sqrt(std::max(0.0, xx) / (n - 1)); // a constant's rounding is no spread
}

double RangeStats::Moments::driftPerHour() const
{
    // This is the least-squares slope of value on time, tx/tt per second, times 3600. A tt of zero
    // (every value at one time) gives NaN, and a constant column gives exactly 0.
    if (n < 2 || tt <= 0)
        return kNaN;
    return low == high ? 0.0 : tx / tt * 3600.0;
}

RangeStats::RangeStats(const RecordingData* data) : data_(data) {}

// Takes a count of decimals per column; a negative count gives scale 0, which leaves that column's
// values as stored. A changed set clears the tree, because its blocks were summed with the old
// rounding.
void RangeStats::setDecimals(const std::vector<int>& decimals)
{
    std::vector<double> scales;
    for (int d : decimals)
        scales.push_back(d < 0 ? 0.0 : std::pow(10.0, d));
    if (scales != scales_)
        clear();
    scales_ = scales;
}

double RangeStats::valueAt(std::size_t column, std::size_t row) const
{
    const double value = data_->values[column][row];
    const double scale = column < scales_.size() ? scales_[column] : 0.0;
    if (scale == 0)
        return value;
    // The digits over a power of ten, both exact, give the double nearest to what was written.
    const double scaled = value * scale;
    const double digits = std::nearbyint(scaled);
    // Example: 0.1 stored as a float is 0.100000001490116…; times 10 it lies within the tolerance
    // of 1, so 1/10 gives the double 0.1. A value with more digits than given, such as 0.15 at one
    // decimal, is far from its rounded digits and stays as stored.
    return std::fabs(scaled - digits) <= std::fabs(scaled) * 2e-7 + 1e-9 ? digits / scale : value;
}

void RangeStats::clear()
{
    levels_.clear();
    // Once levels_ is empty, the next update() with rows takes the first row's time as the new
    // origin.
    originMs_ = 0;
    builtRows_ = 0;
}

double RangeStats::secondsAt(std::size_t row) const
{
    // Times are kept in seconds from the origin row, so their squares stay small enough for
    // doubles to keep their digits.
    return double(data_->timeMs[row] - originMs_) / 1000.0;
}

RangeStats::Moments RangeStats::rowsMoments(int column, std::size_t first, std::size_t last) const
{
    // Two passes: the means, then the deviations from them, as exact as doubles allow.
    Moments m;
    // A column the data lacks gives the empty Moments (n 0).
    if (std::size_t(column) >= data_->values.size())
        return m;
    const std::vector<float>& x = data_->values[std::size_t(column)];
    // last is cut to the column's own length, which can be shorter than the rows.
    last = std::min(last, x.size());
    double sumT = 0, sumX = 0;
    for (std::size_t row = first; row < last; ++row) {
        if (std::isnan(x[row]))
            continue;
        // low and high take the raw float, while the sums use valueAt's decimal value.
        if (m.n == 0)
            m.low = m.high = x[row];
        m.low = std::min(m.low, x[row]);
        m.high = std::max(m.high, x[row]);
        m.n += 1;
        sumT += secondsAt(row);
        sumX += valueAt(std::size_t(column), row);
    }
    if (m.n == 0)
        return m;
    m.meanT = sumT / m.n;
    m.meanX = sumX / m.n;
    for (std::size_t row = first; row < last; ++row) {
        if (std::isnan(x[row]))
            continue;
        const double dT = secondsAt(row) - m.meanT;
        const double dX = valueAt(std::size_t(column), row) - m.meanX;
        m.tt += dT * dT;
        m.xx += dX * dX;
        m.tx += dT * dX;
    }
    return m;
}

RangeStats::Moments RangeStats::blockMoments(std::size_t column, std::size_t first) const
{
    // One pass over sums shifted by the block's first value and time: within 256 rows they keep
    // their digits, and the block costs a few ns a row.
    const float* x = data_->values[column].data() + first;
    // Needs kBlock rows from first in this column; update() asks only for whole blocks that exist.
    const qint64* t = data_->timeMs.data() + first;
    const double scale = column < scales_.size() ? scales_[column] : 0.0;
    Moments m;
    double x0 = 0, sx = 0, st = 0, sxx = 0, stt = 0, stx = 0, n = 0;
    // low starts at +∞ and high at −∞, and the first value that is not NaN replaces both.
    float low = std::numeric_limits<float>::infinity(), high = -low;
    for (std::size_t i = 0; i < kBlock; ++i) {
        const float raw = x[i];
        if (std::isnan(raw))
            continue;
        low = std::min(low, raw);
        high = std::max(high, raw);
        double value = raw;
        if (scale != 0) {
            const double scaled = value * scale;
            const double digits = std::nearbyint(scaled);
            if (std::fabs(scaled - digits) <= std::fabs(scaled) * 2e-7 + 1e-9)
                value = digits / scale;
        }
        // The first value that is not NaN becomes the shift, so dx stays near zero.
        if (n == 0)
            x0 = value;
        const double dx = value - x0;
        const double dt = double(t[i] - t[0]) / 1000.0;
        n += 1;
        sx += dx;
        st += dt;
        sxx += dx * dx;
        stt += dt * dt;
        stx += dt * dx;
    }
    if (n == 0)
        return m;
    m.n = n;
    m.meanX = x0 + sx / n;
    // The block's mean time is moved from its first row back to the origin, to match secondsAt.
    m.meanT = double(t[0] - originMs_) / 1000.0 + st / n;
    // Gives the sum of squares about the mean from shifted sums, sxx − sx²/n, clamped at zero
    // against rounding. Example: values 2 and 4 with x0 = 2 give sx = 2 and sxx = 4, so xx = 4 − 2
    // = 2, the squares of ±1.
    m.xx = std::max(0.0, sxx - sx * sx / n);
    m.tt = std::max(0.0, stt - st * st / n);
    m.tx = stx - st * sx / n;
    m.low = low;
    m.high = high;
    return m;
}

// Takes at most most further rows per call and returns whether every row is now taken. Example:
// with 1000 rows, nothing built and most 300, builtRows_ becomes 300, then 600, 900 and 1000, and
// only the last call returns true. Only whole blocks enter the tree; rows past the last whole
// block are read row by row by queries.
bool RangeStats::update(std::size_t most)
{
    const std::size_t all = data_->rows();
    const std::size_t rows = all - builtRows_ > most ? builtRows_ + most : all;
    builtRows_ = rows;
    if (rows == 0)
        return true;
    // The origin is set only on the first build after clear(), so the times of blocks already
    // built stay valid.
    if (levels_.empty())
        originMs_ = data_->timeMs.front();
    levels_.resize(data_->values.size());
    for (std::size_t column = 0; column < levels_.size(); ++column) {
        auto& levels = levels_[column];
        if (levels.empty())
            levels.emplace_back();
        // Counts only whole blocks, within the rows taken so far and this column's length. New
        // blocks are appended after those already built.
        const std::size_t blocks = std::min(rows, data_->values[column].size()) / kBlock;
        for (std::size_t block = levels[0].size(); block < blocks; ++block)
            levels[0].push_back(blockMoments(column, block * kBlock));
        // Each level holds half the blocks below it, rounded down: 5 blocks at level 0 give 2 at
        // level 1 and 1 at level 2. Pairs already joined are kept, and only new pairs are added.
        for (std::size_t level = 1; levels[level - 1].size() >= 2; ++level) {
            if (levels.size() == level)
                levels.emplace_back();
            const auto& below = levels[level - 1];
            auto& here = levels[level];
            for (std::size_t block = here.size(); block < below.size() / 2; ++block) {
                Moments joined = below[2 * block];
                joined.add(below[2 * block + 1]);
                here.push_back(joined);
            }
        }
    }
    return rows == all;
}

void RangeStats::split(std::size_t first, std::size_t last, std::size_t* headEnd, std::vector<Node>* nodes,
                       std::size_t* tailBegin) const
{
    nodes->clear();
    // lo is the first whole block at or after first. hi is one past the last whole block before
    // last, cut to the blocks column 0 has built.
    std::size_t lo = (first + kBlock - 1) / kBlock;
    std::size_t hi = last / kBlock;
    const std::size_t built = levels_.empty() || levels_[0].empty() ? 0 : levels_[0][0].size();
    hi = std::min(hi, built);
    // With no whole block between them, every row goes to the head to be read one by one, and the
    // tail is empty.
    if (lo >= hi) {
        *headEnd = last;
        *tailBegin = last;
        return;
    }
    *headEnd = lo * kBlock;
    *tailBegin = hi * kBlock;
    // Bottom-up, as a segment tree is walked: the left side's blocks come in order, the right
    // side's from the end.
    std::vector<Node> right;
    // Example: lo 1 and hi 6 take node (0,1); at level 1, lo 1 and hi 3 take (1,1) and (1,2).
    // Together these cover blocks 1, 2–3 and 4–5 in order.
    for (std::size_t level = 0; lo < hi; ++level, lo /= 2, hi /= 2) {
        if (lo & 1)
            nodes->push_back({level, lo++});
        if (hi & 1)
            right.push_back({level, --hi});
    }
    nodes->insert(nodes->end(), right.rbegin(), right.rend());
}

// Joins the head rows, the nodes and the tail rows in row order. An empty range or a column not
// yet built gives the empty Moments (n 0).
RangeStats::Moments RangeStats::moments(int column, std::size_t first, std::size_t last) const
{
    last = std::min(last, data_->rows());
    if (first >= last || std::size_t(column) >= levels_.size())
        return Moments();
    std::size_t headEnd = 0, tailBegin = 0;
    std::vector<Node> nodes;
    split(first, last, &headEnd, &nodes, &tailBegin);
    Moments m = rowsMoments(column, first, headEnd);
    for (const Node& at : nodes)
        m.add(node(column, at));
    m.add(rowsMoments(column, tailBegin, last));
    return m;
}

// Returns the first row in [first, last) whose value lies outside [low, high], or last when there
// is none. Nodes whose lowest and highest lie within the bounds, or that hold only NaN, are passed
// over whole.
std::size_t RangeStats::firstOutside(int column, std::size_t first, std::size_t last, double low, double high) const
{
    last = std::min(last, data_->rows());
    if (first >= last || std::size_t(column) >= levels_.size())
        return last;
    const std::vector<float>& x = data_->values[std::size_t(column)];
    auto scan = [&](std::size_t from, std::size_t to) {
        for (std::size_t row = from; row < to; ++row) {
            if (outside(x[row], low, high))
                return row;
        }
        return last;
    };
    std::size_t headEnd = 0, tailBegin = 0;
    std::vector<Node> nodes;
    split(first, last, &headEnd, &nodes, &tailBegin);
    std::size_t found = scan(first, headEnd);
    if (found != last)
        return found;
    for (Node at : nodes) {
        const Moments* m = &node(column, at);
        if (m->n == 0 || (m->low >= low && m->high <= high))
            continue;
        // Down to the first block below that holds such a value, then its rows.
        while (at.level > 0) {
            at = {at.level - 1, at.index * 2};
            m = &node(column, at);
            if (m->n == 0 || (m->low >= low && m->high <= high))
                ++at.index;
        }
        // The block found holds an outside value, so this scan returns one of its rows.
        return scan(at.index * kBlock, (at.index + 1) * kBlock);
    }
    return scan(tailBegin, last);
}

// Works as firstOutside from the other end: tail rows first, nodes from the last one, and the
// right half before the left on the way down.
std::size_t RangeStats::lastOutside(int column, std::size_t first, std::size_t last, double low, double high) const
{
    last = std::min(last, data_->rows());
    if (first >= last || std::size_t(column) >= levels_.size())
        return last;
    const std::vector<float>& x = data_->values[std::size_t(column)];
    auto scan = [&](std::size_t from, std::size_t to) {
        for (std::size_t row = to; row > from; --row) {
            if (outside(x[row - 1], low, high))
                return row - 1;
        }
        return last;
    };
    std::size_t headEnd = 0, tailBegin = 0;
    std::vector<Node> nodes;
    split(first, last, &headEnd, &nodes, &tailBegin);
    std::size_t found = scan(tailBegin, last);
    if (found != last)
        return found;
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
        Node at = *it;
        const Moments* m = &node(column, at);
        if (m->n == 0 || (m->low >= low && m->high <= high))
            continue;
        while (at.level > 0) {
            at = {at.level - 1, at.index * 2 + 1};
            m = &node(column, at);
            if (m->n == 0 || (m->low >= low && m->high <= high))
                --at.index;
        }
        return scan(at.index * kBlock, (at.index + 1) * kBlock);
    }
    return scan(first, headEnd);
}

// Within each stretch between segmentStarts, times are taken as sorted and searched by bisection,
// from the first time ≥ fromMs to the last ≤ toMs. Starts that do not rise, or that lie past the
// rows, are passed over.
std::vector<std::pair<std::size_t, std::size_t>> RangeStats::rowSpans(qint64 fromMs, qint64 toMs) const
{
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    const std::vector<qint64>& t = data_->timeMs;
    std::vector<std::size_t> bounds{0};
    for (std::size_t start : data_->segmentStarts) {
        if (start > bounds.back() && start < t.size())
            bounds.push_back(start);
    }
    bounds.push_back(t.size());
    for (std::size_t segment = 0; segment + 1 < bounds.size(); ++segment) {
        const auto first
            = std::lower_bound(t.begin() + long(bounds[segment]), t.begin() + long(bounds[segment + 1]), fromMs);
        const auto last = std::upper_bound(first, t.begin() + long(bounds[segment + 1]), toMs);
        if (first < last) {
            const std::size_t a = std::size_t(first - t.begin());
            const std::size_t b = std::size_t(last - t.begin());
            if (!spans.empty() && spans.back().second == a)
                spans.back().second = b; // a new recording that goes on in time: one span
            else
                spans.emplace_back(a, b);
        }
    }
    return spans;
}

// Counts the breaks at rows b with first < b < last; breaks must be sorted. Example: breaks {5,
// 10} with first 5 and last 11 give 1, because the break at 5 is not counted and the one at 10 is.
// A span of fewer than two rows has none.
std::size_t RangeStats::breaksWithin(std::size_t first, std::size_t last) const
{
    const std::vector<std::size_t>& breaks = data_->breaks;
    if (first + 1 >= last)
        return 0;
    return std::size_t(std::lower_bound(breaks.begin(), breaks.end(), last)
                       - std::upper_bound(breaks.begin(), breaks.end(), first));
}
