/*
 * Turns the bytes of a recording, fed in chunks of any size, into columns of times and float
 * readings. It also notes the rows where a recording starts (segmentStarts) and where the line
 * must break (breaks). feed() keeps an unfinished last line in pending_ until its end arrives,
 * tries readPlainRow() on each row first, and falls back to readLine(), which sorts a line into a
 * "#" comment or mark, a header or a row. A header maps each field to a reading column, to the
 * time or to nothing, and addRow() learns each recording's interval from its first rows.
 * takeRows() hands the rows out while the parser keeps its state for the next chunk, and finish()
 * is called once the file is complete.
 */
#include "trend/recording_parser.h"

#include "trend/recording_file.h"

#include "protocol/reply_cleaning.h"
#include "recording/csv.h"
#include "recording/recording_format.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace {

// Markers in columnOfField_ for the time field and for a known column that is not a reading; any
// other entry is the reading's index into data_.values.
constexpr int kTimeField = -1;
constexpr int kIgnoredField = -2;
// The identity and the link's ups and downs are told in the first few; a file of nothing but
// "#" lines must not fill the memory.
constexpr int kCommentsKept = 1000;
// A week of a client's writes once a minute.
constexpr int kMarksKept = 10000;

// NaN stands for a reading without a value in a row: no reply, or text that is not a number.
const float kGap = std::numeric_limits<float>::quiet_NaN();
// Divisors for up to 15 decimals. The 15-digit limit in parseDecimal() and readPlainRow() keeps
// every index in range and the digits below 2^53, where a double is exact.
const double kPowersOfTen[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
// What Notepad and Excel's "CSV UTF-8" put before the first line.
const char kByteOrderMark[] = "\xEF\xBB\xBF";

/// Whether a line that is no header of vorl record is one with another separator, as a
/// spreadsheet writes where the decimal point is a comma: "time;elapsed_s;...".
QString otherSeparator(const QByteArray& line)
{
    // Used only before any header. When a first line splits into several fields by ';' or by tab
    // and one of them is the time column, the result names that separator for the message; an
    // empty result means neither.
    for (char separator : {';', '\t'}) {
        const QList<QByteArray> fields = line.split(separator);
        if (fields.size() > 1 && fields.contains(QByteArray(Recording::kTimeColumn)))
            return separator == ';' ? QStringLiteral("\";\"") : QStringLiteral("tabs");
    }
    return QString();
}

/// "24,10": a number written with a decimal comma.
bool decimalComma(const char* begin, const char* end)
{
    // Example: "24,10" and "-24,10" give true; ",5", "24," and "1,2,3" give false, the last
    // because its second comma is not a digit.
    const char* comma = static_cast<const char*>(std::memchr(begin, ',', std::size_t(end - begin)));
    if (!comma || comma == begin || comma + 1 == end)
        return false;
    for (const char* c = *begin == '-' ? begin + 1 : begin; c < end; ++c) {
        if (c != comma && (*c < '0' || *c > '9'))
            return false;
    }
    return true;
}

/// A row whose fields after the time hold no decimal point but commas between digits: numbers
/// written with decimal commas, which split each into two fields.
bool decimalCommas(const char* begin, const char* end)
{
    // The first comma ends the time field, and a point anywhere after it means the numbers carry
    // points. Otherwise any comma between two digits is taken as a split number. Called only for
    // rows with more fields than the header.
    const char* first = static_cast<const char*>(std::memchr(begin, ',', std::size_t(end - begin)));
    if (!first || std::memchr(first, '.', std::size_t(end - first)))
        return false;
    for (const char* c = first + 1; c + 1 < end; ++c) {
        if (*c == ',' && c[-1] >= '0' && c[-1] <= '9' && c[1] >= '0' && c[1] <= '9')
            return true;
    }
    return false;
}

QStringList readingNames()
{
    // The reading columns in the order of Recording::rowQueries(); a name's index is its column in
    // RecordingData::values and in present_.
    QStringList names;
    for (const Query& query : Recording::rowQueries())
        names.append(QLatin1String(query.name));
    return names;
}

int days(int y, int m, int d)
{
    // Days since 1970-01-01 in the proleptic Gregorian calendar.
    y -= m <= 2 ? 1 : 0;
    // The year is shifted to start in March so a leap day falls last, and 400-year eras of 146097
    // days are counted; the final offset makes the epoch's own day give 0.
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
    // Reads exactly width digits and moves p past them; it returns false on too few bytes or a
    // non-digit.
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
    // Day limits here ignore the year; the 29th of February is checked against leap years next.
    if (month < 1 || month > 12 || day < 1 || day > monthDays[month - 1] || hour > 23 || minute > 59 || second > 59)
        return false;
    if (month == 2 && day == 29 && !QDate::isLeapYear(year))
        return false;
    int fraction = 0;
    // Only the first three fraction digits count, cut and not rounded, and fewer are padded: ".5"
    // gives 500 ms and ".1259" gives 125.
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
        // The offset is subtracted below to reach UTC: 10:00 at +01:00 comes out as 09:00, 60
        // minutes earlier.
        offsetMinutes = sign * (hours * 60 + minutes);
    } else {
        return false; // local time without an offset: QDateTime knows the zone's rules
    }
    // Anything after the offset sends the whole field on to QDateTime.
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
    // Example: "-24.10" gives digits 2410, a count of 4 and 2 decimals, so 2410 / 100 = 24.1, then
    // -24.1. A second point, an exponent, any other character or a 16th digit returns false,
    // leaving the field to from_chars.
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
    const double magnitude = double(digits) / kPowersOfTen[decimals < 0 ? 0 : decimals];
    *value = negative ? -magnitude : magnitude;
    return true;
}

