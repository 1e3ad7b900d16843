#pragma once

#include "trend/recording_marks.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <vector>

/// The readings of a recording as column arrays, one entry per row in file order.
struct RecordingData
{
    std::vector<qint64> timeMs; ///< the row's local time, as ms since the epoch
    std::vector<std::vector<float>>
        values; ///< per reading column (see RecordingParser::readingColumns()); NaN for a gap
    std::vector<std::size_t>
        segmentStarts; ///< first row of each stretch of rising time: a recording, or where the clock went back
    std::vector<std::size_t>
        breaks; ///< rows a line must not be drawn into from the row before: the first row after "# connection lost", or
                ///< after a time step of more than one and a half recording intervals (a slot without a row)

    std::size_t rows() const { return timeMs.size(); }
    /// Adds rows another parser handed over (RecordingParser::takeRows()); its row numbers count
    /// from the first row of the file, as these do. more is left empty, its room kept. Room is
    /// made first: when it cannot be had (std::bad_alloc), nothing is added.
    void append(RecordingData&& more);
    /// Empties the arrays, keeping their room.
    void clear();
    /// Leaves the first rows only.
    void truncate(std::size_t rows);
    /// Makes room for this many rows in all, so a big file grows its arrays once.
    void reserve(std::size_t rows);
};

/// Reads a recording of vorl record in one pass, in pieces as it grows, into column arrays.
///
/// "#" lines and blank lines are skipped wherever they stand; the first other line is the
/// header, and every line after it one row. A header row again (after the "#" block that
/// vorl record --append writes) starts another recording in the same file.
///
/// A value that is not a number (a reply that was not, a control character, U+FFFD, none) is
/// a gap in its column. A row that does not fit its header (the wrong number of fields, a time
/// that is not one) is skipped and counted; the first is told in rowProblem(). Reading stops
/// only where the file is not a recording: text before the header that is not one, a header
/// with unknown columns, a line longer than kLineLimit.
class RecordingParser
{
public:
    /// Nothing vorl writes comes near this without a line end: a file of another kind.
    static constexpr int kLineLimit = 1 << 20;
    /// Rows further apart than this many recording intervals have a gap between them: a slot
    /// of the recording went without a row.
    static constexpr double kGapIntervals = 1.5;
    /// Whether a step between two rows is a gap at the interval.
    static bool isGap(qint64 stepMs, qint64 intervalMs) { return 2 * stepMs > 3 * intervalMs; }
    /// Steps between the first rows of a recording its interval is taken from (their median).
    static constexpr int kIntervalSample = 16;

    RecordingParser();

    /// Takes the next bytes of the file. Every complete line is read; a last line without its
    /// line ending waits for the rest, holding never more than kLineLimit bytes. False once
    /// reading has stopped (see error()).
    bool feed(const char* bytes, qint64 size);
    bool feed(const QByteArray& bytes) { return feed(bytes.constData(), bytes.size()); }

    /// The file as it stands is all there is: a last line without its line ending, or no
    /// header at all, is a problem. False then.
    bool finish();

    /// Reading stopped: the file is not a recording from error()'s line on.
    bool failed() const { return !error_.isEmpty(); }
    /// "line N: what is wrong"; empty while all is well.
    QString error() const { return error_; }
    /// The line the problem is on; 0 when none.
    int errorLine() const { return errorLine_; }

    /// Rows skipped because they did not fit, and "line N: why" for the first of them.
    qint64 skippedRows() const { return skippedRows_; }
    QString rowProblem() const { return rowProblem_; }
    /// Values that are not numbers, and "line N, column: the text as the panel shows it" for the first.
    qint64 gaps() const { return gaps_; }
    QString firstGap() const { return firstGap_; }

