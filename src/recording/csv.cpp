#include "csv.h"

namespace Csv {

QString field(const QString& value)
{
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
            while (i < n && line.at(i) != QLatin1Char(','))
                current.append(line.at(i++));
        }
        fields->append(current);
        if (i >= n)
            return true;
        ++i; // the comma
    }
}

} // namespace Csv
