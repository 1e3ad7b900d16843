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
/// in the main window form. The panel and the companion tools walk the same tables.
struct Query
{
    const char* command;
    const char* field;
    Cleaning cleaning;
};

/// The read-out's queries, in the order they are sent; the laser state query follows them.
inline constexpr std::array<Query, 12> kReadoutQueries = {{
    {"FIRM?", "VORL_firm", Cleaning::Terminator},
    {"PLID?", "laser_SN", Cleaning::Bracket},
    {"PLMD?", "laser_model", Cleaning::Bracket},
    {"PLFM?", "laser_firm", Cleaning::Terminator},
    {"PLOH?", "laser_time", Cleaning::Terminator},
    {"PLTO?", "laser_uses", Cleaning::Terminator},
    {"PLCR?", "laser_curr", Cleaning::Terminator},
    {"PLBT?", "body_temp", Cleaning::Terminator},
    {"VOLT?", "VORL_volt", Cleaning::Terminator},
    {"CURR?", "VORL_curr", Cleaning::Terminator},
    {"TEMP?", "VORL_temp", Cleaning::Terminator},
    {"SETP?", "VORL_set", Cleaning::Terminator},
}};

/// The poll tick's TEC queries; the tick sends them first.
inline constexpr std::array<Query, 3> kTecQueries = {{
    {"VOLT?", "VORL_volt", Cleaning::Terminator},
    {"CURR?", "VORL_curr", Cleaning::Terminator},
    {"TEMP?", "VORL_temp", Cleaning::Terminator},
}};

/// The poll tick's laser queries, after the TEC's.
inline constexpr std::array<Query, 2> kLaserQueries = {{
    {"PLCR?", "laser_curr", Cleaning::Terminator},
    {"PLBT?", "body_temp", Cleaning::Terminator},
}};

/// A setting command with its value after one space, the value exactly as given.
QString withValue(const char* command, const QString& value);

QString clean(const QString& reply, Cleaning cleaning);

/// A reply, uncleaned, that acknowledges a switch: "<ACK>" or "<ERR 2>", each with CR LF.
bool isAcknowledgement(const QString& reply);
