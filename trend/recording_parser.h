#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

/// Reads a recording of vorl record, in pieces as it grows.
///
/// "#" lines and blank lines are skipped wherever they stand; the first other line is the
/// header, and every line after it one row. A problem stops the reading at that line, with a
/// message that names it: text that is not a recording, a header with unknown columns, a row
/// that does not fit the header. A value that is not a number (a reply that was not, or none)
/// is a gap, not a problem.
class RecordingParser
{
public:
    struct Row
    {
        qint64 timeMs;          ///< the row's local time, as ms since the epoch
        QVector<double> values; ///< one per reading column; NaN for a gap
    };

    /// Takes the next bytes of the file. Every complete line is read; a last line without its
    /// line ending waits for the rest. False once there is a problem (see error()).
    bool feed(const QByteArray& bytes);

    /// The file as it stands is all there is: a last line without its line ending, or no
    /// header at all, is a problem. False then.
    bool finish();

    bool failed() const { return !error_.isEmpty(); }
    /// "line N: what is wrong"; empty while all is well.
    QString error() const { return error_; }
    /// The line the problem is on; 0 when none.
    int errorLine() const { return errorLine_; }

    bool hasHeader() const { return !columns_.isEmpty(); }
    /// The reading columns, in the header's order (time and elapsed seconds left out).
    QStringList readingColumns() const { return readings_; }
    /// The "#" lines so far, without the "# ".
    QStringList comments() const { return comments_; }
    /// Rows read since the last call.
    QVector<Row> takeRows();
    /// Complete lines read so far.
    int lines() const { return line_; }
    /// Bytes waiting for the rest of their line.
    int pendingBytes() const { return pending_.size(); }

private:
    bool readLine(const QByteArray& bytes);
    bool fail(int line, const QString& text);
    bool readHeader(const QStringList& fields);

    QByteArray pending_;
    int line_ = 0;
    QString error_;
    int errorLine_ = 0;
    QStringList columns_;
    QStringList readings_;
    QVector<int> readingIndex_;
    int timeIndex_ = -1;
    QStringList comments_;
    QVector<Row> rows_;
};
