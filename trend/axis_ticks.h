#pragma once

#include <QString>
#include <QtGlobal>

#include <vector>

namespace Trend {

/// A mark on a value axis.
struct ValueTick
{
    double value = 0;
    QString label;
};

/// A mark on the time axis: its time of day (or date), and below it the date (or year) where
/// it is the first mark or that changed since the mark before; empty otherwise.
struct TimeTick
{
    qint64 ms = 0;
    QString label;
    QString context;
};

/// Round steps over [low, high], at most about maxTicks of them. Labels are as short as the
/// step allows: a value of 1e38 beside 25 is "1e+38", never forty digits.
std::vector<ValueTick> valueTicks(double low, double high, int maxTicks);

/// Marks on whole seconds, minutes, hours, days, months or years of the recording's own clock
/// (offsetSeconds east of UTC) over [fromMs, toMs], at most about maxTicks. Each label is
/// precise enough for the step, so no two marks read the same.
std::vector<TimeTick> timeTicks(qint64 fromMs, qint64 toMs, int offsetSeconds, int maxTicks);

/// "UTC+01:00", "UTC-05:30", "UTC".
QString offsetName(int offsetSeconds);

/// "2026-12-16 10:00:05.250 UTC+01:00": a time as the recording's clock showed it.
QString timeText(qint64 ms, int offsetSeconds);

/// A reading as short as it can be told exactly enough: "24.1", "0.000123", "3.40282e+38".
QString valueText(double value);

} // namespace Trend
