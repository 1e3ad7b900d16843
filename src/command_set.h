#pragma once

#include <QString>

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

/// A setting command with its value after one space, the value exactly as given.
QString withValue(const char* command, const QString& value);

QString clean(const QString& reply, Cleaning cleaning);

/// A reply, uncleaned, that acknowledges a switch: "<ACK>" or "<ERR 2>", each with CR LF.
bool isAcknowledgement(const QString& reply);
