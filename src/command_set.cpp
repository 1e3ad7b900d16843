/*
 * Helpers around the command tables: building a setting line, cleaning a reply by its Cleaning
 * kind, and recognising a switch's acknowledgement.
 */
#include "command_set.h"

#include "reply_cleaning.h"
#include "serial_connection.h"

using Form = Ui_MainWindow;

const std::array<Query, 12> kReadoutQueries = {{
    {"FIRM?", &Form::VORL_firm, Cleaning::Terminator},
    {"PLID?", &Form::laser_SN, Cleaning::Bracket},
    {"PLMD?", &Form::laser_model, Cleaning::Bracket},
    {"PLFM?", &Form::laser_firm, Cleaning::Terminator},
    {"PLOH?", &Form::laser_time, Cleaning::Terminator},
    {"PLTO?", &Form::laser_uses, Cleaning::Terminator},
    {"PLCR?", &Form::laser_curr, Cleaning::Terminator},
    {"PLBT?", &Form::body_temp, Cleaning::Terminator},
    {"VOLT?", &Form::VORL_volt, Cleaning::Terminator},
    {"CURR?", &Form::VORL_curr, Cleaning::Terminator},
    {"TEMP?", &Form::VORL_temp, Cleaning::Terminator},
    {"SETP?", &Form::VORL_set, Cleaning::Terminator},
}};

const std::array<Query, 3> kTecQueries = {{
    {"VOLT?", &Form::VORL_volt, Cleaning::Terminator},
    {"CURR?", &Form::VORL_curr, Cleaning::Terminator},
    {"TEMP?", &Form::VORL_temp, Cleaning::Terminator},
}};

const std::array<Query, 2> kLaserQueries = {{
    {"PLCR?", &Form::laser_curr, Cleaning::Terminator},
    {"PLBT?", &Form::body_temp, Cleaning::Terminator},
}};

QString withValue(const char* command, const QString& value)
{
    // Example: (":SETT", "25.5") gives ":SETT 25.5"; the unit splits command and value at the
    // first space.
    return QLatin1String(command) + QLatin1Char(' ') + value;
}

QString clean(const QString& reply, Cleaning cleaning)
{
    // Any kind other than Bracket is cleaned as Terminator.
    return cleaning == Cleaning::Bracket ? cleanBrackets(reply) : cleanTerminator(reply);
}

bool isAcknowledgement(const QString& reply)
{
    // Compared before cleaning, with termByte appended. ERR 2, a switch to the state the unit
    // already has, counts as done, so pressing on twice is not a failure.
    return reply == QLatin1String("<ACK>") + QLatin1String(termByte)
           || reply == QLatin1String("<ERR 2>") + QLatin1String(termByte);
}