bool parseTime(const char* begin, const char* end, qint64* ms)
{
    if (parseIsoTime(begin, end, ms))
        return true;
    // Local times without an offset and other ISO forms land here, at QDateTime's cost per row.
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
    // A NUL byte marks a binary file, which the UTF-8 test alone would pass.
    if (bytes.contains('\0'))
        return false;
    return !QString::fromUtf8(bytes).contains(QChar(QChar::ReplacementCharacter)) || bytes.contains("\xEF\xBF\xBD");
}

QString shown(const char* begin, const char* end)
{
    // Messages quote at most 40 characters of a field, passed through Protocol::displayText.
    return Protocol::displayText(QString::fromUtf8(begin, int(end - begin)).left(40));
}

} // namespace

void RecordingData::append(RecordingData&& more)
{
    // Columns this side lacks are added first, so every column of more has an array to go into.
    if (values.size() < more.values.size())
        values.resize(more.values.size());
    // All the room first, so a failure leaves the columns as long as each other.
    auto room = [](auto& array, std::size_t adding) {
        const std::size_t wanted = array.size() + adding;
        if (array.capacity() < wanted)
            array.reserve(std::max(wanted, array.size() + array.size() / 8));
    };
    room(timeMs, more.timeMs.size());
    for (std::size_t column = 0; column < more.values.size(); ++column)
        room(values[column], more.values[column].size());
    room(segmentStarts, more.segmentStarts.size());
    room(breaks, more.breaks.size());
    timeMs.insert(timeMs.end(), more.timeMs.begin(), more.timeMs.end());
    for (std::size_t column = 0; column < more.values.size(); ++column)
        values[column].insert(values[column].end(), more.values[column].begin(), more.values[column].end());
    segmentStarts.insert(segmentStarts.end(), more.segmentStarts.begin(), more.segmentStarts.end());
    // A recording's first breaks are known only once its interval is: they may lie before rows
    // handed over already.
    const std::size_t old = breaks.size();
    breaks.insert(breaks.end(), more.breaks.begin(), more.breaks.end());
    // Both halves are sorted, so the merge keeps the list sorted and unique() drops a row that
    // both sides marked; truncate() relies on that order.
    std::inplace_merge(breaks.begin(), breaks.begin() + long(old), breaks.end());
    breaks.erase(std::unique(breaks.begin(), breaks.end()), breaks.end());
    // more keeps its capacity, because clear() only shortens the arrays, so they can be parsed
    // into again.
    more.clear();
}

void RecordingData::clear()
{
    truncate(0);
}

