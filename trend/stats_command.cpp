/*
 * Runs the command-line statistics and export without a window. Options are checked first. Each
 * recording is then read through a RecordingParser in 1 MiB chunks, and its --from and --to are
 * resolved against its first and last row and its clock offset. With --export, the single file's
 * range is written and the run ends; otherwise a RangeReport is built for each file. The reports
 * are printed together at the end, as one text block per file or one JSON document, while each
 * file's problems go to standard error.
 */
#include "trend/stats_command.h"

#include "trend/range_export.h"
#include "trend/range_stats.h"
#include "trend/recording_file.h"
#include "trend/recording_parser.h"
#include "trend/stats_report.h"

#include <QFile>
#include <QTextStream>

#include <limits>
#include <tuple>
#include <vector>

namespace {

// Bytes asked of each read; the buffer of this size is allocated once per file.
constexpr qint64 kChunk = 1 << 20;

// Prints the message with the program's prefix and hands the status back, so a caller can return
// it in one line; where the value is dropped, the caller keeps its own status.
int fail(int status, const QString& text)
{
    QTextStream(stderr) << "vorl-trend: " << text << '\n';
    return status;
}

/// The whole file through the parser. Empty when every row was read; otherwise what is wrong.
/// fatal: nothing can be said of the file.
QString readRecording(const QString& path, RecordingParser* parser, bool* fatal)
{
    *fatal = true;
    QFile file;
    FileIdentity identity;
    const QString refused = Trend::openRecording(&file, path, &identity);
    if (!refused.isEmpty())
        return QStringLiteral("%1: %2").arg(path, refused);
    // Reserves file.size()/64 before reading, e.g. 100000 for a 6,400,000-byte file; a file of
    // size 0 reserves nothing.
    if (file.size() > 0)
        parser->reserve(file.size() / 64);
    QByteArray chunk(int(kChunk), Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(chunk.data(), kChunk);
        if (got < 0)
            return QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        // Reading stops at the end of the file or as soon as feed() takes no more; finish() runs
        // either way, so the rows taken so far count.
        if (got == 0 || !parser->feed(chunk.constData(), got))
            break;
    }
    parser->finish();
    // Fatal only when there is no header, or the parser failed before a single row; past this
    // point the caller still reports the rows read.
    if (!parser->hasHeader() || (parser->failed() && parser->rowsRead() == 0))
        return QStringLiteral("%1: %2").arg(path, parser->failed() ? parser->error()
                                                                   : QStringLiteral("not a recording: no header"));
    *fatal = false;
    // A failure after some rows, like rows left out, is reported without being fatal.
    if (parser->failed())
        return QStringLiteral("%1: %2").arg(path, parser->error());
    if (parser->skippedRows() > 0)
        return QStringLiteral("%1: %2 rows left out, the first at %3")
            .arg(path)
            .arg(parser->skippedRows())
            .arg(parser->rowProblem());
    return QString();
}

} // namespace

int Trend::runStats(const StatsOptions& options)
{
    if (options.files.isEmpty())
        return fail(2, QStringLiteral("give a recording, FILE.csv; see vorl-trend --help"));
    if (!options.exportTo.isEmpty()) {
        if (options.files.size() != 1)
            return fail(2, QStringLiteral("--export takes one recording"));
        if (options.from.isEmpty() || options.to.isEmpty())
            return fail(2, QStringLiteral("--export needs --from T and --to T"));
        const QString problem = exportTargetProblem(options.exportTo, options.files.first(), options.force);
        if (!problem.isEmpty())
            return fail(2, problem);
    }
    // Written as a negation so that NaN is refused along with 0 and negative widths.
    if (!(options.band > 0))
        return fail(2, QStringLiteral("--band needs a width above 0 in °C"));
    // Stays 1 once any file had a problem, even when later files are fine.
    int status = 0;
    std::vector<RangeReport> reports;
    for (const QString& path : options.files) {
        RecordingParser parser;
        bool fatal = false;
        const QString problem = readRecording(path, &parser, &fatal);
        if (!problem.isEmpty()) {
            fail(1, problem);
            status = 1;
            // A non-fatal problem still goes on to report the rows that were read.
            if (fatal)
                continue;
        }
        const RecordingData& data = parser.data();
        const int offset = recordingOffsetSeconds(parser.comments());
        // An empty recording gives 0 for both, so relative times then count from the epoch.
        const qint64 firstMs = data.rows() ? data.timeMs.front() : 0;
        const qint64 lastMs = data.rows() ? data.timeMs.back() : 0;
        // The type's extremes stand for an open end; without --from or --to the range is
        // unbounded, and the report shows real row times instead further down.
        qint64 fromMs = std::numeric_limits<qint64>::min();
        qint64 toMs = std::numeric_limits<qint64>::max();
        // A bad time returns 2 at once and drops the reports of any files already read.
        for (const auto& [text, ms, name] :
             {std::tuple(options.from, &fromMs, "--from"), std::tuple(options.to, &toMs, "--to")}) {
            if (!text.isEmpty() && !parseRangeTime(text, firstMs, lastMs, offset, ms))
                return fail(2, QStringLiteral("%1 needs an ISO 8601 time or seconds from the start, not \"%2\"")
                                   .arg(QLatin1String(name), text));
        }
        // Only reached with a single file, so the export writes its range and ends the run without
        // printing a report.
        if (!options.exportTo.isEmpty()) {
            qint64 rows = 0;
            const QString written = exportRange(path, options.exportTo, fromMs, toMs, offset, &rows);
            if (!written.isEmpty())
                return fail(1, written);
            QTextStream(stderr) << "vorl-trend: " << rows << (rows == 1 ? " row" : " rows") << " written to "
                                << options.exportTo << '\n';
            return status;
        }
        const QByteArray head = fileHead(path);
        // The sums take the file's digits; the range's own are shown.
        const std::vector<int> decimals = textDecimals(head, fromMs, toMs);
        RangeStats stats(&data);
        // The stats get the digits of every row in the head, whatever the range.
        stats.setDecimals(textDecimals(head, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()));
        stats.update();
        std::vector<bool> present;
        for (int column = 0; column < RecordingParser::readingColumns().size(); ++column)
            present.push_back(parser.hasColumn(column));
        RangeReport report = rangeReport(data, stats, present, decimals, fromMs, toMs, options.band);
        report.file = path;
        report.offsetSeconds = offset;
        // An open end is shown as the first or last row's time, so even an empty range prints real
        // bounds.
        if (fromMs == std::numeric_limits<qint64>::min())
            report.fromMs = firstMs;
        if (toMs == std::numeric_limits<qint64>::max())
            report.toMs = lastMs;
        reports.push_back(report);
    }
    QTextStream out(stdout);
    // Text reports are separated by one empty line; JSON puts every file into a single document.
    if (options.json) {
        out << reportJson(reports);
    } else {
        for (std::size_t index = 0; index < reports.size(); ++index)
            out << (index ? "\n" : "") << reportText(reports[index]);
    }
    return status;
}
