#pragma once

#include "trend/range_stats.h"

#include <cstddef>
#include <vector>

namespace Trend {

/// A change of the set point and how the TEC temperature followed it.
struct SettlingStep
{
    std::size_t row = 0; ///< the first row with the new set point
    double from = 0;     ///< the set point before and after
    double to = 0;
    std::size_t end = 0;  ///< where the step's stretch ends: the next change, or the range's end
    bool settled = false; ///< the temperature stays within the band from settledRow to end
    std::size_t settledRow = 0;
    double settlingS = 0; ///< from the change to settledRow
    double overshoot = 0; ///< furthest beyond the new set point, in the step's direction; 0 when never
    double spread = 0;    ///< the standard deviation once settled; NaN below two rows
};

/// Every change of the set point column in rows [first, last) (the first row's own value is
/// no change), each with the temperature column's settling: from the change until the
/// temperature stays within band of the new set point up to the next change or the end.
/// Costs O(log n) a step, whatever the rows between.
std::vector<SettlingStep> settlingSteps(const RecordingData& data, const RangeStats& stats, int temperatureColumn,
                                        int setPointColumn, std::size_t first, std::size_t last, double band);

} // namespace Trend
