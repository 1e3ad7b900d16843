/*
 * Builds a RangeReport from a recording's data and its RangeStats, and renders it as an aligned
 * table, tab-separated text or JSON. rangeReport sums rows and breaks over the row spans the stats
 * give for a time range, merges each present column's moments over those spans, and gathers the
 * set point steps of each span. A column's digits come from two sources: the text of the file's
 * first 64 KiB, through headDigits and digitsIn, and a sample of its float values through
 * decimalsOf. The larger count wins. Those digits drive asWritten, which snaps a float back to its
 * decimal, and shown, which prints one digit more. Times go out through isoTime and come in
 * through parseRangeTime, both on the recording's own UTC offset.
 */
#include "trend/stats_report.h"

#include "recording/recording_format.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace {

// The cap on digits after the point, both from the text and from the floats.
constexpr int kMostDecimals = 6;
constexpr std::size_t kDecimalsSample = 512;
// 64 KiB: the head read for the written digits.
constexpr qint64 kHeadBytes = 64 * 1024;

int decimalsOfValue(double value)
{
    // A float holds about seven digits: what is left over beyond them is its rounding.
    double scaled = value;
    for (int d = 0; d < kMostDecimals; ++d, scaled *= 10) {
        if (std::fabs(scaled - std::round(scaled)) <= std::max(1e-9, std::fabs(scaled) * 4e-7))
            return d;
    }
    return kMostDecimals;
}

/// A float as the decimal number it was read from, where the digits are known.
double asWritten(float value, int decimals)
{
    // Snaps to the nearest multiple of 10^-decimals when the float is that close. For 25.1f with 1
    // decimal this gives 251.0000038, within 251·2e-7, so it returns the double 25.1. A value with
    // more digits than given comes back unchanged.
    const double scale = std::pow(10.0, decimals);
    const double digits = std::nearbyint(double(value) * scale);
    return std::fabs(double(value) * scale - digits) <= std::fabs(digits) * 2e-7 + 1e-9 ? digits / scale : value;
}

/// The value to the column's digits and one more; "-" when there is none.
QString shown(double value, int decimals)
{
    // No value, such as the mean of a column without numbers, prints as "-".
    if (std::isnan(value))
        return QStringLiteral("-");
    // e.g. a mean of 25.123 in a column of 2 digits prints "25.123"; -0.00004 prints "-0.000",
    // which loses its sign below.
    const QString text = QString::number(value, 'f', decimals + 1);
    // A rounding below the last digit has no sign.
    return text.startsWith(QLatin1Char('-')) && QString::number(-value, 'f', decimals + 1) == text.mid(1)
                   && text.mid(1).count(QLatin1Char('0')) == text.size() - 2
               ? text.mid(1)
               : text;
}

// JSON has no NaN, so a missing number becomes null.
QJsonValue number(double value)
{
    return std::isnan(value) ? QJsonValue(QJsonValue::Null) : QJsonValue(value);
}

int tableWidth(const QStringList& cells)
{
    int width = 0;
    for (const QString& cell : cells)
        width = std::max(width, int(cell.size()));
    return width;
}

} // namespace

std::vector<QStringList> Trend::reportCells(const RangeReport& report)
{
    std::vector<QStringList> rows;
    rows.push_back({QStringLiteral("column"), QStringLiteral("values"), QStringLiteral("gaps"), QStringLiteral("mean"),
                    QStringLiteral("lowest"), QStringLiteral("highest"), QStringLiteral("peak_to_peak"),
                    QStringLiteral("std_dev"), QStringLiteral("drift_per_h")});
    for (const ColumnReport& column : report.columns) {
        const RangeStats::Moments& m = column.m;
        // With no values, the mean and the extremes are printed as "-"; sigma() and driftPerHour()
        // go to shown() as they come.
        const bool any = m.n > 0;
        const double nan = std::nan("");
        rows.push_back(
            {column.name, QString::number(qint64(m.n)), QString::number(column.gaps),
             shown(any ? m.meanX : nan, column.decimals),
             shown(any ? asWritten(m.low, column.decimals) : nan, column.decimals),
             shown(any ? asWritten(m.high, column.decimals) : nan, column.decimals),
             shown(any ? asWritten(m.high, column.decimals) - asWritten(m.low, column.decimals) : nan, column.decimals),
             shown(m.sigma(), column.decimals), shown(m.driftPerHour(), column.decimals)});
    }
    return rows;
}

