#pragma once

#include <QString>

namespace Trend {

/// Writes the rows of the recording `input` whose time lies in [fromMs, toMs] to `output`, as a
/// recording of its own: each recording's "#" block and header before its first row in the
/// range (the first recording's always, with "# range: FROM to TO" added before its header),
/// the rows byte for byte as the file holds them, and the "#" lines between them. A "#" line
/// after a row in the range is kept when the next row is in the range too, or when none follows
/// in that recording. A last line without its line end (a row being written) is left out.
///
/// The output is written to a temporary file beside it and renamed over it when whole. Empty
/// when written; otherwise what went wrong, and the output is left as it was. rows: those written.
QString exportRange(const QString& input, const QString& output, qint64 fromMs, qint64 toMs, int offsetSeconds,
                    qint64* rows);

/// Why output may not be written, or empty: it is the input (by another name too), a folder or
/// a symbolic link, or it exists and force is not given.
QString exportTargetProblem(const QString& output, const QString& input, bool force);

} // namespace Trend
