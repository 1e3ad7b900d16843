#pragma once

#include "protocol/command_set.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <vector>

/// What a recording of vorl record holds, shared by the recorder and vorl-trend.
///
/// A recording starts with "#" lines (the unit's identity, the start time), then a header row
/// and one row per interval: the local time, the seconds since the start, then one cleaned
/// reply per recorded query. "#" lines may follow anywhere (a lost and regained link).
namespace Recording {

constexpr char kTimeColumn[] = "time";
constexpr char kElapsedColumn[] = "elapsed_s";

/// The readings of one row: the poll tick's, then the set point.
constexpr std::size_t kReadingCount = kTecQueries.size() + kLaserQueries.size() + 1;

/// The queries of one row, in the order they are sent and their columns stand: the poll
/// tick's readings, then the set point; kReadingCount of them.
std::vector<Query> rowQueries();

/// The read-out's queries that are not in a row: the unit's identity.
std::vector<Query> identityQueries();

/// The header row's names, in order.
QStringList columns();

/// ISO 8601 local time with milliseconds and the offset from UTC, e.g.
/// "2026-12-16T23:40:00.125+01:00".
QString timestamp(const QDateTime& time);

} // namespace Recording
