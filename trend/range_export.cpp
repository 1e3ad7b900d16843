/*
 * Copies the rows of a recording whose time lies in a range into a new recording file. The input
 * is read in chunks and cut into whole lines for RangeWriter. RangeWriter keeps each recording's
 * "#" block and header back until a row in the range needs them, and holds "#" and blank lines
 * found among rows until the next row decides whether they go out. The first recording's block
 * goes out at once, with the range line before its header. exportRange opens the input, feeds
 * every complete line, calls end() to flush, and commits the QSaveFile only when every write
 * succeeded.
 */
#include "trend/range_export.h"

#include "trend/recording_file.h"
#include "trend/recording_parser.h"
#include "trend/stats_report.h"

#include <QFileInfo>
#include <QSaveFile>

#include <cstring>

namespace {

// Bytes read per call. A line may span two chunks, so pending carries the unfinished tail into the
// next one.
constexpr qint64 kChunk = 1 << 20;

bool startsWith(const QByteArray& line, const char* text)
{
    return line.startsWith(text);
}

/// The line without its line end.
QByteArray bare(const QByteArray& line)
{
    // Strips a "\n" first and then one "\r", so both "x\r\n" and "x\n" give "x"; a "\r" inside the
    // line stays.
    int size = line.size();
    if (size > 0 && line.at(size - 1) == '\n')
        --size;
    if (size > 0 && line.at(size - 1) == '\r')
        --size;
    return line.left(size);
}

/// Splits the recording into its lines and keeps those in the range.
class RangeWriter
{
public:
    RangeWriter(QSaveFile* out, qint64 fromMs, qint64 toMs, const QByteArray& rangeLine)
        : out_(out),
          fromMs_(fromMs),
          toMs_(toMs),
          rangeLine_(rangeLine)
    {}

    // line keeps its line end. first marks the file's first line, where a UTF-8 byte order mark is
    // dropped.
    void line(QByteArray line, bool first);
    void end() { endRecording(); }
    qint64 rows() const { return rows_; }
    bool failed() const { return failed_; }

private:
    void write(const QByteArray& bytes)
    {
        if (!bytes.isEmpty() && out_->write(bytes) != bytes.size())
            failed_ = true;
    }
    // Closes the current recording. Held lines after its last row go out only when that row was in
    // the range. The block of a recording with no row in the range is dropped unwritten.
    void endRecording()
    {
        if (lastRowIn_ && blockWritten_)
            write(held_);
        held_.clear();
        block_.clear();
        lastRowIn_ = false;
    }

    QSaveFile* out_;
    qint64 fromMs_;
    qint64 toMs_;
    QByteArray rangeLine_;
    bool inRows_ = false; ///< past the current recording's header
    bool firstRecording_ = true;
    bool blockWritten_ = false; ///< the current recording's "#" block and header are out
    bool lastRowIn_ = false;    ///< the last row read was in the range
    QByteArray block_;          ///< the current recording's "#" block and header, until a row in the range
    QByteArray held_;           ///< "#" lines after a row, until the next row tells whether they are kept
    qint64 rows_ = 0;
    bool failed_ = false;
};

void RangeWriter::line(QByteArray line, bool first)
{
    if (first && line.startsWith("\xEF\xBB\xBF"))
        line.remove(0, 3);
    const QByteArray text = bare(line);
    if (text.startsWith('#')) {
        // After the rows, a new "#" block starts with the recorder's own first line.
        if (inRows_ && !startsWith(text, "# vorl record")) {
            held_ += line;
            return;
        }
        // A new recording begins: the previous one's held lines are settled before the new block
        // gathers.
        if (inRows_)
            endRecording();
        inRows_ = false;
        block_ += line;
        return;
    }
    // Blank lines go with whatever they sit in: held among rows, or part of the block before the
    // header.
    if (text.trimmed().isEmpty()) {
        (inRows_ ? held_ : block_) += line;
        return;
    }
    // A header starts the rows. A second header with no "# vorl record" line before it still ends
    // the recording it follows.
    if (text == "time" || text.startsWith("time,")) {
        if (inRows_)
            endRecording();
        inRows_ = true;
        blockWritten_ = false;
        if (firstRecording_) {
            // The header's own line end is reused for the added range line, e.g. "\r\n" for
            // "time,a\r\n", so both lines end alike; a header with none gets "\n".
            const QByteArray lineEnd = line.mid(text.size());
            block_ += rangeLine_ + (lineEnd.isEmpty() ? QByteArray("\n") : lineEnd);
        }
        block_ += line;
        if (firstRecording_) {
            // The output is a recording even when no row lies in the range.
            write(block_);
            block_.clear();
            blockWritten_ = true;
        }
        firstRecording_ = false;
        return;
    }
    // Lines before any header that are not "#", blank or a header are dropped.
    if (!inRows_)
        return;
    const int comma = text.indexOf(',');
    qint64 ms = 0;
    // Only the first field is parsed as the row's time, and both ends of the range are included. A
    // row with no comma, an empty first field or a time that does not parse counts as outside.
    const bool in = comma > 0 && Trend::parseRowTime(text.constData(), text.constData() + comma, &ms) && ms >= fromMs_
                    && ms <= toMs_;
    if (!in) {
        // An outside row drops the lines held since the row before it. Held lines are therefore
        // written only when the next row is in the range, or at the recording's end after a row in
        // the range.
        held_.clear();
        lastRowIn_ = false;
        return;
    }
    // The first row in the range of a later recording brings out that recording's block and header
    // before it.
    if (!blockWritten_) {
        write(block_);
        block_.clear();
        blockWritten_ = true;
    }
    write(held_);
    held_.clear();
    write(line);
    lastRowIn_ = true;
    ++rows_;
}

} // namespace

