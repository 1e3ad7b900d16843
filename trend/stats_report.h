#pragma once

#include "trend/range_stats.h"
#include "trend/settling.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace Trend {

/// One reading column over a range.
struct ColumnReport
{
    QString name;
    int column = 0;
    int decimals = 0;      ///< the digits after the point the recording writes for it
    qint64 gaps = 0;       ///< rows of the range whose value is no number: left out
    RangeStats::Moments m; ///< of the values that are numbers
};

/// A recording's numbers over a range of time: its rows, each column's statistics and the set
/// point's steps with the TEC temperature's settling.
struct RangeReport
{
    QString file;
    qint64 fromMs = 0; ///< as asked
    qint64 toMs = 0;
    bool empty = true;  ///< no row lies in the range
    qint64 firstMs = 0; ///< the first and the last row in the range
    qint64 lastMs = 0;
    int offsetSeconds = 0; ///< the recording's offset from UTC, for its times
    qint64 rows = 0;
    qint64 breaks = 0; ///< breaks between two rows of the range
    double band = 0.1;
    int temperatureDecimals = 2;
    std::vector<ColumnReport> columns;
    std::vector<SettlingStep> steps;
    std::vector<qint64> stepMs;    ///< each step's time
    std::vector<qint64> settledMs; ///< and its settling's, where it settled
    std::vector<qint64> endMs;     ///< the end of its stretch: the next change, or the range's last row
    std::vector<bool> endsAtChange;
};

/// The default band around a new set point for settling, in °C.
constexpr double kDefaultBand = 0.1;

/// The digits after the decimal point the values of rows [first, last) are written with (at
/// most 6), told from up to 512 values spread over them: a float keeps no trailing zeros.
int decimalsOf(const std::vector<float>& values, std::size_t first, std::size_t last);

/// Per reading column, the most digits after the decimal point in the rows of a file's start
/// (its first bytes: "#" block, header, rows) whose time lies in [fromMs, toMs]; -1 for a
/// column they do not give. A float keeps no trailing zeros: "25.00" has two.
std::vector<int> textDecimals(const QByteArray& head, qint64 fromMs, qint64 toMs);

/// A row's time and, per reading column, the digits after its value's decimal point (-1: no number).
struct RowDigits
{
    qint64 ms = 0;
    std::vector<int> digits;
};
/// The rows of a file's start, for textDecimals() over many ranges.
std::vector<RowDigits> headDigits(const QByteArray& head);
/// textDecimals() of those rows.
std::vector<int> digitsIn(const std::vector<RowDigits>& rows, qint64 fromMs, qint64 toMs);

/// The first bytes of a file, where textDecimals() reads its digits: a few hundred rows.
QByteArray fileHead(const QString& path);

/// The offset from UTC of the last "started:" comment (the parser's comments); 0 without one.
int recordingOffsetSeconds(const QStringList& comments);

/// "2026-12-16T10:00:30.000+01:00": ms since the epoch on the recording's own clock.
QString isoTime(qint64 ms, int offsetSeconds);

/// A time given for a range: an ISO 8601 time (one without an offset is on the recording's own
/// clock), or seconds from the first row, or, negative, back from the last row. False when it
/// is neither.
bool parseRangeTime(const QString& text, qint64 firstMs, qint64 lastMs, int offsetSeconds, qint64* ms);

/// The numbers of the columns the recording has (present, per reading column) over [fromMs, toMs].
/// decimals: per reading column as textDecimals() tells them; the values in the range may show
/// more.
RangeReport rangeReport(const RecordingData& data, const RangeStats& stats, const std::vector<bool>& present,
                        const std::vector<int>& decimals, qint64 fromMs, qint64 toMs, double band);

/// The table's cells: a header row (column, values, gaps, mean, lowest, highest, peak_to_peak,
/// std_dev, drift_per_h), then one row per column, each number to its digits and one more.
std::vector<QStringList> reportCells(const RangeReport& report);
/// One step: its time, the set points, and its settling or that it did not settle.
QString stepText(const RangeReport& report, std::size_t index);

/// The report as a table to read, one line per column, then one per step.
QString reportText(const RangeReport& report);
/// The same as tab-separated text with a header row, for a spreadsheet.
QString reportTabs(const RangeReport& report);
/// Several reports as one JSON document: {"files": [...]}, with every number in full.
QString reportJson(const std::vector<RangeReport>& reports);

} // namespace Trend
