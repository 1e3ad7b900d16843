#pragma once

#include <QString>
#include <QStringList>

/// RFC 4180 fields: quoted when they hold a comma, a double quote, CR or LF, with every double
/// quote doubled; left as they are otherwise.
namespace Csv {

QString field(const QString& value);

/// The fields joined by commas, without a line ending.
QString row(const QStringList& values);

/// Splits one line (its line ending removed) into fields. False, with the reason in *error,
/// when a quoted field is not closed or text follows its closing quote.
bool split(const QString& line, QStringList* fields, QString* error);

} // namespace Csv
