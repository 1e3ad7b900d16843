#pragma once

#include "protocol/reply_cleaning.h"

#include <QString>
#include <QStringList>

#include <array>

/// Line terminator of every command and reply.
constexpr char termByte[] = "\r\n";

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

namespace Queries {
// Each query once; the tables below list them in the order they are sent.
inline constexpr Query kUnitFirmware = {"FIRM?", "VORL_firm", Cleaning::Terminator, "unit_firmware", "Unit firmware"};
inline constexpr Query kLaserSerial = {"PLID?", "laser_SN", Cleaning::Bracket, "laser_serial", "Laser serial number"};
inline constexpr Query kLaserModel = {"PLMD?", "laser_model", Cleaning::Bracket, "laser_model", "Laser model"};
inline constexpr Query kLaserFirmware
    = {"PLFM?", "laser_firm", Cleaning::Terminator, "laser_firmware", "Laser firmware"};
inline constexpr Query kLaserTime = {"PLOH?", "laser_time", Cleaning::Terminator, "laser_time", "Laser time"};
inline constexpr Query kLaserUses = {"PLTO?", "laser_uses", Cleaning::Terminator, "laser_uses", "Laser uses"};
inline constexpr Query kLdCurrent = {"PLCR?", "laser_curr", Cleaning::Terminator, "ld_current", "LD current"};
inline constexpr Query kBodyTemperature
    = {"PLBT?", "body_temp", Cleaning::Terminator, "body_temperature", "Body temperature"};
inline constexpr Query kTecVoltage = {"VOLT?", "VORL_volt", Cleaning::Terminator, "tec_voltage", "TEC voltage"};
inline constexpr Query kTecCurrent = {"CURR?", "VORL_curr", Cleaning::Terminator, "tec_current", "TEC current"};
inline constexpr Query kTecTemperature
    = {"TEMP?", "VORL_temp", Cleaning::Terminator, "tec_temperature", "TEC temperature"};
inline constexpr Query kSetPoint = {"SETP?", "VORL_set", Cleaning::Terminator, "set_point", "Set point"};
} // namespace Queries

/// The set point's query, in the read-out and in every row vorl records.
inline constexpr Query kSetPointQuery = Queries::kSetPoint;

/// The read-out's queries, in the order they are sent; the laser state query follows them.
inline constexpr std::array<Query, 12> kReadoutQueries = {{
    Queries::kUnitFirmware,
    Queries::kLaserSerial,
    Queries::kLaserModel,
    Queries::kLaserFirmware,
    Queries::kLaserTime,
    Queries::kLaserUses,
    Queries::kLdCurrent,
    Queries::kBodyTemperature,
    Queries::kTecVoltage,
    Queries::kTecCurrent,
    Queries::kTecTemperature,
    Queries::kSetPoint,
}};

/// The poll tick's TEC queries; the tick sends them first.
inline constexpr std::array<Query, 3> kTecQueries
    = {{Queries::kTecVoltage, Queries::kTecCurrent, Queries::kTecTemperature}};

/// The poll tick's laser queries, after the TEC's.
inline constexpr std::array<Query, 2> kLaserQueries = {{Queries::kLdCurrent, Queries::kBodyTemperature}};

namespace Protocol {
/// A setting command with its value after one space, the value exactly as given.
QString withValue(const char* command, const QString& value);

/// A reply, uncleaned, that acknowledges a switch: "<ACK>" or "<ERR 2>", each with CR LF.
bool isAcknowledgement(const QString& reply);

/// A reply that refuses a command: "<ERR" first once the terminators are cleaned off.
bool isRefusal(const QString& reply);

/// A value may go after a setting command only without a line break: CR or LF would end the
/// command early and send the rest as a command of its own.
bool maySend(const QString& value);

/// What is wrong when values may not be sent: "NAME holds a line break", names joined with
/// " and " ("... hold a line break").
QString lineBreakProblem(const QStringList& names);
} // namespace Protocol
