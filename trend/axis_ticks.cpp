/*
 * Picks round marks and labels for a trend chart's value and time axes, and formats single
 * readings and times. Time work runs on a local clock: the offset is added to UTC milliseconds,
 * readingOf splits that count into a date and a time of day by plain arithmetic, and each mark is
 * stored back in UTC. timeTicks tries fixed steps from one millisecond to two weeks, then months,
 * then years, and takes the first that gives fewer than maxTicks marks. valueTicks uses 1, 2 or 5
 * times a power of ten.
 */
#include "trend/axis_ticks.h"

#include <QDate>

#include <algorithm>
#include <cmath>

namespace Trend {

namespace {

constexpr qint64 kSecond = 1000;
constexpr qint64 kMinute = 60 * kSecond;
constexpr qint64 kHour = 60 * kMinute;
constexpr qint64 kDay = 24 * kHour;

// Rounds the quotient toward minus infinity, where / truncates toward zero: floorDiv(-1, 1000) is
// -1, not 0.
qint64 floorDiv(qint64 a, qint64 b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// The clock's reading of a time, worked out by hand: no time zone lookup for each label.
struct Reading
{
    QDate date;
    qint64 msOfDay = 0;
};

// The floor keeps msOfDay in [0, kDay) before 1970 too: -1 ms gives 1969-12-31 and 86399999.
Reading readingOf(qint64 localMs)
{
    const qint64 day = floorDiv(localMs, kDay);
    return {QDate(1970, 1, 1).addDays(day), localMs - day * kDay};
}

qint64 localMsOf(const QDate& date)
{
    return QDate(1970, 1, 1).daysTo(date) * kDay;
}

QString twoDigits(qint64 n)
{
    return QString::number(n).rightJustified(2, QLatin1Char('0'));
}

// Hours and minutes always; seconds only for steps under a minute, milliseconds only under a
// second. So 90000 ms of day with a 500 ms step reads 00:01:30.000.
QString clockText(qint64 msOfDay, qint64 step)
{
    QString text = twoDigits(msOfDay / kHour) + QLatin1Char(':') + twoDigits(msOfDay / kMinute % 60);
    if (step < kMinute)
        text += QLatin1Char(':') + twoDigits(msOfDay / kSecond % 60);
    if (step < kSecond)
        text += QLatin1Char('.') + QString::number(msOfDay % kSecond).rightJustified(3, QLatin1Char('0'));
    return text;
}

QString dateText(const QDate& date)
{
    return date.toString(QStringLiteral("yyyy-MM-dd"));
}

} // namespace

std::vector<ValueTick> valueTicks(double low, double high, int maxTicks)
{
    std::vector<ValueTick> ticks;
    if (!std::isfinite(low) || !std::isfinite(high) || high < low)
        return ticks;
    maxTicks = std::max(2, maxTicks);
    // Halved before the difference: the span of two values near a double's limits is not one.
    const double halfSpan = high / 2 - low / 2;
    // Zero when low equals high, which gives one mark at that value.
    if (halfSpan <= 0) {
        ticks.push_back({low, valueText(low)});
        return ticks;
    }
    // Worked example: 0 to 97 with maxTicks 5 gives rough 19.4 and magnitude 10. A step of 10 is
    // too small, so the step is 20 and the marks are 0, 20, 40, 60 and 80.
    const double rough = halfSpan * 2 / maxTicks;
    const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    double step = magnitude * 10;
    for (const double factor : {1.0, 2.0, 5.0}) {
        if (magnitude * factor >= rough) {
            step = magnitude * factor;
            break;
        }
    }
    if (!std::isfinite(step) || step <= 0)
        return ticks;
    const double first = std::ceil(low / step);
    const double last = std::floor(high / step);
    // Enough significant digits for the step at the largest label, and no more.
    const double largest = std::max(std::abs(first * step), std::abs(last * step));
    // Digits from the step's decade up to the largest label's: 1234.5 with step 0.5 gives 3 - (-1)
    // + 1 = 5 significant digits.
    const int digits = largest > 0 ? int(std::floor(std::log10(largest)) - std::floor(std::log10(step))) + 1 : 1;
    const int precision = std::max(1, std::min(15, digits));
    // Plain decimals where they stay short; powers of ten for the huge and the tiny.
    const bool plain = largest < 1e6 && step >= 1e-4;
    // Decimals reach the step's first digit: 0.05 needs 2, and a step of 1 or more needs none. The
    // 1e-9 absorbs a log10 that lands just below a whole number.
    const int decimals = std::max(0, int(-std::floor(std::log10(step) + 1e-9)));
    // k counts steps from the first mark, and no more than 4 * maxTicks marks are made.
    for (double k = first; k <= last && ticks.size() < std::size_t(4 * maxTicks); k += 1) {
        double value = k * step;
        if (std::abs(value) < step * 1e-9)
            value = 0; // no "-0" and no 1e-17 for zero
        QString label = plain ? QString::number(value, 'f', decimals) : QString::number(value, 'g', precision);
        ticks.push_back({value, label});
    }
    return ticks;
}

std::vector<TimeTick> timeTicks(qint64 fromMs, qint64 toMs, int offsetSeconds, int maxTicks)
{
    std::vector<TimeTick> ticks;
    if (toMs <= fromMs)
        return ticks;
    maxTicks = std::max(2, maxTicks);
    const qint64 offsetMs = qint64(offsetSeconds) * kSecond;
    const qint64 from = fromMs + offsetMs;
    const qint64 to = toMs + offsetMs;
    const qint64 span = to - from;
    static const qint64 fixedSteps[] = {1,
                                        2,
                                        5,
                                        10,
                                        20,
                                        50,
                                        100,
                                        200,
                                        500,
                                        kSecond,
                                        2 * kSecond,
                                        5 * kSecond,
                                        10 * kSecond,
                                        15 * kSecond,
                                        30 * kSecond,
                                        kMinute,
                                        2 * kMinute,
                                        5 * kMinute,
                                        10 * kMinute,
                                        15 * kMinute,
                                        30 * kMinute,
                                        kHour,
                                        2 * kHour,
                                        3 * kHour,
                                        6 * kHour,
                                        12 * kHour,
                                        kDay,
                                        2 * kDay,
                                        7 * kDay,
                                        14 * kDay};
    qint64 step = 0;
    for (const qint64 candidate : fixedSteps) {
        // The first step that leaves fewer than maxTicks marks wins. With maxTicks 6 and a
        // one-hour span, 10 minutes gives 6, so 15 minutes is taken. Past 14 days times maxTicks
        // no step fits, and step stays 0 for the calendar steps below.
        if (span / candidate < maxTicks) {
            step = candidate;
            break;
        }
    }
    QString previousContext;
    // Marks go back to UTC here. The context is kept only where it differs from the mark before,
    // so the first mark carries it and later marks only where the date or year turns.
    auto add = [&](qint64 local, const QString& label, const QString& context) {
        ticks.push_back({local - offsetMs, label, context == previousContext ? QString() : context});
        previousContext = context;
    };
    if (step > 0) {
        // Weeks start on a Monday; 1970-01-01 was a Thursday.
        const qint64 shift = step >= 7 * kDay ? 4 * kDay : 0;
        // This starts at the first multiple of step, moved by shift, at or after from: from 1500
        // with step 1000 starts at 2000, and from 1000 starts at 1000 itself.
        for (qint64 local = (floorDiv(from - shift - 1, step) + 1) * step + shift; local <= to; local += step) {
            const Reading reading = readingOf(local);
            if (step < kDay)
                add(local, clockText(reading.msOfDay, step), dateText(reading.date));
            else
                add(local, reading.date.toString(QStringLiteral("MM-dd")), QString::number(reading.date.year()));
        }
        return ticks;
    }
    // Months, then years: calendar steps.
    const QDate firstDate = readingOf(from).date;
    const double days = double(span) / kDay;
    for (const int months : {1, 2, 3, 6}) {
        if (days / (30.44 * months) < maxTicks) {
            // From the step's month at or before the first day; those before the view are left out.
            int index = (firstDate.year() * 12 + firstDate.month() - 1) / months * months;
            for (;; index += months) {
                // index counts months from year 0, so the marks fall on multiples of months within
                // each year. With months 3 and a first day in May 2024, index lands on April 2024,
                // which lies before the view and is skipped.
                const QDate date(index / 12, index % 12 + 1, 1);
                const qint64 local = localMsOf(date);
                if (local > to)
                    break;
                if (local >= from)
                    add(local, date.toString(QStringLiteral("yyyy-MM")), QString());
            }
            return ticks;
        }
    }
    int years = 10000;
    for (const int round : {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000}) {
        if (days / (365.25 * round) < maxTicks) {
            years = round;
            break;
        }
    }
    // Starts at the multiple of years at or below the first year; the loop ends past the view or
    // at the first date QDate does not accept as valid.
    for (int year = (firstDate.year() / years) * years;; year += years) {
        const QDate date(year, 1, 1);
        if (!date.isValid())
            break;
        const qint64 local = localMsOf(date);
        if (local > to)
            break;
        if (local >= from)
            add(local, QString::number(year), QString());
    }
    return ticks;
}

QString offsetName(int offsetSeconds)
{
    if (offsetSeconds == 0)
        return QStringLiteral("UTC");
    // Seconds below a whole minute are dropped: -19800 gives 330 minutes and "UTC-05:30".
    const int minutes = std::abs(offsetSeconds) / 60;
    return QStringLiteral("UTC%1%2:%3")
        .arg(offsetSeconds < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(twoDigits(minutes / 60), twoDigits(minutes % 60));
}

QString timeText(qint64 ms, int offsetSeconds)
{
    const Reading reading = readingOf(ms + qint64(offsetSeconds) * kSecond);
    return dateText(reading.date) + QLatin1Char(' ') + clockText(reading.msOfDay, 1) + QLatin1Char(' ')
           + offsetName(offsetSeconds);
}

QString valueText(double value)
{
    return QString::number(value, 'g', 6);
}

} // namespace Trend
