#include "trend/recording_parser.h"

#include "protocol/reply_cleaning.h"
#include "recording/csv.h"
#include "recording/recording_format.h"

#include <QDateTime>
#include <QSet>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr int kTimeField = -1;
constexpr int kIgnoredField = -2;
// The identity and the link's ups and downs are told in the first few; a file of nothing but
// "#" lines must not fill the memory.
constexpr int kCommentsKept = 1000;

const float kGap = std::numeric_limits<float>::quiet_NaN();

QStringList readingNames()
{
    QStringList names;
    for (const Query& query : Recording::rowQueries())
        names.append(QLatin1String(query.name));
    return names;
}

int days(int y, int m, int d)
{
    // Days since 1970-01-01 in the proleptic Gregorian calendar.
    y -= m <= 2 ? 1 : 0;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

/// "2026-12-16T23:40:00.125+01:00" (or with Z, or without the fraction) as ms since the epoch,
/// without QDateTime's cost per row. False for anything else, which QDateTime then tries.
bool parseIsoTime(const char* p, const char* end, qint64* ms)
{
    auto number = [&](int width, int* out) {
        if (end - p < width)
            return false;
        int value = 0;
        for (int i = 0; i < width; ++i) {
            if (p[i] < '0' || p[i] > '9')
                return false;
            value = value * 10 + (p[i] - '0');
        }
        p += width;
        *out = value;
        return true;
    };
    auto literal = [&](char c) {
        if (p == end || *p != c)
            return false;
        ++p;
        return true;
    };
    int year, month, day, hour, minute, second;
    if (!number(4, &year) || !literal('-') || !number(2, &month) || !literal('-') || !number(2, &day) || !literal('T')
        || !number(2, &hour) || !literal(':') || !number(2, &minute) || !literal(':') || !number(2, &second))
        return false;
    static const int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > monthDays[month - 1] || hour > 23 || minute > 59 || second > 59)
        return false;
    if (month == 2 && day == 29 && !QDate::isLeapYear(year))
        return false;
    int fraction = 0;
    if (literal('.')) {
        int digits = 0;
        for (; p != end && *p >= '0' && *p <= '9'; ++p, ++digits) {
            if (digits < 3)
                fraction = fraction * 10 + (*p - '0');
        }
        if (digits == 0)
            return false;
        for (; digits < 3; ++digits)
            fraction *= 10;
    }
    int offsetMinutes = 0;
    if (literal('Z')) {
    } else if (p != end && (*p == '+' || *p == '-')) {
        const int sign = *p++ == '-' ? -1 : 1;
        int hours, minutes;
        if (!number(2, &hours) || !literal(':') || !number(2, &minutes) || hours > 23 || minutes > 59)
            return false;
        offsetMinutes = sign * (hours * 60 + minutes);
    } else {
        return false; // local time without an offset: QDateTime knows the zone's rules
    }
    if (p != end)
        return false;
    *ms = ((qint64(days(year, month, day)) * 24 + hour) * 60 + minute - offsetMinutes) * 60000 + qint64(second) * 1000
          + fraction;
    return true;
}

/// A plain decimal such as "-24.10": the common case, without from_chars' generality. The
/// digits as one integer over a power of ten, both exact, give the same double.
bool parseDecimal(const char* p, const char* end, double* value)
{
    static const double powers[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const bool negative = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+'))
        ++p;
    qint64 digits = 0;
    int count = 0;
    int decimals = -1;
    for (; p < end; ++p) {
        if (*p >= '0' && *p <= '9') {
            if (++count > 15)
                return false;
            digits = digits * 10 + (*p - '0');
            if (decimals >= 0)
                ++decimals;
        } else if (*p == '.' && decimals < 0) {
            decimals = 0;
        } else {
            return false;
        }
    }
    if (count == 0)
        return false;
    const double magnitude = double(digits) / powers[decimals < 0 ? 0 : decimals];
    *value = negative ? -magnitude : magnitude;
    return true;
}

bool parseTime(const char* begin, const char* end, qint64* ms)
{
    if (parseIsoTime(begin, end, ms))
        return true;
    const QDateTime time = QDateTime::fromString(QString::fromUtf8(begin, int(end - begin)), Qt::ISODateWithMs);
    if (!time.isValid())
        return false;
    *ms = time.toMSecsSinceEpoch();
    return true;
}

bool isText(const char* begin, const char* end)
{
    // Bytes that are not UTF-8 decode to U+FFFD; one written as such (EF BF BD) is text.
    const QByteArray bytes = QByteArray::fromRawData(begin, int(end - begin));
    if (bytes.contains('\0'))
        return false;
    return !QString::fromUtf8(bytes).contains(QChar(QChar::ReplacementCharacter)) || bytes.contains("\xEF\xBF\xBD");
}

QString shown(const char* begin, const char* end)
{
    return Protocol::displayText(QString::fromUtf8(begin, int(end - begin)).left(40));
}

} // namespace

