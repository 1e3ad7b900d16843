/*
 * Derives the recording layout from the query tables: a row's six readings are the TEC queries,
 * the laser queries and the set point, and identityQueries() gives the read-out's remaining
 * queries.
 */
#include "recording/recording_format.h"

#include <cstring>

namespace Recording {

std::vector<Query> rowQueries()
{
    std::vector<Query> queries(kTecQueries.begin(), kTecQueries.end());
    queries.insert(queries.end(), kLaserQueries.begin(), kLaserQueries.end());
    queries.push_back(kSetPointQuery);
    Q_ASSERT(queries.size() == kReadingCount);
    return queries;
}

std::vector<Query> identityQueries()
{
    const std::vector<Query> inRow = rowQueries();
    std::vector<Query> identity;
    for (const Query& query : kReadoutQueries) {
        bool recorded = false;
        // Queries are compared by command text, not by pointer; the six left over are unit
        // firmware, serial, model, laser firmware, time and uses.
        for (const Query& row : inRow)
            recorded = recorded || std::strcmp(row.command, query.command) == 0;
        if (!recorded)
            identity.push_back(query);
    }
    return identity;
}

QStringList columns()
{
    QStringList names = {QLatin1String(kTimeColumn), QLatin1String(kElapsedColumn)};
    for (const Query& query : rowQueries())
        names.append(QLatin1String(query.name));
    return names;
}

QString timestamp(const QDateTime& time)
{
    const int offset = time.offsetFromUtc();
    // The offset is in seconds: -18000 gives "-05:00", +19800 gives "+05:30", and UTC gives
    // "+00:00".
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"))
           + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
           + QStringLiteral("%1:%2")
                 .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                 .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

} // namespace Recording