namespace {

QString lengthText(const Trend::RangeReport& report)
{
    // Seconds to the millisecond: rows at 1000 ms and 61500 ms give "60.500"; an empty range gives
    // "0.000".
    return QString::number(report.empty ? 0.0 : double(report.lastMs - report.firstMs) / 1000.0, 'f', 3);
}

} // namespace

QString Trend::stepText(const RangeReport& report, std::size_t index)
{
    // steps, stepMs, settledMs, endMs and endsAtChange are parallel: index picks the same step in
    // each.
    const Trend::SettlingStep& step = report.steps[index];
    const int d = report.temperatureDecimals;
    const QString at = Trend::isoTime(report.stepMs[index], report.offsetSeconds);
    // Set points get the temperature's digits exactly; overshoot and spread get one more through
    // shown().
    QString text = QStringLiteral("%1: set point %2 to %3: ")
                       .arg(at, QString::number(step.from, 'f', d), QString::number(step.to, 'f', d));
    if (!step.settled)
        return text
               + QStringLiteral("not settled by %1 (%2), overshoot %3")
                     .arg(Trend::isoTime(report.endMs[index], report.offsetSeconds),
                          report.endsAtChange[index] ? QStringLiteral("the next change")
                                                     : QStringLiteral("the end of the range"),
                          shown(step.overshoot, d));
    return text
           + QStringLiteral("settled after %1 s at %2, overshoot %3, spread %4")
                 .arg(QString::number(step.settlingS, 'f', 3),
                      Trend::isoTime(report.settledMs[index], report.offsetSeconds), shown(step.overshoot, d),
                      shown(step.spread, d));
}

int Trend::decimalsOf(const std::vector<float>& values, std::size_t first, std::size_t last)
{
    int decimals = 0;
    last = std::min(last, values.size());
    // Samples every step-th row, with step = span/512 rounded down but at least 1. 10000 rows give
    // a step of 19 and 527 samples. A first past last gives a span of 0, so no row is read and the
    // result is 0. NaN values are skipped.
    const std::size_t step = std::max<std::size_t>(1, (last - std::min(first, last)) / kDecimalsSample);
    for (std::size_t row = first; row < last; row += step) {
        if (!std::isnan(values[row]))
            decimals = std::max(decimals, decimalsOfValue(values[row]));
    }
    return decimals;
}