void RecordingData::truncate(std::size_t rows)
{
    if (timeMs.size() > rows)
        timeMs.resize(rows);
    for (auto& column : values) {
        if (column.size() > rows)
            column.resize(rows);
    }
    // Each list holds sorted row indices; every index at or past rows goes, so no list names a row
    // that was cut.
    auto cut = [rows](std::vector<std::size_t>& list) {
        list.erase(std::lower_bound(list.begin(), list.end(), rows), list.end());
    };
    cut(segmentStarts);
    cut(breaks);
}

void RecordingData::reserve(std::size_t rows)
{
    // Long arrays are written once from end to end: large pages spare most of the page faults.
    timeMs.reserve(rows);
    Trend::adviseLargePages(timeMs.data(), timeMs.capacity() * sizeof(qint64));
    for (auto& column : values) {
        column.reserve(rows);
        Trend::adviseLargePages(column.data(), column.capacity() * sizeof(float));
    }
}

// present_ and data_.values get one entry per reading column, none present until a header names
// it.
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
    // A negative count reserves no more rows; the room is counted on top of the rows already held.
    data_.reserve(data_.rows() + std::size_t(std::max<qint64>(moreRows, 0)));
}

RecordingData RecordingParser::takeRows()
{
    RecordingData rows;
    // Swapping leaves data_ empty and without capacity; its column count is restored so addRow()
    // keeps pushing into every column, and rowsTaken_ adds up the rows handed out.
    std::swap(rows, data_);
    data_.values.resize(rows.values.size());
    rowsTaken_ += qint64(rows.rows());
    return rows;
}

void RecordingParser::releaseRoom()
{
    // Each array moved into one just long enough; one that cannot be had keeps its room.
    auto fit = [](auto& array) {
        // shrink_to_fit may allocate and throw std::bad_alloc; the failure is swallowed and that
        // array stays as it was.
        try {
            array.shrink_to_fit();
        } catch (const std::bad_alloc&) {}
    };
    fit(data_.timeMs);
    for (auto& column : data_.values)
        fit(column);
}

void RecordingParser::useRows(RecordingData&& rows)
{
    if (data_.rows() > 0 || !data_.breaks.empty() || !data_.segmentStarts.empty())
        return; // rows not handed over yet stay where they are
    // The arrays given keep their capacity but lose their rows and take the parser's column count.
    rows.clear();
    rows.values.resize(data_.values.size());
    data_ = std::move(rows);
}

bool RecordingParser::moveInto(RecordingData&& room)
{
    // Only room larger than both the current capacity and the rows held is worth the move: with
    // 1000 rows in arrays of 1024, room of 1024 is refused and room of 2048 is used.
    if (room.timeMs.capacity() <= std::max(data_.timeMs.capacity(), data_.rows()))
        return false;
    room.clear();
    room.values.resize(data_.values.size());
    // append() copies the rows into the room's reserved space; data_ then becomes the room and its
    // old arrays are freed.
    room.append(std::move(data_));
    data_ = std::move(room);
    return true;
}

void RecordingParser::takeOver(const RecordingParser& reader, RecordingData&& rows)
{
    data_.append(std::move(rows));
    // The rows are set aside so that copying the reader's whole state does not overwrite them; if
    // that copy throws, they are put back before the exception goes on.
    RecordingData mine = std::move(data_);
    try {
        *this = reader;
    } catch (...) {
        data_ = std::move(mine);
        throw;
    }
    data_ = std::move(mine);
    // This copy starts its own count of rows handed out from zero.
    rowsTaken_ = 0;
}

