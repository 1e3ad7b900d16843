/*
 * Turns a recorder snapshot into Prometheus' text format and writes it in one step. render builds
 * every sample through Writer, which joins the shared port and laser_serial labels to each one.
 * Row readings are found by matching each Reading's column against the names of
 * Recording::rowQueries(), then parsed by number and scaled by the reading's factor. write hands
 * the finished text to Cli::replaceFile.
 */
#include "cli/metrics_file.h"

#include "cli/output_file.h"

#include "protocol/reply_cleaning.h"
#include "recording/recording_format.h"

#include <QLocale>

#include <cmath>
#include <vector>

namespace {

/// A label value as the text format quotes it; a unit's control characters as their signs.
QString labelValue(const QString& value)
{
    // Control characters become signs first. Backslashes are escaped before quotes and line feeds,
    // or the backslashes added for those would be doubled: a"b becomes "a\"b".
    QString text = Protocol::displayText(value);
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    text.replace(QLatin1Char('"'), QLatin1String("\\\""));
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString sampleValue(double value)
{
    // C locale whatever the caller's; 15 digits hold a Unix time with its milliseconds.
    return QString::number(value, 'g', 15);
}

class Writer
{
public:
    // labels is the shared label list without braces; each add wraps it with extraLabels in
    // braces, so extraLabels must begin with a comma.
    explicit Writer(const QString& labels) : labels_(labels) {}

    void add(const char* name, const char* type, const QString& help, double value,
             const QString& extraLabels = QString())
    {
        // Each call appends three complete lines, for example # HELP, # TYPE, then
        // vorl_up{port="...",laser_serial="..."} 1, so the text always ends with a line feed.
        text_ += QStringLiteral("# HELP %1 %2\n# TYPE %1 %3\n%1{%4%5} %6\n")
                     .arg(QLatin1String(name), help, QLatin1String(type), labels_, extraLabels, sampleValue(value));
    }
    QString text() const { return text_; }

private:
    QString labels_;
    QString text_;
};

} // namespace

const std::vector<Metrics::Reading>& Metrics::readings()
{
    // The unit reports the laser diode current in mA; Prometheus wants base units.
    static const std::vector<Reading> table = {
        {"tec_temperature", "vorl_tec_temperature_celsius", "The TEC temperature (TEMP?), in degrees Celsius.", 1.0},
        {"set_point", "vorl_tec_set_point_celsius", "The TEC set point the unit reports (SETP?), in degrees Celsius.",
         1.0},
        {"tec_voltage", "vorl_tec_voltage_volts", "The TEC voltage (VOLT?), in volts.", 1.0},
        {"tec_current", "vorl_tec_current_amperes", "The TEC current (CURR?), in amperes.", 1.0},
        {"ld_current", "vorl_laser_diode_current_amperes",
         "The laser diode current (PLCR?, reported in mA), in amperes.", 0.001},
        {"body_temperature", "vorl_body_temperature_celsius", "The laser body temperature (PLBT?), in degrees Celsius.",
         1.0},
    };
    return table;
}

std::optional<double> Metrics::number(const QString& reply)
{
    const QString text = reply.trimmed();
    // Digits, a sign and a point only: "nan", "inf", "1e3" and hex are no reading of the unit.
    for (const QChar c : text) {
        if (!c.isDigit() && c != QLatin1Char('.') && c != QLatin1Char('-') && c != QLatin1Char('+'))
            return std::nullopt;
        // QChar::isDigit also accepts non-ASCII digits, which the C locale cannot parse; they are
        // refused here.
        if (c.unicode() > 0x7F)
            return std::nullopt;
    }
    bool ok = false;
    const double value = QLocale::c().toDouble(text, &ok);
    // Text that passes the loop can still fail to parse, such as "+-" or "1.2.3", and gives none.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

QString Metrics::render(const Snapshot& snapshot)
{
    Writer out(
        QStringLiteral("port=%1,laser_serial=%2").arg(labelValue(snapshot.port), labelValue(snapshot.laserSerial)));
    out.add("vorl_up", "gauge",
            QStringLiteral("1 while the unit answers; 0 when the last row got no reply, the link is lost or the "
                           "recording ended."),
            snapshot.up ? 1 : 0);
    // A column's index in this list is its position in snapshot.readings.
    const QStringList columns = [] {
        QStringList names;
        for (const Query& query : Recording::rowQueries())
            names.append(QLatin1String(query.name));
        return names;
    }();
    for (const Reading& reading : readings()) {
        const int at = columns.indexOf(QLatin1String(reading.column));
        // Skipped when the column is no row query, or when the row is shorter than expected, as
        // when no row has been read and readings is empty.
        if (at < 0 || at >= snapshot.readings.size())
            continue;
        // A reply that is no number is left out, never written as 0.
        if (const std::optional<double> value = number(snapshot.readings.at(at)))
            out.add(reading.name, "gauge", QLatin1String(reading.help), *value * reading.factor);
    }
    // An unknown state word leaves the metric out instead of writing it as 0 or 1.
    if (snapshot.laserOn)
        out.add("vorl_laser_on", "gauge", QStringLiteral("1 while the laser is on (PLST?), 0 while it is off."),
                *snapshot.laserOn ? 1 : 0);
    out.add("vorl_connection_losses_total", "counter",
            QStringLiteral("Times the link to the unit was lost since the recording started."),
            static_cast<double>(snapshot.connectionLosses));
    out.add("vorl_rows_total", "counter", QStringLiteral("Rows recorded since the recording started."),
            static_cast<double>(snapshot.rows));
    out.add("vorl_missing_replies_total", "counter",
            QStringLiteral("Queries of a row that got no reply since the recording started."),
            static_cast<double>(snapshot.missingReplies));
    out.add("vorl_client_writes_total", "counter",
            QStringLiteral("Commands that changed the unit, sent by attached programs since the recording started."),
            static_cast<double>(snapshot.clientWrites));
    out.add("vorl_clients", "gauge", QStringLiteral("Programs attached to the recorder."), snapshot.clients);
    if (snapshot.lastReadingS)
        out.add("vorl_last_reading_timestamp_seconds", "gauge",
                QStringLiteral("Unix time of the last row that got a reply from the unit."), *snapshot.lastReadingS);
    // An info metric: its value is 1 and the identity is carried in its labels.
    out.add("vorl_unit_info", "gauge", QStringLiteral("The unit's identity, as read at the start of its recording."), 1,
            QStringLiteral(",unit_firmware=%1,laser_model=%2,laser_firmware=%3")
                .arg(labelValue(snapshot.unitFirmware), labelValue(snapshot.laserModel),
                     labelValue(snapshot.laserFirmware)));
    return out.text();
}

bool Metrics::write(const QString& path, const QString& text, QString* error)
{
    // A temporary file beside path, renamed over it: a reader sees the old file or the new one,
    // never a part, and a failed write leaves the old one.
    return Cli::replaceFile(path, text.toUtf8(), error);
}
