#pragma once

#include "trend/recording_parser.h"

#include <QPointF>
#include <QVector>

#include <utility>
#include <vector>

/// What a chart draws of long columns: per pixel column the lowest and the highest value of
/// the rows that fall in it, so the points drawn stay about twice the width whatever the length,
/// and no spike is lost. Where a pixel column holds few rows, the rows themselves.
///
/// The lowest and highest of every block of 16, 32, 64 … rows are kept as the rows come, so a
/// pixel column's costs a few dozen steps however many rows it spans, and a zoom or a pan
/// works from the full data without reading it again.
class Envelope
{
public:
    struct Line
    {
        std::vector<QVector<QPointF>> runs; ///< pieces between gaps and recordings, x in ms since the epoch
        double low = 0;                     ///< lowest and highest value in the time range; low > high when none
        double high = -1;
    };

    /// Lines are drawn as runs of points: beyond this many the last takes the rest, gaps and all.
    static constexpr int kMaxRuns = 64;

    explicit Envelope(const RecordingData* data);

    /// Takes in the rows the data has gained since the last call.
    void update();
    /// Forgets every row (the data was read afresh).
    void clear();

    /// Every reading column's line over [fromMs, toMs] on width pixel columns. A line runs on to
    /// the rows just outside the range, so it leaves the chart at its edges.
    std::vector<Line> draw(qint64 fromMs, qint64 toMs, int width) const;

    /// The lowest and highest value of a column in rows [first, last), NaN left out; low > high
    /// when there is none.
    std::pair<float, float> range(int column, std::size_t first, std::size_t last) const;

private:
    struct Levels
    {
        std::vector<std::vector<float>> low; ///< [level][block]: block of 16 << level rows
        std::vector<std::vector<float>> high;
    };

    const RecordingData* data_;
    std::vector<Levels> levels_; ///< per column
};