    bool hasHeader() const { return !columnOfField_.empty(); }
    /// Every reading column a recording can hold, in the header's usual order; their arrays in data().
    static QStringList readingColumns();
    /// Whether any header so far had the reading column.
    bool hasColumn(int column) const { return present_.at(std::size_t(column)); }
    /// The recordings (header rows) so far.
    int recordings() const { return recordings_; }
    /// The "#" lines so far, without the "# ", as the panel would show them.
    QStringList comments() const { return comments_; }
    /// The "#" lines that tell of an event at a time (Trend::readMark), in file order.
    QVector<RecordingMark> marks() const { return marks_; }
    const RecordingData& data() const { return data_; }
    /// Makes room for about this many more rows, so a big file grows its arrays once.
    void reserve(qint64 moreRows);
    /// Complete lines read so far.
    qint64 lines() const { return line_; }
    /// Bytes of a line waiting for the rest.
    int pendingBytes() const { return pending_.size(); }
    /// Gaps in time: each "# connection lost" followed by a row, and each step between rows of
    /// more than kGapIntervals intervals (RecordingData::breaks).
    qint64 outages() const { return outages_; }
    /// The current recording's usual step between rows in ms; 0 while too few rows tell it.
    qint64 intervalMs() const { return intervalMs_; }
    /// Rows read so far, those handed over by takeRows() included.
    qint64 rowsRead() const { return rowsTaken_ + qint64(data_.rows()); }

    /// Hands over the rows read since the last call, leaving this parser's arrays empty but its
    /// place in the file kept; their row numbers count from the file's first row.
    RecordingData takeRows();
    /// Reads the next rows into these arrays, emptied first but their room kept, once takeRows()
    /// has left none here.
    void useRows(RecordingData&& rows);
    /// Becomes what reader has read, its rows being those it handed over and these appended:
    /// how the window keeps up with a parser that reads on another thread. When there is no
    /// room for them (std::bad_alloc), the rows held stay as they were.
    void takeOver(const RecordingParser& reader, RecordingData&& rows);
    /// Keeps the first rows only.
    void truncateRows(std::size_t rows) { data_.truncate(rows); }
    /// Moves the rows into room made (and its pages touched) elsewhere, when it holds them and
    /// more than the arrays' own; whether it did. std::bad_alloc leaves the rows as they were.
    bool moveInto(RecordingData&& room);
    /// Gives back room the arrays hold beyond their rows, where the memory allows.
    void releaseRoom();

private:
    void readLine(const char* begin, const char* end);
    bool fail(qint64 line, const QString& text);
    void skipRow(const QString& why);
    bool readHeader(const QStringList& fields, bool first);
    void readRow(const char* begin, const char* end);
    void readQuotedRow(const char* begin, const char* end);
    void addRow(qint64 timeMs, const float* values);
    const char* readPlainRow(const char* p, const char* end);
    void settleInterval();
    std::size_t rowIndex() const { return std::size_t(rowsTaken_) + data_.rows(); }
    float valueOf(const char* begin, const char* end, int column);
    bool sameDay(const char* begin, const char* end, qint64* ms) const;
    void rememberDay(const char* begin, const char* end, qint64 ms);

    QByteArray pending_;
    qint64 line_ = 0;
    QString error_;
    int errorLine_ = 0;
    qint64 skippedRows_ = 0;
    QString rowProblem_;
    qint64 gaps_ = 0;
    QString firstGap_;
    std::vector<int> columnOfField_; ///< per header field: the reading column, or kTime / kIgnored
    int timeField_ = -1;
    std::vector<bool> present_;
    int recordings_ = 0;
    bool newRecording_ = false;
    QStringList comments_;
    QVector<RecordingMark> marks_;
    RecordingData data_;
    char day_[17] = {}; ///< the last row's date and UTC offset, as written
    qint64 dayMs_ = 0;  ///< that date's midnight there, in ms since the epoch
    bool dayKnown_ = false;
    qint64 rowsTaken_ = 0;        ///< rows handed over by takeRows()
    qint64 lastTimeMs_ = 0;       ///< the time of the last row read
    bool connectionLost_ = false; ///< "# connection lost" since the last row
    qint64 outages_ = 0;
    qint64 intervalMs_ = 0;
    std::vector<qint64> firstTimes_; ///< the current recording's first rows, until its interval is known
    std::size_t recordingStart_ = 0; ///< its first row
    bool plainLayout_ = false;       ///< the header is one readPlainRow() reads
};

namespace Trend {
/// A row's time as the parser reads it ("2026-12-16T23:40:00.125+01:00", or any ISO 8601 form
/// QDateTime takes), as ms since the epoch. False when it is none.
bool parseRowTime(const char* begin, const char* end, qint64* ms);
} // namespace Trend
