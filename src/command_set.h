#pragma once

#include <QString>

#include <array>

/// How a reply is cleaned before it is shown.
enum class Cleaning { Terminator,
                      Bracket };

namespace Command {
constexpr char kStartup[] = ":PLAC";
constexpr char kLaserState[] = "PLST?";
constexpr char kLaserOn[] = ":PLON";
constexpr char kLaserOff[] = ":PLOF";
constexpr char kReadPower[] = "PLDC?";   ///< fills the optical power field
constexpr char kReadCurrent[] = "PLSC?"; ///< fills the LD current field
constexpr char kSetPower[] = ":PLSD";
constexpr char kSetCurrent[] = ":PLDC";
constexpr char kStoreSettings[] = ":PLSV";
constexpr char kSetSetPoint[] = ":SETT";
constexpr char kReadSetPoint[] = "SETP?";
} // namespace Command

/// A query whose cleaned reply fills one field of the window, named by the field's object name
/// in the main window form. The panel and the companion tools walk the same tables: the
/// window by field, vorl by name (its output keys and recording columns) and label.
struct Query
{
    const char* command;
    const char* field;
    Cleaning cleaning;
    const char* name;  ///< a key for scripts: vorl's "name: value" lines, JSON and CSV columns
    const char* label; ///< the value in words, for legends and help texts
};

/// The set point's query, in the read-out and in every row vorl records.
inline constexpr Query kSetPointQuery = {"SETP?", "VORL_set", Cleaning::Terminator, "set_point", "Set point"};

/// The read-out's queries, in the order they are sent; the laser state query follows them.
inline constexpr std::array<Query, 12> kReadoutQueries = {{
    {"FIRM?", "VORL_firm", Cleaning::Terminator, "unit_firmware", "Unit firmware"},
    {"PLID?", "laser_SN", Cleaning::Bracket, "laser_serial", "Laser serial number"},
    {"PLMD?", "laser_model", Cleaning::Bracket, "laser_model", "Laser model"},
    {"PLFM?", "laser_firm", Cleaning::Terminator, "laser_firmware", "Laser firmware"},
    {"PLOH?", "laser_time", Cleaning::Terminator, "laser_time", "Laser time"},
    {"PLTO?", "laser_uses", Cleaning::Terminator, "laser_uses", "Laser uses"},
    {"PLCR?", "laser_curr", Cleaning::Terminator, "ld_current", "LD current"},
    {"PLBT?", "body_temp", Cleaning::Terminator, "body_temperature", "Body temperature"},
    {"VOLT?", "VORL_volt", Cleaning::Terminator, "tec_voltage", "TEC voltage"},
    {"CURR?", "VORL_curr", Cleaning::Terminator, "tec_current", "TEC current"},
    {"TEMP?", "VORL_temp", Cleaning::Terminator, "tec_temperature", "TEC temperature"},
    kSetPointQuery,
}};

/// The poll tick's TEC queries; the tick sends them first.
inline constexpr std::array<Query, 3> kTecQueries = {{
    {"VOLT?", "VORL_volt", Cleaning::Terminator, "tec_voltage", "TEC voltage"},
    {"CURR?", "VORL_curr", Cleaning::Terminator, "tec_current", "TEC current"},
    {"TEMP?", "VORL_temp", Cleaning::Terminator, "tec_temperature", "TEC temperature"},
}};

/// The poll tick's laser queries, after the TEC's.
inline constexpr std::array<Query, 2> kLaserQueries = {{
    {"PLCR?", "laser_curr", Cleaning::Terminator, "ld_current", "LD current"},
    {"PLBT?", "body_temp", Cleaning::Terminator, "body_temperature", "Body temperature"},
}};

/// A setting command with its value after one space, the value exactly as given.
QString withValue(const char* command, const QString& value);

QString clean(const QString& reply, Cleaning cleaning);

/// A reply, uncleaned, that acknowledges a switch: "<ACK>" or "<ERR 2>", each with CR LF.
bool isAcknowledgement(const QString& reply);
