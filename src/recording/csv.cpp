/*
 * Writes and reads CSV fields: field() adds the formula mark and then quotes, split() reads quoted
 * fields back, and unmarked() takes the mark off so a value survives the round trip.
 */
#include "recording/csv.h"

#include <QRegularExpression>

namespace Csv {

namespace {

bool isPlainNumber(const QString& text)
{
    // Matches "-1.50", "1e5" and "-.5", but not "-", "--1" or "1-2".
    static const QRegularExpression number(QStringLiteral(R"(^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$)"));
    return number.match(text).hasMatch();
}

} // namespace

bool needsMark(const QString& value)
{
    // Marks already there count too, so that unmarked() can tell a mark from a value's own "'".
    int start = 0;
    while (start < value.size() && value.at(start) == QLatin1Char('\''))
        ++start;
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    // "=SUM(A1)" and "'=x" need a mark; "-1.5" and "'-1.5" do not.
    return start < value.size() && formulaStarts.contains(value.at(start)) && !isPlainNumber(value.mid(start));
}

QString unmarked(const QString& field)
{
    // "''=x" gives back "'=x", while "'abc" keeps its quote because "abc" never got a mark.
    if (field.startsWith(QLatin1Char('\'')) && needsMark(field.mid(1)))
        return field.mid(1);
    return field;
}

QString field(const QString& raw)
{
    // The mark goes on before quoting: "=1,2" is written as "'=1,2" inside double quotes.
    const QString value = needsMark(raw) ? QLatin1Char('\'') + raw : raw;
    static const QString special = QStringLiteral(",\"\r\n");
    bool quote = false;
    for (const QChar c : value) {
        if (special.contains(c)) {
            quote = true;
            break;
        }
    }
    if (!quote)
        return value;
    QString quoted = value;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString row(const QStringList& values)
{
    QStringList fields;
    fields.reserve(values.size());
    for (const QString& value : values)
        fields.append(field(value));
    return fields.join(QLatin1Char(','));
}

bool split(const QString& line, QStringList* fields, QString* error)
{
    fields->clear();
    QString current;
    int i = 0;
    const int n = line.size();
    for (;;) {
        current.clear();
        // A quoted field ends at a lone quote; a doubled quote inside it stands for one quote.
        if (i < n && line.at(i) == QLatin1Char('"')) {
            ++i;
            for (;;) {
                if (i >= n) {
                    *error = QStringLiteral("a quoted field is not closed");
                    return false;
                }
                if (line.at(i) == QLatin1Char('"')) {
                    if (i + 1 < n && line.at(i + 1) == QLatin1Char('"')) {
                        current.append(QLatin1Char('"'));
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                current.append(line.at(i++));
            }
            if (i < n && line.at(i) != QLatin1Char(',')) {
                *error = QStringLiteral("text follows a closing quote");
                return false;
            }
        } else {
            // An unquoted field runs to the next comma, with any quotes in it kept as they are.
            while (i < n && line.at(i) != QLatin1Char(','))
                current.append(line.at(i++));
        }
        fields->append(current);
        // A trailing comma loops once more and adds an empty last field; an empty line gives one
        // empty field.
        if (i >= n)
            return true;
        ++i; // the comma
    }
}

} // namespace Csv