std::vector<Trend::RowDigits> Trend::headDigits(const QByteArray& head)
{
    const QStringList names = RecordingParser::readingColumns();
    std::vector<RowDigits> rows;
    std::vector<int> columnOfField;
    const QList<QByteArray> lines = head.split('\n');
    // The last line may be cut where the head ends.
    for (int index = 0; index + 1 < lines.size(); ++index) {
        const QByteArray line = lines.at(index).trimmed();
        // Blank lines, "#" comments and quoted lines are left out; a quoted field could hold a
        // comma.
        if (line.isEmpty() || line.startsWith('#') || line.contains('"'))
            continue;
        const QList<QByteArray> fields = line.split(',');
        // A header row maps each field to its reading column, or -1 for a name not among them. A
        // later header replaces the mapping; rows before any header keep all digits at -1.
        if (line.startsWith("time,") || line.endsWith("time")) {
            columnOfField.clear();
            for (const QByteArray& field : fields)
                columnOfField.push_back(int(names.indexOf(QString::fromUtf8(field))));
            continue;
        }
        RowDigits row;
        // A row whose first field is no time is left out altogether.
        if (!parseRowTime(fields.at(0).constData(), fields.at(0).constData() + fields.at(0).size(), &row.ms))
            continue;
        row.digits.assign(std::size_t(names.size()), -1);
        for (int field = 0; field < fields.size() && field < int(columnOfField.size()); ++field) {
            const int column = columnOfField[std::size_t(field)];
            const QByteArray& text = fields.at(field);
            bool number = false;
            text.toDouble(&number);
            if (column < 0 || !number)
                continue;
            const int point = text.indexOf('.');
            // Characters after the point, capped at 6: "25.00" gives 2 and "25" gives 0.
            row.digits[std::size_t(column)] = std::min(point < 0 ? 0 : int(text.size()) - point - 1, kMostDecimals);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<int> Trend::digitsIn(const std::vector<RowDigits>& rows, qint64 fromMs, qint64 toMs)
{
    // Starts at -1 so that a column no row in the range writes as a number stays -1; each row's
    // digits are as long as the reading columns.
    std::vector<int> decimals(std::size_t(RecordingParser::readingColumns().size()), -1);
    for (const RowDigits& row : rows) {
        // Both ends are inclusive.
        if (row.ms < fromMs || row.ms > toMs)
            continue;
        for (std::size_t column = 0; column < decimals.size(); ++column)
            decimals[column] = std::max(decimals[column], row.digits[column]);
    }
    return decimals;
}

std::vector<int> Trend::textDecimals(const QByteArray& head, qint64 fromMs, qint64 toMs)
{
    return digitsIn(headDigits(head), fromMs, toMs);
}

QByteArray Trend::fileHead(const QString& path)
{
    QFile file(path);
    // Empty when the file cannot be opened, which leaves every column at -1 in textDecimals().
    return file.open(QIODevice::ReadOnly) ? file.read(kHeadBytes) : QByteArray();
}

int Trend::recordingOffsetSeconds(const QStringList& comments)
{
    // The last recording's start: vorl record writes its local time with the offset.
    for (auto it = comments.crbegin(); it != comments.crend(); ++it) {
        if (!it->startsWith(QLatin1String("started: ")))
            continue;
        // mid(9) skips "started: ". A time without an offset, or in UTC, counts as 0; an
        // unreadable one lets an earlier comment decide.
        const QDateTime started = QDateTime::fromString(it->mid(9).trimmed(), Qt::ISODateWithMs);
        if (started.isValid())
            return started.timeSpec() == Qt::OffsetFromUTC ? started.offsetFromUtc() : 0;
    }
    return 0;
}

QString Trend::isoTime(qint64 ms, int offsetSeconds)
{
    return Recording::timestamp(QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, offsetSeconds));
}

bool Trend::parseRangeTime(const QString& text, qint64 firstMs, qint64 lastMs, int offsetSeconds, qint64* ms)
{
    bool isNumber = false;
    const double seconds = text.toDouble(&isNumber);
    // A number is seconds: "90" is firstMs + 90000, and "-30" is lastMs − 30000. A non-finite
    // number is not taken as seconds.
    if (isNumber && std::isfinite(seconds)) {
        const bool fromEnd = text.trimmed().startsWith(QLatin1Char('-'));
        *ms = (fromEnd ? lastMs : firstMs) + qint64(std::llround(seconds * 1000.0));
        return true;
    }
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        return false;
    // A time written without an offset keeps its clock reading on the recording's offset:
    // "10:00:00" with an offset of 3600 s is 09:00 UTC. An explicit offset or Z is kept.
    if (time.timeSpec() == Qt::LocalTime) {
        time.setTimeSpec(Qt::OffsetFromUTC);
        time.setOffsetFromUtc(offsetSeconds);
    }
    *ms = time.toMSecsSinceEpoch();
    return true;
}

Trend::RangeReport Trend::rangeReport(const RecordingData& data, const RangeStats& stats,
                                      const std::vector<bool>& present, const std::vector<int>& decimals, qint64 fromMs,
                                      qint64 toMs, double band)
{
    RangeReport report;
    report.fromMs = fromMs;
    report.toMs = toMs;
    report.band = band;
    // Each span is a half-open pair of row indices; firstMs and lastMs come from the first span's
    // start and the last span's final row.
    const auto spans = stats.rowSpans(fromMs, toMs);
    const QStringList names = RecordingParser::readingColumns();
    for (const auto& span : spans) {
        report.rows += qint64(span.second - span.first);
        report.breaks += qint64(stats.breaksWithin(span.first, span.second));
    }
    report.empty = spans.empty();
    if (!report.empty) {
        report.firstMs = data.timeMs[spans.front().first];
        report.lastMs = data.timeMs[spans.back().second - 1];
    }
    for (int column = 0; column < names.size(); ++column) {
        if (std::size_t(column) >= present.size() || !present[std::size_t(column)])
            continue;
        ColumnReport c;
        c.name = names.at(column);
        c.column = column;
        // Starts from the text's digits (a -1 counts as 0) and then takes the larger of that and
        // the digits the floats of each span show.
        c.decimals = std::size_t(column) < decimals.size() ? std::max(0, decimals[std::size_t(column)]) : 0;
        for (const auto& span : spans) {
            if (std::size_t(column) < data.values.size())
                c.decimals
                    = std::max(c.decimals, decimalsOf(data.values[std::size_t(column)], span.first, span.second));
        }
        for (const auto& span : spans)
            c.m.add(stats.moments(column, span.first, span.second));
        c.gaps = report.rows - qint64(c.m.n);
        report.columns.push_back(c);
    }
    const int temperature = int(names.indexOf(QStringLiteral("tec_temperature")));
    const int setPoint = int(names.indexOf(QStringLiteral("set_point")));
    for (const ColumnReport& column : report.columns) {
        // Keeps the default of 2 digits when the recording has no TEC temperature column.
        if (column.column == temperature)
            report.temperatureDecimals = column.decimals;
    }
    for (const auto& span : spans) {
        for (const SettlingStep& step :
             settlingSteps(data, stats, temperature, setPoint, span.first, span.second, band)) {
            report.steps.push_back(step);
            report.stepMs.push_back(data.timeMs[step.row]);
            report.settledMs.push_back(step.settled ? data.timeMs[step.settledRow] : 0);
            // A stretch ends at a change when the step's end lies inside the span; otherwise endMs
            // is the span's last row. settledMs is 0 for a step that did not settle.
            report.endsAtChange.push_back(step.end < span.second);
            report.endMs.push_back(data.timeMs[step.end < span.second ? step.end : span.second - 1]);
        }
    }
    return report;
}

QString Trend::reportText(const RangeReport& report)
{
    QString text = QStringLiteral("%1: ").arg(report.file);
    // An empty range names the bounds asked for, since there are no rows to name.
    if (report.empty)
        text += QStringLiteral("no rows from %1 to %2\n")
                    .arg(isoTime(report.fromMs, report.offsetSeconds), isoTime(report.toMs, report.offsetSeconds));
    else
        text += QStringLiteral("%1 to %2, %3 s, %4 rows, %5 breaks\n")
                    .arg(isoTime(report.firstMs, report.offsetSeconds), isoTime(report.lastMs, report.offsetSeconds),
                         lengthText(report))
                    .arg(report.rows)
                    .arg(report.breaks);
    const std::vector<QStringList> rows = reportCells(report);
    std::vector<int> widths;
    // Each width is the widest cell of that column, header included.
    for (int cell = 0; cell < rows.front().size(); ++cell) {
        QStringList column;
        for (const QStringList& row : rows)
            column.append(row.at(cell));
        widths.push_back(tableWidth(column));
    }
    for (const QStringList& row : rows) {
        QString line;
        for (int cell = 0; cell < row.size(); ++cell)
            line += cell == 0 ? row.at(cell).leftJustified(widths[0] + 2)
                              : row.at(cell).rightJustified(widths[std::size_t(cell)] + (cell > 1 ? 2 : 0));
        text += line + QLatin1Char('\n');
    }
    text += QStringLiteral("set point steps (TEC temperature within %1 of the set point): %2\n")
                .arg(QString::number(report.band, 'g', 6))
                .arg(report.steps.size());
    for (std::size_t index = 0; index < report.steps.size(); ++index)
        text += QStringLiteral("  ") + stepText(report, index) + QLatin1Char('\n');
    return text;
}

QString Trend::reportTabs(const RangeReport& report)
{
    QString text;
    // Key and tab lines, then the table's rows tab-joined, then one "step" line per step, all
    // without alignment.
    text += QStringLiteral("file\t%1\n").arg(report.file);
    text += QStringLiteral("from\t%1\n")
                .arg(report.empty ? isoTime(report.fromMs, report.offsetSeconds)
                                  : isoTime(report.firstMs, report.offsetSeconds));
    text += QStringLiteral("to\t%1\n")
                .arg(report.empty ? isoTime(report.toMs, report.offsetSeconds)
                                  : isoTime(report.lastMs, report.offsetSeconds));
    text += QStringLiteral("length_s\t%1\nrows\t%2\nbreaks\t%3\n")
                .arg(lengthText(report))
                .arg(report.rows)
                .arg(report.breaks);
    for (const QStringList& row : reportCells(report))
        text += row.join(QLatin1Char('\t')) + QLatin1Char('\n');
    for (std::size_t index = 0; index < report.steps.size(); ++index)
        text += QStringLiteral("step\t") + stepText(report, index) + QLatin1Char('\n');
    return text;
}

QString Trend::reportJson(const std::vector<RangeReport>& reports)
{
    QJsonArray files;
    for (const RangeReport& report : reports) {
        QJsonObject file;
        file.insert(QStringLiteral("file"), report.file);
        file.insert(QStringLiteral("from"),
                    isoTime(report.empty ? report.fromMs : report.firstMs, report.offsetSeconds));
        file.insert(QStringLiteral("to"), isoTime(report.empty ? report.toMs : report.lastMs, report.offsetSeconds));
        // Numbers are written in full here, without the table's rounding; rows, breaks and gaps go
        // in as doubles.
        file.insert(QStringLiteral("length_s"), report.empty ? 0.0 : double(report.lastMs - report.firstMs) / 1000.0);
        file.insert(QStringLiteral("rows"), double(report.rows));
        file.insert(QStringLiteral("breaks"), double(report.breaks));
        QJsonArray columns;
        for (const ColumnReport& column : report.columns) {
            const RangeStats::Moments& m = column.m;
            const bool any = m.n > 0;
            QJsonObject c;
            c.insert(QStringLiteral("column"), column.name);
            c.insert(QStringLiteral("decimals"), column.decimals);
            c.insert(QStringLiteral("values"), m.n);
            c.insert(QStringLiteral("gaps"), double(column.gaps));
            c.insert(QStringLiteral("mean"), any ? QJsonValue(m.meanX) : QJsonValue(QJsonValue::Null));
            // The extremes are still snapped to the written digits, and null when the column has
            // no values.
            const double low = asWritten(m.low, column.decimals), high = asWritten(m.high, column.decimals);
            c.insert(QStringLiteral("lowest"), any ? QJsonValue(low) : QJsonValue(QJsonValue::Null));
            c.insert(QStringLiteral("highest"), any ? QJsonValue(high) : QJsonValue(QJsonValue::Null));
            c.insert(QStringLiteral("peak_to_peak"), any ? QJsonValue(high - low) : QJsonValue(QJsonValue::Null));
            c.insert(QStringLiteral("std_dev"), number(m.sigma()));
            c.insert(QStringLiteral("drift_per_h"), number(m.driftPerHour()));
            columns.append(c);
        }
        file.insert(QStringLiteral("columns"), columns);
        file.insert(QStringLiteral("band"), report.band);
        QJsonArray steps;
        for (std::size_t index = 0; index < report.steps.size(); ++index) {
            const SettlingStep& step = report.steps[index];
            QJsonObject s;
            s.insert(QStringLiteral("at"), isoTime(report.stepMs[index], report.offsetSeconds));
            s.insert(QStringLiteral("from"), step.from);
            s.insert(QStringLiteral("to"), step.to);
            s.insert(QStringLiteral("settled"), step.settled);
            // settling_s and settled_at are null for a step that did not settle; until is always
            // given.
            s.insert(QStringLiteral("settling_s"),
                     step.settled ? QJsonValue(step.settlingS) : QJsonValue(QJsonValue::Null));
            s.insert(QStringLiteral("settled_at"),
                     step.settled ? QJsonValue(isoTime(report.settledMs[index], report.offsetSeconds))
                                  : QJsonValue(QJsonValue::Null));
            s.insert(QStringLiteral("until"), isoTime(report.endMs[index], report.offsetSeconds));
            s.insert(QStringLiteral("overshoot"), step.overshoot);
            s.insert(QStringLiteral("spread"), number(step.spread));
            steps.append(s);
        }
        file.insert(QStringLiteral("steps"), steps);
        files.append(file);
    }
    QJsonObject root;
    root.insert(QStringLiteral("files"), files);
    return QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Indented));
}