QString Trend::exportTargetProblem(const QString& output, const QString& input, bool force)
{
    const QFileInfo target(output);
    // The link check comes before exists(), because exists() follows the link: a link to a missing
    // file would otherwise pass.
    if (target.isSymLink())
        return QStringLiteral("%1 is a symbolic link; nothing was written (give the file itself)").arg(output);
    if (!target.exists())
        return QString();
    if (target.isDir())
        return QStringLiteral("%1 is a directory; give a file name for the range").arg(output);
    const QFileInfo source(input);
    // Canonical paths compare the files themselves, so a relative path or another name for the
    // input is caught.
    if (source.exists() && target.canonicalFilePath() == source.canonicalFilePath())
        return QStringLiteral("%1 is the recording itself; nothing was written (give another name for the range)")
            .arg(output);
    if (!force)
        return QStringLiteral("%1 exists; nothing was written (add --force to replace it)").arg(output);
    return QString();
}

QString Trend::exportRange(const QString& input, const QString& output, qint64 fromMs, qint64 toMs, int offsetSeconds,
                           qint64* rows)
{
    QFile file;
    FileIdentity identity;
    const QString refused = openRecording(&file, input, &identity);
    if (!refused.isEmpty())
        return QStringLiteral("%1: %2").arg(input, refused);
    // Any return before commit() discards the temporary file, leaving output as it was.
    QSaveFile out(output);
    if (!out.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write %1: %2").arg(output, out.errorString());
    const QByteArray rangeLine = QStringLiteral("# range: %1 to %2")
                                     .arg(isoTime(fromMs, offsetSeconds), isoTime(toMs, offsetSeconds))
                                     .toUtf8();
    RangeWriter writer(&out, fromMs, toMs, rangeLine);
    QByteArray pending;
    bool first = true;
    while (!writer.failed()) {
        const QByteArray chunk = file.read(kChunk);
        if (chunk.isEmpty())
            break;
        pending += chunk;
        int start = 0;
        // Each complete line, with its "\n", goes to the writer. The bytes after the last "\n"
        // wait in pending, and whatever is still there at the end is never passed on.
        for (int end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n', start)) {
            writer.line(pending.mid(start, end + 1 - start), first);
            first = false;
            start = end + 1;
        }
        pending.remove(0, start);
        // A tail longer than the parser's line limit with no line end stops the export, so pending
        // cannot grow without bound.
        if (pending.size() > RecordingParser::kLineLimit)
            return QStringLiteral("%1: a line longer than 1 MiB; not a recording").arg(input);
    }
    if (file.error() != QFileDevice::NoError)
        return QStringLiteral("cannot read %1: %2").arg(input, file.errorString());
    writer.end();
    // end() may still write held lines, so failure is checked after it. commit() renames the
    // temporary file over output.
    if (writer.failed() || !out.commit())
        return QStringLiteral("cannot write %1: %2").arg(output, out.errorString());
    *rows = writer.rows();
    return QString();
}
