#include "recording_parser.h"

#include "csv.h"
#include "recording_format.h"

#include <QDateTime>
#include <QSet>

#include <cmath>
#include <limits>

bool RecordingParser::feed(const QByteArray& bytes)
{
    if (failed())
        return false;
    pending_.append(bytes);
    int start = 0;
    for (;;) {
        const int end = pending_.indexOf('\n', start);
        if (end < 0)
            break;
        ++line_;
        const bool ok = readLine(pending_.mid(start, end - start));
        start = end + 1;
        if (!ok) {
            pending_.clear();
            return false;
        }
    }
    pending_.remove(0, start);
    // Nothing vorl writes comes near this without a line end: a file of another kind.
    if (pending_.size() > 1 << 20)
        return fail(line_ + 1, QStringLiteral("not a recording: a line longer than 1 MiB"));
    return true;
}

bool RecordingParser::finish()
{
    if (failed())
        return false;
    if (!pending_.isEmpty())
        return fail(line_ + 1, QStringLiteral("the last line is incomplete: the file ends in the middle of a row"));
    if (!hasHeader()) {
        return fail(line_ == 0 ? 1 : line_,
                    line_ == 0 ? QStringLiteral("not a recording: the file is empty")
                               : QStringLiteral("not a recording: there is no header row (%1)").arg(Recording::columns().join(QLatin1Char(','))));
    }
    return true;
}

QVector<RecordingParser::Row> RecordingParser::takeRows()
{
    QVector<Row> rows;
    rows.swap(rows_);
    return rows;
}

bool RecordingParser::fail(int line, const QString& text)
{
    errorLine_ = line;
    error_ = QStringLiteral("line %1: %2").arg(line).arg(text);
    return false;
}

bool RecordingParser::readLine(const QByteArray& bytes)
{
    QByteArray raw = bytes;
    if (raw.endsWith('\r'))
        raw.chop(1);
    const QString text = QString::fromUtf8(raw.constData(), raw.size());
    if (raw.contains('\0') || text.contains(QChar(QChar::ReplacementCharacter)))
        return fail(line_, QStringLiteral("not a recording: this line is not text"));
    if (text.startsWith(QLatin1Char('#'))) {
        comments_.append(text.mid(1).trimmed());
        return true;
    }
    if (text.trimmed().isEmpty())
        return true;
    QStringList fields;
    QString problem;
    if (!Csv::split(text, &fields, &problem))
        return fail(line_, problem);
    if (!hasHeader())
        return readHeader(fields);

    if (fields.size() != columns_.size())
        return fail(line_, QStringLiteral("%1 fields where the header has %2").arg(fields.size()).arg(columns_.size()));
    const QDateTime time = QDateTime::fromString(fields.at(timeIndex_), Qt::ISODateWithMs);
    if (!time.isValid())
        return fail(line_, QStringLiteral("\"%1\" is not a time").arg(fields.at(timeIndex_).left(40)));
    Row row{time.toMSecsSinceEpoch(), {}};
    row.values.reserve(readingIndex_.size());
    for (int index : readingIndex_) {
        bool ok = false;
        const double value = fields.at(index).toDouble(&ok);
        row.values.append(ok && std::isfinite(value) ? value : std::numeric_limits<double>::quiet_NaN());
    }
    rows_.append(row);
    return true;
}

bool RecordingParser::readHeader(const QStringList& fields)
{
    const QStringList known = Recording::columns();
    int knownCount = 0;
    for (const QString& field : fields)
        knownCount += known.contains(field) ? 1 : 0;
    if (knownCount == 0 || !fields.contains(QLatin1String(Recording::kTimeColumn)))
        return fail(line_, QStringLiteral("not a recording: the first row is not a header of vorl record (%1)").arg(known.join(QLatin1Char(','))));
    QSet<QString> seen;
    for (const QString& field : fields) {
        if (!known.contains(field))
            return fail(line_, QStringLiteral("unknown column \"%1\" in the header (known: %2)").arg(field.left(40), known.join(QLatin1Char(','))));
        if (seen.contains(field))
            return fail(line_, QStringLiteral("column \"%1\" appears twice in the header").arg(field));
        seen.insert(field);
    }
    columns_ = fields;
    timeIndex_ = fields.indexOf(QLatin1String(Recording::kTimeColumn));
    for (int i = 0; i < fields.size(); ++i) {
        if (i == timeIndex_ || fields.at(i) == QLatin1String(Recording::kElapsedColumn))
            continue;
        readings_.append(fields.at(i));
        readingIndex_.append(i);
    }
    return true;
}
