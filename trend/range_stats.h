#pragma once

#include "trend/recording_parser.h"

#include <cstddef>
#include <utility>
#include <vector>

/// Statistics of a reading column over any range of rows at O(log n): count, mean, lowest,
/// highest, standard deviation and the least-squares slope against time.
///
/// Every block of 256, 512, 1024 … rows keeps its count, the means of value and time, and the
/// sums of squared deviations and of their products, beside its lowest and highest value.
/// Blocks are joined with the pairwise update of those sums (Chan, Golub and LeVeque), never
/// with raw sums of squares, so a stretch of 0.01 °C noise on 25 °C keeps its digits over a year.
class RangeStats
{
public:
    static constexpr std::size_t kBlock = 256;

    /// What a range of one column holds; values that are not numbers are left out.
    struct Moments
    {
        double n = 0;
        double meanT = 0; ///< seconds from the data's first row
        double meanX = 0;
        double tt = 0; ///< sum of (t - meanT)²
        double xx = 0; ///< sum of (x - meanX)²
        double tx = 0; ///< sum of (t - meanT)(x - meanX)
        float low = 0; ///< lowest and highest; low > high while n is 0
        float high = -1;

        void add(const Moments& other);
        /// The sample standard deviation; NaN below two values.
        double sigma() const;
        /// The least-squares slope in units per hour; NaN below two values or two times.
        double driftPerHour() const;
    };

    explicit RangeStats(const RecordingData* data);

    /// The digits after the decimal point each column is written with (-1: not known). A value
    /// within a float's rounding of such a number is taken as that number, so the sums hold
    /// the recording's own decimals (24.10, not 24.1000004). Forgets the sums when it changes.
    void setDecimals(const std::vector<int>& decimals);

    /// Takes in the rows the data has gained since the last call, at most this many of them
    /// (a long file a few at a time, so the window stays free). True when all are in; until
    /// then the numbers of a range reaching past builtRows() cost a pass over those rows.
    bool update(std::size_t most = std::size_t(-1));
    /// Forgets every row (the data was read afresh).
    void clear();
    /// The rows taken in so far.
    std::size_t builtRows() const { return builtRows_; }

    /// The column over rows [first, last).
    Moments moments(int column, std::size_t first, std::size_t last) const;
    /// The first row in [first, last) whose value is a number outside [low, high]; last when none.
    std::size_t firstOutside(int column, std::size_t first, std::size_t last, double low, double high) const;
    /// The last such row; last when none.
    std::size_t lastOutside(int column, std::size_t first, std::size_t last, double low, double high) const;

    /// The spans of rows whose time lies in [fromMs, toMs], one per stretch of rising time that
    /// reaches into it, in file order.
    std::vector<std::pair<std::size_t, std::size_t>> rowSpans(qint64 fromMs, qint64 toMs) const;
    /// The breaks (RecordingData::breaks) that lie between two rows of [first, last).
    std::size_t breaksWithin(std::size_t first, std::size_t last) const;

    /// Seconds from the data's first row to the row.
    double secondsAt(std::size_t row) const;

private:
    struct Node
    {
        std::size_t level;
        std::size_t index;
    };
    /// [first, last) as rows before the first whole block, whole blocks in order, rows after.
    void split(std::size_t first, std::size_t last, std::size_t* headEnd, std::vector<Node>* nodes,
               std::size_t* tailBegin) const;
    Moments rowsMoments(int column, std::size_t first, std::size_t last) const;
    /// The moments of the block of kBlock rows from first.
    Moments blockMoments(std::size_t column, std::size_t first) const;
    const Moments& node(int column, const Node& at) const { return levels_[std::size_t(column)][at.level][at.index]; }

    double valueAt(std::size_t column, std::size_t row) const;

    const RecordingData* data_;
    qint64 originMs_ = 0;
    std::size_t builtRows_ = 0;
    std::vector<double> scales_;                            ///< per column 10^decimals; 0 where they are not known
    std::vector<std::vector<std::vector<Moments>>> levels_; ///< [column][level][block of kBlock << level rows]
};