RecordingParser::RecordingParser() : present_(std::size_t(readingNames().size()), false)
{
    data_.values.resize(present_.size());
}

QStringList RecordingParser::readingColumns()
{
    return readingNames();
}

void RecordingParser::reserve(qint64 moreRows)
{
    const std::size_t wanted = data_.rows() + std::size_t(std::max<qint64>(moreRows, 0));
    data_.timeMs.reserve(wanted);
    for (auto& column : data_.values)
        column.reserve(wanted);
}

bool RecordingParser::feed(const char* bytes, qint64 size)
{
    if (failed())
        return false;
    const char* p = bytes;
    const char* const end = bytes + size;
    if (!pending_.isEmpty()) {
        const char* newline = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
        const qint64 more = (newline ? newline : end) - p;
        if (pending_.size() + more > kLineLimit) {
            pending_ = QByteArray();
            return fail(line_ + 1, QStringLiteral("not a recording: a line longer than %1 MiB").arg(kLineLimit >> 20));
        }
        if (pending_.capacity() < pending_.size() + more)
            pending_.reserve(
                int(std::min<qint64>(kLineLimit, std::max<qint64>(pending_.size() + more, 2LL * pending_.size()))));
        pending_.append(p, int(more));
        if (!newline)
            return true;
        ++line_;
        const QByteArray line = pending_;
        pending_.clear();
        readLine(line.constData(), line.constData() + line.size());
        if (failed())
            return false;
        p = newline + 1;
    }
    for (;;) {
        const char* newline = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
        if (!newline)
            break;
        if (newline - p > kLineLimit)
            return fail(line_ + 1, QStringLiteral("not a recording: a line longer than %1 MiB").arg(kLineLimit >> 20));
        ++line_;
        readLine(p, newline);
        if (failed())
            return false;
        p = newline + 1;
    }
    if (end - p > kLineLimit)
        return fail(line_ + 1, QStringLiteral("not a recording: a line longer than %1 MiB").arg(kLineLimit >> 20));
    pending_ = QByteArray(p, int(end - p));
    return true;
}

bool RecordingParser::finish()
{
    if (failed())
        return false;
    if (!pending_.isEmpty())
        return fail(line_ + 1, QStringLiteral("the last line is incomplete: the file ends in the middle of a row"));
    if (!hasHeader()) {
        return fail(line_ == 0 ? 1 : line_, line_ == 0 ? QStringLiteral("not a recording: the file is empty")
                                                       : QStringLiteral("not a recording: there is no header row (%1)")
                                                             .arg(Recording::columns().join(QLatin1Char(','))));
    }
    return true;
}

bool RecordingParser::fail(qint64 line, const QString& text)
{
    errorLine_ = int(line);
    error_ = QStringLiteral("line %1: %2").arg(line).arg(text);
    return false;
}

void RecordingParser::skipRow(const QString& why)
{
    if (skippedRows_++ == 0)
        rowProblem_ = QStringLiteral("line %1: %2").arg(line_).arg(why);
}

void RecordingParser::readLine(const char* begin, const char* end)
{
    if (end > begin && end[-1] == '\r')
        --end;
    if (begin < end && *begin == '#') {
        if (comments_.size() < kCommentsKept)
            comments_.append(Protocol::displayText(QString::fromUtf8(begin + 1, int(end - begin - 1)).trimmed()));
        return;
    }
    bool blank = true;
    for (const char* c = begin; c < end && blank; ++c)
        blank = *c == ' ' || *c == '\t';
    if (blank)
        return;

    const bool header = !hasHeader() || (end - begin >= 5 && std::memcmp(begin, "time,", 5) == 0)
                        || QByteArray(begin, int(end - begin)) == "time";
    if (!header) {
        readRow(begin, end);
        return;
    }
    if (!hasHeader() && !isText(begin, end)) {
        fail(line_, QStringLiteral("not a recording: this line is not text"));
        return;
    }
    QStringList fields;
    QString problem;
    if (!Csv::split(QString::fromUtf8(begin, int(end - begin)), &fields, &problem)) {
        fail(line_, problem);
        return;
    }
    readHeader(fields, !hasHeader());
}

