#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

/// The recorder's readings in Prometheus' text format, for node_exporter's textfile collector
/// (windows_exporter's on Windows): one gauge or counter per reading, each with HELP and TYPE
/// and the labels port and laser_serial, no timestamps, ending with a line feed.
namespace Metrics {

/// What one write of the file tells.
struct Snapshot
{
    QString port;        ///< the port as given
    QString laserSerial; ///< the unit's laser serial number, as recorded
    QString unitFirmware;
    QString laserModel;
    QString laserFirmware;
    bool up = false;             ///< the last row got a reply and the link holds
    QStringList readings;        ///< the last row's cleaned replies, in Recording::rowQueries() order; empty: none
    std::optional<bool> laserOn; ///< from the laser's state word; none when it was no known word
    qint64 connectionLosses = 0;
    qint64 rows = 0;
    qint64 missingReplies = 0;
    std::optional<double> lastReadingS; ///< Unix time of the last row that got a reply
    qint64 clientWrites = 0;            ///< commands that changed the unit, sent by attached programs
    int clients = 0;                    ///< programs attached to the recorder now
};

/// The metric name each row column is written under, and the factor from the unit's reply
/// to the metric's base unit.
struct Reading
{
    const char* column;
    const char* name;
    const char* help;
    double factor;
};

/// Every reading the file may hold, in the order written.
const std::vector<Reading>& readings();

/// The text of the file: only complete lines, the last ending with a line feed.
QString render(const Snapshot& snapshot);

/// A reply as a sample value: a plain decimal number (C locale), finite; none otherwise.
std::optional<double> number(const QString& reply);

/// Writes the file at path whole or not at all: a temporary file in the same folder, then a
/// rename over it (a link at path is replaced, never followed). False with the reason in
/// *error, path as it was.
bool write(const QString& path, const QString& text, QString* error);

} // namespace Metrics