bool RecordingParser::feed(const char* bytes, qint64 size)
{
    if (failed())
        return false;
    const char* p = bytes;
    const char* const end = bytes + size;
    // The start of a line left from the last chunk is completed first: the bytes up to the next
    // newline join it, and the whole line is read from a copy.
    if (!pending_.isEmpty()) {
        const char* newline = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
        const qint64 more = (newline ? newline : end) - p;
        // The held bytes and the added ones are counted together, so a line spread over many
        // chunks is still held to kLineLimit.
        if (pending_.size() + more > kLineLimit) {
            pending_ = QByteArray();
            return fail(line_ + 1, QStringLiteral("not a recording: a line longer than %1 MiB").arg(kLineLimit >> 20));
        }
        // The buffer's room at least doubles, capped at kLineLimit, so a long line arriving in
        // many small chunks is not copied again for each.
        if (pending_.capacity() < pending_.size() + more)
            pending_.reserve(
                int(std::min<qint64>(kLineLimit, std::max<qint64>(pending_.size() + more, 2LL * pending_.size()))));
        pending_.append(p, int(more));
        // No newline in this chunk: the whole chunk went into the pending line.
        if (!newline)
            return true;
        ++line_;
        // A copy, so that pending_ can be cleared before readLine() runs.
        const QByteArray line = pending_;
        pending_.clear();
        readLine(line.constData(), line.constData() + line.size());
        if (failed())
            return false;
        p = newline + 1;
    }
    for (;;) {
        if (plainLayout_) {
            // Most rows: read where they stand, without looking for the line end first.
            if (const char* next = readPlainRow(p, end)) {
                p = next;
                continue;
            }
        }
        const char* newline = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
        if (!newline)
            break;
        // A complete line over the limit fails here; a trailing, unfinished one is checked after
        // the loop.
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
    // The bytes after the last newline wait for the next chunk, or for finish(), which fails when
    // any are left.
    pending_ = QByteArray(p, int(end - p));
    return true;
}

bool RecordingParser::finish()
{
    if (failed())
        return false;
    if (!pending_.isEmpty())
        return fail(line_ + 1, QStringLiteral("the last line is incomplete: the file ends in the middle of a row"));
    // A recording too short to fill the interval sample still gets an interval from the rows it
    // has, along with the breaks among them.
    if (intervalMs_ == 0)
        settleInterval();
    if (!hasHeader()) {
        return fail(line_ == 0 ? 1 : line_, line_ == 0 ? QStringLiteral("not a recording: the file is empty")
                                                       : QStringLiteral("not a recording: there is no header row (%1)")
                                                             .arg(Recording::columns().join(QLatin1Char(','))));
    }
    return true;
}

bool RecordingParser::fail(qint64 line, const QString& text)
{
    // The message carries the line number; returning false lets callers return fail()'s result
    // directly.
    errorLine_ = int(line);
    error_ = QStringLiteral("line %1: %2").arg(line).arg(text);
    return false;
}

void RecordingParser::skipRow(const QString& why)
{
    // Every skipped row is counted, but only the first one's reason is kept.
    if (skippedRows_++ == 0)
        rowProblem_ = QStringLiteral("line %1: %2").arg(line_).arg(why);
}

void RecordingParser::readLine(const char* begin, const char* end)
{
    // A CR before the newline is dropped, so CRLF and LF files compare alike.
    if (end > begin && end[-1] == '\r')
        --end;
    // The byte order mark is looked for only at the start of the first line.
    if (line_ == 1 && end - begin >= 3 && std::memcmp(begin, kByteOrderMark, 3) == 0)
        begin += 3;
    if (begin < end && *begin == '#') {
        // Each "#" line counts as a comment up to kCommentsKept and as a mark up to kMarksKept;
        // past those caps the lines are read and dropped.
        if (comments_.size() < kCommentsKept)
            comments_.append(Protocol::displayText(QString::fromUtf8(begin + 1, int(end - begin - 1)).trimmed()));
        RecordingMark mark;
        if (marks_.size() < kMarksKept && Trend::readMark(begin, end, rowIndex(), &mark))
            marks_.append(mark);
        // Only this exact prefix, straight after "#", sets connectionLost_; addRow() then breaks
        // the line at the next row and clears the flag.
        static const char lost[] = "# connection lost";
        if (end - begin >= long(sizeof lost - 1) && std::memcmp(begin, lost, sizeof lost - 1) == 0)
            connectionLost_ = true;
        return;
    }
    bool blank = true;
    // An empty line or one of spaces and tabs alone is neither row nor header.
    for (const char* c = begin; c < end && blank; ++c)
        blank = *c == ' ' || *c == '\t';
    if (blank)
        return;

    // Before any header, every line is read as one, so the first line that is neither comment nor
    // blank must be a header. Later, a line starting "time," or holding only "time" begins another
    // recording in the same file.
    const bool header = !hasHeader() || (end - begin >= 5 && std::memcmp(begin, "time,", 5) == 0)
                        || (end - begin == 4 && std::memcmp(begin, "time", 4) == 0);
    if (!header) {
        readRow(begin, end);
        return;
    }
    // These two checks apply only to the file's first header, where a file that is not a recording
    // shows itself.
    if (!hasHeader() && !isText(begin, end)) {
        fail(line_, QStringLiteral("not a recording: this line is not text"));
        return;
    }
    if (!hasHeader()) {
        const QString separator = otherSeparator(QByteArray::fromRawData(begin, int(end - begin)));
        if (!separator.isEmpty()) {
            fail(line_, QStringLiteral(
                            "not a recording as vorl record writes it: its fields are separated by %1, not by commas "
                            "(a spreadsheet's export where numbers have a decimal comma); vorl-trend reads "
                            "fields separated by \",\" and numbers with a point, such as 24.10")
                            .arg(separator));
            return;
        }
    }
    QStringList fields;
    QString problem;
    // Csv::split handles quoted header fields, and its problem text becomes the failure.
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
    // Every header needs the time column and at least one known name. This first test picks the
    // wording, and the loop below names the offending field.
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
        // Known columns that are neither the time nor a reading map to kIgnoredField.
        const int reading = int(readings.indexOf(field));
        if (field == QLatin1String(Recording::kTimeColumn))
            columnOfField_.push_back(kTimeField);
        else if (reading < 0)
            columnOfField_.push_back(kIgnoredField);
        else
            columnOfField_.push_back(reading);
        // present_ only gains columns, so after several headers it tells which readings any
        // recording had.
        if (reading >= 0)
            present_[std::size_t(reading)] = true;
    }
    timeField_ = int(fields.indexOf(QLatin1String(Recording::kTimeColumn)));
    // The fast row path is used only when the reading columns fit the 16 floats readPlainRow()
    // keeps on the stack.
    plainLayout_ = present_.size() <= 16;
    ++recordings_;
    // newRecording_ makes the next row start a segment of its own and learn its own interval.
    newRecording_ = true;
    return true;
}

