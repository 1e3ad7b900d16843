#pragma once

#include "ui_VORL_interface.h"

#include <QString>

#include <array>

/// How a reply is cleaned before it is shown.
enum class Cleaning { Terminator,
                      Bracket };

/// A query whose cleaned reply replaces a label's text.
struct Query
{
    const char* command;
    QLabel* Ui_MainWindow::*target;
    Cleaning cleaning;
};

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

/// The read-out's queries, in the order they are sent.
extern const std::array<Query, 12> kReadoutQueries;
/// The poll tick's TEC queries, then its laser queries.
extern const std::array<Query, 3> kTecQueries;
extern const std::array<Query, 2> kLaserQueries;

/// A setting command with its value after one space, the value exactly as given.
QString withValue(const char* command, const QString& value);

QString clean(const QString& reply, Cleaning cleaning);

/// A reply, uncleaned, that acknowledges a switch: "<ACK>" or "<ERR 2>", each with CR LF.
bool isAcknowledgement(const QString& reply);