bool RecordingParser::readHeader(const QStringList& fields, bool first)
{
    const QStringList known = Recording::columns();
    int knownCount = 0;
    for (const QString& field : fields)
        knownCount += known.contains(field) ? 1 : 0;
    if (knownCount == 0 || !fields.contains(QLatin1String(Recording::kTimeColumn))) {
        return fail(
            line_, QStringLiteral("not a recording: the %1 is not a header of vorl record (%2)")
                       .arg(first ? QStringLiteral("first row") : QStringLiteral("row"), known.join(QLatin1Char(','))));
    }
    QSet<QString> seen;
    for (const QString& field : fields) {
        if (!known.contains(field))
            return fail(line_, QStringLiteral("unknown column \"%1\" in the header (known: %2)")
                                   .arg(Protocol::displayText(field.left(40)), known.join(QLatin1Char(','))));
        if (seen.contains(field))
            return fail(line_, QStringLiteral("column \"%1\" appears twice in the header").arg(field));
        seen.insert(field);
    }
    const QStringList readings = readingNames();
    columnOfField_.clear();
    for (const QString& field : fields) {
        const int reading = int(readings.indexOf(field));
        if (field == QLatin1String(Recording::kTimeColumn))
            columnOfField_.push_back(kTimeField);
        else if (reading < 0)
            columnOfField_.push_back(kIgnoredField);
        else
            columnOfField_.push_back(reading);
        if (reading >= 0)
            present_[std::size_t(reading)] = true;
    }
    timeField_ = int(fields.indexOf(QLatin1String(Recording::kTimeColumn)));
    ++recordings_;
    newRecording_ = true;
    return true;
}

float RecordingParser::valueOf(const char* begin, const char* end, int column)
{
    while (begin < end && *begin == ' ')
        ++begin;
    while (end > begin && end[-1] == ' ')
        --end;
    ++gaps_; // taken back below for a number
    if (begin == end)
        return kGap; // no reply
    if (*begin == '\'') {
        // A reply that looked like a formula was written with a mark; the value is what follows.
        const QString value = Csv::unmarked(QString::fromUtf8(begin, int(end - begin)));
        if (value.size() != end - begin) {
            const QByteArray bytes = value.toUtf8();
            --gaps_;
            return valueOf(bytes.constData(), bytes.constData() + bytes.size(), column);
        }
    }
    double quick = 0;
    if (parseDecimal(begin, end, &quick)) {
        --gaps_;
        return float(quick);
    }
    const char* start = begin;
    if (*start == '+' && end - start > 1 && start[1] != '-' && start[1] != '+')
        ++start;
    double value = 0;
    const auto result = std::from_chars(start, end, value);
    if (result.ec == std::errc() && result.ptr == end && std::isfinite(value)) {
        --gaps_;
        // Beyond a float's range it still stands out as the highest or lowest there is.
        constexpr double top = std::numeric_limits<float>::max();
        return float(std::max(-top, std::min(top, value)));
    }
    if (firstGap_.isEmpty())
        firstGap_ = QStringLiteral("line %1, %2: \"%3\"").arg(line_).arg(readingNames().at(column), shown(begin, end));
    return kGap;
}

void RecordingParser::readRow(const char* begin, const char* end)
{
    if (std::memchr(begin, '"', std::size_t(end - begin))) {
        readQuotedRow(begin, end);
        return;
    }
    const std::size_t count = columnOfField_.size();
    float values[Recording::kReadingCount];
    const std::size_t readings = present_.size();
    for (std::size_t i = 0; i < readings; ++i)
        values[i] = kGap;
    qint64 timeMs = 0;
    bool timeOk = false;
    const char* fieldStart = begin;
    std::size_t field = 0;
    for (const char* p = begin;; ++p) {
        if (p != end && *p != ',')
            continue;
        if (field < count) {
            const int column = columnOfField_[field];
            if (column == kTimeField) {
                timeOk = sameDay(fieldStart, p, &timeMs) || parseTime(fieldStart, p, &timeMs);
                if (timeOk)
                    rememberDay(fieldStart, p, timeMs);
                if (!timeOk) {
                    skipRow(QStringLiteral("\"%1\" is not a time").arg(shown(fieldStart, p)));
                    return;
                }
            } else if (column >= 0) {
                values[column] = valueOf(fieldStart, p, column);
            }
        }
        ++field;
        if (p == end)
            break;
        fieldStart = p + 1;
    }
    if (field != count) {
        skipRow(QStringLiteral("%1 fields where the header has %2").arg(field).arg(count));
        return;
    }
    addRow(timeMs, values);
}

