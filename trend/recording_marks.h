#pragma once

#include <QString>

#include <cstddef>
#include <limits>

/// A "#" line of a recording that happened at a time: the link lost and back, another unit,
/// the end, or any line that starts with its time ("# 2026-12-16T10:00:30.000+01:00 TEXT", as
/// a client's write is recorded). Drawn on the time axis, never as a value.
struct RecordingMark
{
    static constexpr qint64 kNoTime = std::numeric_limits<qint64>::min();
    std::size_t row = 0; ///< the row that followed it in the file
    qint64 ms = kNoTime; ///< its own time, where the line gives one
    QString text;        ///< the line without "# ", as the panel shows text
};

namespace Trend {
/// Whether the "#" line [begin, end) is a mark, and which; nextRow: the row the next row of the
/// file will be.
bool readMark(const char* begin, const char* end, std::size_t nextRow, RecordingMark* mark);
/// The short label drawn beside a mark: its kind ("connection lost", "ended") or the first words of
/// its text.
QString markLabel(const RecordingMark& mark);
} // namespace Trend