float RecordingParser::valueOf(const char* begin, const char* end, int column)
{
    while (begin < end && *begin == ' ')
        ++begin;
    while (end > begin && end[-1] == ' ')
        --end;
    // gaps_ thus counts each reading field that yields no number, empty ones included.
    ++gaps_; // taken back below for a number
    if (begin == end)
        return kGap; // no reply
    if (*begin == '\'') {
        // A reply that looked like a formula was written with a mark; the value is what follows.
        const QString value = Csv::unmarked(QString::fromUtf8(begin, int(end - begin)));
        // The rest is read again only when Csv::unmarked removed something; the recursive call
        // counts its own gap, so this one is taken back first.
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
    // from_chars takes no leading '+'. It is skipped unless another sign follows, so "+-5" still
    // fails.
    if (*start == '+' && end - start > 1 && start[1] != '-' && start[1] != '+')
        ++start;
    double value = 0;
    const auto result = std::from_chars(start, end, value);
    // Written-out infinity and NaN become gaps. Finite values beyond a float are clamped, so 1e39
    // becomes the largest float.
    if (result.ec == std::errc() && result.ptr == end && std::isfinite(value)) {
        --gaps_;
        // Beyond a float's range it still stands out as the highest or lowest there is.
        constexpr double top = std::numeric_limits<float>::max();
        return float(std::max(-top, std::min(top, value)));
    }
    // Only the file's first unreadable value is described, with its line and column name.
    if (firstGap_.isEmpty()) {
        firstGap_ = QStringLiteral("line %1, %2: \"%3\"").arg(line_).arg(readingNames().at(column), shown(begin, end));
        if (decimalComma(begin, end))
            firstGap_ += QStringLiteral(" (a decimal comma: numbers need a point, such as 24.10)");
    }
    return kGap;
}

void RecordingParser::readRow(const char* begin, const char* end)
{
    // A quote anywhere sends the row to the CSV splitter, which handles commas inside quotes.
    if (std::memchr(begin, '"', std::size_t(end - begin))) {
        readQuotedRow(begin, end);
        return;
    }
    const std::size_t count = columnOfField_.size();
    float values[16];
    const std::size_t readings = present_.size();
    for (std::size_t i = 0; i < readings; ++i)
        values[i] = kGap;
    qint64 timeMs = 0;
    bool timeOk = false;
    const char* fieldStart = begin;
    std::size_t field = 0;
    // Each comma or the end closes a field. Fields past the header's count are counted but not
    // read, so the count check below still sees them.
    for (const char* p = begin;; ++p) {
        if (p != end && *p != ',')
            continue;
        if (field < count) {
            const int column = columnOfField_[field];
            if (column == kTimeField) {
                // The cheap comparison with the last remembered date and offset is tried first,
                // and the full parse runs only when it fails. Each success refreshes the
                // remembered day.
                timeOk = sameDay(fieldStart, p, &timeMs) || parseTime(fieldStart, p, &timeMs);
                if (timeOk)
                    rememberDay(fieldStart, p, timeMs);
                // A row with an unreadable time is skipped at once, before its field count is
                // checked.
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
        QString why = QStringLiteral("%1 fields where the header has %2").arg(field).arg(count);
        // The decimal-comma hint fits only rows with extra fields, since each such comma splits a
        // number in two.
        if (field > count && decimalCommas(begin, end))
            why += QStringLiteral(
                " (numbers written with decimal commas? vorl-trend reads numbers with a point, such as 24.10)");
        skipRow(why);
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
    // Only the 29-character form with milliseconds and an offset passes. For
    // "...T10:00:30.250+01:00", t points at "10:00:30.250", giving dayMs_ + 36030250.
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
    // Only times of the 29-character form are remembered; any other form leaves the last
    // remembered day as it was.
    if (end - begin != 29 || begin[10] != 'T' || begin[19] != '.')
        return;
    const char* t = begin + 11;
    const qint64 ofDay = ((t[0] - '0') * 10 + (t[1] - '0')) * 3600000LL + ((t[3] - '0') * 10 + (t[4] - '0')) * 60000LL
                         + ((t[6] - '0') * 10 + (t[7] - '0')) * 1000LL + (t[9] - '0') * 100 + (t[10] - '0') * 10
                         + (t[11] - '0');
    // day_ keeps the 11 bytes up to and including 'T' and the 6 bytes of the offset. dayMs_ is the
    // row's time less its time of day, so adding a later time of day gives ms since the epoch.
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
    // Unlike readRow(), the field count is checked before anything else, and the time is parsed
    // without the same-day shortcut.
    if (std::size_t(fields.size()) != columnOfField_.size()) {
        skipRow(QStringLiteral("%1 fields where the header has %2").arg(fields.size()).arg(columnOfField_.size()));
        return;
    }
    float values[16];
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
    // rowIndex() is the number the new row gets; row 0 always starts a segment.
    const std::size_t row = rowIndex();
    if (newRecording_ || row == 0) {
        // A recording starts a stretch of its own, and learns its own interval.
        data_.segmentStarts.push_back(row);
        // Interval learning restarts for each recording: firstTimes_ collects its times until
        // settleInterval() runs.
        intervalMs_ = 0;
        firstTimes_.clear();
        recordingStart_ = row;
    } else {
        if (timeMs < lastTimeMs_) {
            // A clock that steps back by less than a row's interval (a time service's nudge) keeps
            // the row in its stretch, at the time before it: the stretch still only rises, as
            // bisection needs, and costs nothing. A clock set back further starts another stretch,
            // so no line is drawn back in time.
            const qint64 nudge = intervalMs_ > 0 ? std::min<qint64>(intervalMs_, 1000) : 1000;
            if (lastTimeMs_ - timeMs <= nudge)
                timeMs = lastTimeMs_;
            else
                data_.segmentStarts.push_back(row);
        }
        // A lost connection always breaks the line here, as does a step that isGap() judges too
        // long once the interval is known.
        if (connectionLost_ || (intervalMs_ > 0 && isGap(timeMs - lastTimeMs_, intervalMs_))) {
            data_.breaks.push_back(row);
            ++outages_;
        }
    }
    newRecording_ = false;
    connectionLost_ = false;
    lastTimeMs_ = timeMs;
    data_.timeMs.push_back(timeMs);
    for (std::size_t i = 0; i < data_.values.size(); ++i)
        data_.values[i].push_back(values[i]);
    // Until the interval is settled each time is kept, and once more than kIntervalSample are held
    // the interval is taken from them.
    if (intervalMs_ == 0) {
        firstTimes_.push_back(timeMs);
        if (firstTimes_.size() > std::size_t(kIntervalSample))
            settleInterval();
    }
}

void RecordingParser::settleInterval()
{
    // The median step of the recording's first rows: a gap among them does not move it.
    std::vector<qint64> steps;
    // Equal times and steps back are left out of the median.
    for (std::size_t i = 1; i < firstTimes_.size(); ++i) {
        if (firstTimes_[i] > firstTimes_[i - 1])
            steps.push_back(firstTimes_[i] - firstTimes_[i - 1]);
    }
    if (steps.empty()) {
        // Rows of one time so far: wait for ones that tell the interval, holding no more.
        if (!firstTimes_.empty()) {
            recordingStart_ += firstTimes_.size() - 1;
            firstTimes_.erase(firstTimes_.begin(), firstTimes_.end() - 1);
        }
        return;
    }
    // Example: times 0, 1000, 2000, 5000 and 6000 give steps 1000, 1000, 3000 and 1000; the middle
    // of the sorted steps is 1000, whatever the 3000 step was.
    std::nth_element(steps.begin(), steps.begin() + long(steps.size() / 2), steps.end());
    intervalMs_ = steps[steps.size() / 2];
    // The steps among those rows are looked at now.
    std::vector<std::size_t> found;
    for (std::size_t i = 1; i < firstTimes_.size(); ++i) {
        // Gaps among the sampled rows could not be judged when those rows were added. They are
        // found now and inserted in order, skipping rows already marked, for instance after a lost
        // connection.
        if (isGap(firstTimes_[i] - firstTimes_[i - 1], intervalMs_))
            found.push_back(recordingStart_ + i);
    }
    // Assigning a fresh vector frees the sample's memory, and intervalMs_ being set keeps addRow()
    // from sampling again.
    firstTimes_ = std::vector<qint64>();
    std::vector<std::size_t>& breaks = data_.breaks;
    for (std::size_t row : found) {
        const auto at = std::lower_bound(breaks.begin(), breaks.end(), row);
        if (at == breaks.end() || *at != row) {
            breaks.insert(at, row);
            ++outages_;
        }
    }
}

const char* RecordingParser::readPlainRow(const char* p, const char* end)
{
    // A row as vorl record writes it: the time as in the row before (but for the time of day)
    // and plain decimals. Anything else (a new day, a quote, a gap, a header, a "#" line, the end
    // of the bytes) is left to readLine(): nullptr.
    float values[16];
    for (std::size_t i = 0; i < present_.size(); ++i)
        values[i] = kGap;
    qint64 timeMs = 0;
    const std::size_t count = columnOfField_.size();
    for (std::size_t field = 0; field < count; ++field) {
        const int column = columnOfField_[field];
        if (column == kTimeField) {
            // sameDay() unrolled: the date and the offset as in the row before, by whole words.
            if (end - p < 30 || !dayKnown_)
                return nullptr;
            // At least 30 bytes were required above, the 29-byte time and the byte after it, so
            // these reads stay inside the chunk.
            quint64 date, knownDate;
            quint32 dateEnd, knownDateEnd, offset, knownOffset;
            // Eight bytes and then four, overlapping at byte 7, compare the 11 bytes of date and
            // 'T'; four and then two more compare the 6-byte offset.
            std::memcpy(&date, p, 8);
            std::memcpy(&knownDate, day_, 8);
            std::memcpy(&dateEnd, p + 7, 4);
            std::memcpy(&knownDateEnd, day_ + 7, 4);
            std::memcpy(&offset, p + 23, 4);
            std::memcpy(&knownOffset, day_ + 11, 4);
            if (date != knownDate || dateEnd != knownDateEnd || offset != knownOffset || p[27] != day_[15]
                || p[28] != day_[16])
                return nullptr;
            const char* t = p + 11;
            if (t[2] != ':' || t[5] != ':' || t[8] != '.')
                return nullptr;
            // As unsigned, a character below '0' wraps to a large number, so one test per digit
            // rejects both sides of the digit range.
            const unsigned h1 = unsigned(t[0] - '0'), h2 = unsigned(t[1] - '0'), m1 = unsigned(t[3] - '0'),
                           m2 = unsigned(t[4] - '0');
            const unsigned s1 = unsigned(t[6] - '0'), s2 = unsigned(t[7] - '0');
            const unsigned f1 = unsigned(t[9] - '0'), f2 = unsigned(t[10] - '0'), f3 = unsigned(t[11] - '0');
            if ((h1 > 9) | (h2 > 9) | (m1 > 9) | (m2 > 9) | (s1 > 9) | (s2 > 9) | (f1 > 9) | (f2 > 9) | (f3 > 9))
                return nullptr;
            const unsigned hour = h1 * 10 + h2, minute = m1 * 10 + m2, second = s1 * 10 + s2;
            if (hour > 23 || minute > 59 || second > 59)
                return nullptr;
            timeMs = dayMs_ + ((hour * 60 + minute) * 60 + second) * 1000LL + f1 * 100 + f2 * 10 + f3;
            p += 29;
        } else if (column == kIgnoredField) {
            // Ignored fields are passed over unread. A quote stops the scan, and the separator
            // check below then hands the row to readLine().
            while (p < end && *p != ',' && *p != '\n' && *p != '\r' && *p != '"')
                ++p;
        } else {
            const bool negative = p < end && *p == '-';
            p += negative ? 1 : 0;
            qint64 digits = 0;
            const char* first = p;
            // The same unsigned wrap ends the digits at any non-digit with one comparison.
            while (p < end && static_cast<unsigned char>(*p - '0') < 10)
                digits = digits * 10 + (*p++ - '0');
            int decimals = 0;
            const bool point = p < end && *p == '.';
            if (point) {
                const char* fraction = ++p;
                while (p < end && static_cast<unsigned char>(*p - '0') < 10)
                    digits = digits * 10 + (*p++ - '0');
                decimals = int(p - fraction);
            }
            // length counts digits only. A field of just "-" or ".", or an empty one, has none,
            // and more than 15 would leave the exact range; all of these go to the slow path.
            const long length = long(p - first) - (point ? 1 : 0);
            if (length <= 0 || length > 15)
                return nullptr; // beyond a double's exact integers, or no digit: from_chars' turn
            const double magnitude = double(digits) / kPowersOfTen[decimals];
            values[column] = float(negative ? -magnitude : magnitude);
        }
        // Running out of bytes mid-row leaves the partial row to feed(), which keeps it pending.
        if (p == end)
            return nullptr;
        if (field + 1 < count) {
            if (*p != ',')
                return nullptr;
            ++p;
        }
    }
    // A CR at the very end of the bytes likewise waits for its newline.
    if (*p == '\r' && ++p == end)
        return nullptr;
    if (*p != '\n')
        return nullptr;
    ++line_;
    // The checks addRow() would make, done inline: no new recording, no lost connection, no step
    // back and no gap, and the interval already settled, so there is no segment, break or sample
    // to record.
    if (!newRecording_ && !connectionLost_ && intervalMs_ > 0 && timeMs >= lastTimeMs_
        && !isGap(timeMs - lastTimeMs_, intervalMs_)) {
        // The next row of a steady recording: nothing to mark.
        lastTimeMs_ = timeMs;
        data_.timeMs.push_back(timeMs);
        for (std::size_t i = 0; i < data_.values.size(); ++i)
            data_.values[i].push_back(values[i]);
    } else {
        addRow(timeMs, values);
    }
    // The position just past the newline, where feed() carries on.
    return p + 1;
}

bool Trend::parseRowTime(const char* begin, const char* end, qint64* ms)
{
    // parseTime() exposed for readMark(), with the same fast path and QDateTime fallback.
    return parseTime(begin, end, ms);
}
