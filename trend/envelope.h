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
        QVector<QPointF> points; ///< x in ms since the epoch
        std::vector<int> starts; ///< where each run (a piece between gaps, breaks and recordings) begins in points
        double low = 0;          ///< lowest and highest value in the time range; low > high when none
        double high = -1;

        /// The runs as pieces of their own.
        std::vector<QVector<QPointF>> runs() const;
    };

    explicit Envelope(const RecordingData* data);

    /// Takes in the rows the data has gained since the last call.
    void update();
    /// Forgets every row (the data was read afresh).
    void clear();

    /// Every reading column's line over [fromMs, toMs] on width pixel columns. A line runs on to
    /// the rows just outside the range, so it leaves the chart at its edges; it is never drawn
    /// from one recording into the next, back in time, or across a break (RecordingData::breaks).
    std::vector<Line> draw(qint64 fromMs, qint64 toMs, int width) const;
    /// The breaks that reach into [fromMs, toMs], each from the row before it to its own row.
    std::vector<std::pair<qint64, qint64>> breaks(qint64 fromMs, qint64 toMs) const;
    /// The row nearest to the time, in any stretch; rows() when there are none.
    std::size_t nearestRow(qint64 ms) const;
    /// Whether a line runs on from row to the time: the row on that side of it lies in the same
    /// piece of line (no break, no other recording, no clock set back between them).
    bool runsOnTo(std::size_t row, qint64 ms) const;
    /// The rows [first, last) of row's stretch of rising time that lie in [fromMs, toMs].
    std::pair<std::size_t, std::size_t> rowsAround(std::size_t row, qint64 fromMs, qint64 toMs) const;

    /// The lowest and highest value of a column in rows [first, last), NaN left out; low > high
    /// when there is none.
    std::pair<float, float> range(int column, std::size_t first, std::size_t last) const;

private:
    /// A block's lowest and highest side by side: one cache line holds both.
    struct Extremes
    {
        float low;
        float high;
    };
    using Levels = std::vector<std::vector<Extremes>>; ///< [level][block]: block of 16 << level rows

    /// The first row of each piece a line is drawn in: recordings, stretches of rising time, breaks.
    std::vector<std::size_t> pieceStarts() const;

    const RecordingData* data_;
    std::vector<Levels> levels_; ///< per column
};
