#pragma once

#include <QString>
#include <QStringList>

/// RFC 4180 fields: quoted when they hold a comma, a double quote, CR or LF, with every double
/// quote doubled; left as they are otherwise.
///
/// A value that a spreadsheet would take for a formula (it starts with "=", "+", "-", "@", TAB
/// or CR and is not a plain number) is written with a leading "'", as OWASP advises for CSV
/// exports; "-1.50" stays "-1.50". A value that already starts with "'" in front of such a
/// start gets one more, so unmarked() gives every value back as it was.
namespace Csv {

QString field(const QString& value);

/// The fields joined by commas, without a line ending.
QString row(const QStringList& values);

/// Splits one line (its line ending removed) into fields, as they stand in the file (marks
/// kept). False, with the reason in *error, when a quoted field is not closed or text follows
/// its closing quote.
bool split(const QString& line, QStringList* fields, QString* error);

/// Whether a value gets the leading "'" when written.
bool needsMark(const QString& value);

/// A field as split() gives it, with the leading "'" of field() taken off again.
QString unmarked(const QString& field);

} // namespace Csv
