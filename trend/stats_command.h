#pragma once

#include <QString>
#include <QStringList>

namespace Trend {

/// What vorl-trend --stats and --export are asked.
struct StatsOptions
{
    QStringList files;
    QString from; ///< empty: the first row
    QString to;   ///< empty: the last row
    double band = 0.1;
    bool json = false;
    QString exportTo; ///< --export OUT.csv; empty for --stats
    bool force = false;
};

/// Runs --stats (the range table and the set point steps of each file on standard output) or
/// --export, without a window. Returns the exit status: 0 done; 1 a file is refused or not a
/// recording, has rows that were left out, or the range cannot be written; 2 usage.
int runStats(const StatsOptions& options);

} // namespace Trend