bool RecordingParser::sameDay(const char* begin, const char* end, qint64* ms) const
{
    // "2026-12-16T" and "+01:00" as in the row before: only the time of day is new.
    if (end - begin != 29 || !dayKnown_ || std::memcmp(begin, day_, 11) != 0
        || std::memcmp(begin + 23, day_ + 11, 6) != 0)
        return false;
    const char* t = begin + 11;
    for (int i : {0, 1, 3, 4, 6, 7, 9, 10, 11}) {
        if (t[i] < '0' || t[i] > '9')
            return false;
    }
    if (t[2] != ':' || t[5] != ':' || t[8] != '.')
        return false;
    const int hour = (t[0] - '0') * 10 + (t[1] - '0');
    const int minute = (t[3] - '0') * 10 + (t[4] - '0');
    const int second = (t[6] - '0') * 10 + (t[7] - '0');
    if (hour > 23 || minute > 59 || second > 59)
        return false;
    *ms = dayMs_ + ((hour * 60 + minute) * 60 + second) * 1000LL + (t[9] - '0') * 100 + (t[10] - '0') * 10
          + (t[11] - '0');
    return true;
}

void RecordingParser::rememberDay(const char* begin, const char* end, qint64 ms)
{
    if (end - begin != 29 || begin[10] != 'T' || begin[19] != '.')
        return;
    const char* t = begin + 11;
    const qint64 ofDay = ((t[0] - '0') * 10 + (t[1] - '0')) * 3600000LL + ((t[3] - '0') * 10 + (t[4] - '0')) * 60000LL
                         + ((t[6] - '0') * 10 + (t[7] - '0')) * 1000LL + (t[9] - '0') * 100 + (t[10] - '0') * 10
                         + (t[11] - '0');
    std::memcpy(day_, begin, 11);
    std::memcpy(day_ + 11, begin + 23, 6);
    dayMs_ = ms - ofDay;
    dayKnown_ = true;
}

void RecordingParser::readQuotedRow(const char* begin, const char* end)
{
    QStringList fields;
    QString problem;
    if (!Csv::split(QString::fromUtf8(begin, int(end - begin)), &fields, &problem)) {
        skipRow(problem);
        return;
    }
    if (std::size_t(fields.size()) != columnOfField_.size()) {
        skipRow(QStringLiteral("%1 fields where the header has %2").arg(fields.size()).arg(columnOfField_.size()));
        return;
    }
    float values[Recording::kReadingCount];
    for (std::size_t i = 0; i < present_.size(); ++i)
        values[i] = kGap;
    qint64 timeMs = 0;
    for (int i = 0; i < fields.size(); ++i) {
        const QByteArray bytes = fields.at(i).toUtf8();
        const int column = columnOfField_[std::size_t(i)];
        if (column == kTimeField && !parseTime(bytes.constData(), bytes.constData() + bytes.size(), &timeMs)) {
            skipRow(QStringLiteral("\"%1\" is not a time").arg(Protocol::displayText(fields.at(i).left(40))));
            return;
        }
        if (column >= 0)
            values[column] = valueOf(bytes.constData(), bytes.constData() + bytes.size(), column);
    }
    addRow(timeMs, values);
}

void RecordingParser::addRow(qint64 timeMs, const float* values)
{
    // A new recording, or a clock set back, starts a stretch of its own: within one the time only
    // rises, so the charts find a time by bisection and never draw a line back in time.
    if (newRecording_ || data_.timeMs.empty() || timeMs < data_.timeMs.back())
        data_.segmentStarts.push_back(data_.rows());
    newRecording_ = false;
    data_.timeMs.push_back(timeMs);
    for (std::size_t i = 0; i < data_.values.size(); ++i)
        data_.values[i].push_back(values[i]);
}
