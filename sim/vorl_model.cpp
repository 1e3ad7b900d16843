/*
 * Simulates the unit's command protocol in memory. handle first brings the TEC temperature and
 * laser hours up to the given time and strips a trailing CR. It then sends a line with no space to
 * query and a line with a space to setting, split at the first space. Queries read or switch
 * state, settings check a parsed number against the class limits, and every reply gets CR LF.
 */
#include "sim/vorl_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

// Reply codes: ERR 1 for an unknown command, ERR 2 for switching the laser to the state it already
// has, ERR 3 for a rejected value.
const std::string kAck = "<ACK>";
const std::string kErrUnknown = "<ERR 1>";
const std::string kErrSameState = "<ERR 2>";
const std::string kErrValue = "<ERR 3>";

std::string fixed(double value, int decimals)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

/// A whole-text decimal number; no leading or trailing junk.
bool parseNumber(const std::string& text, double* value)
{
    // Leading whitespace is refused here because strtod would skip it; trailing junk ("12x") fails
    // the end check, and "inf" or "nan" fail isfinite.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())))
        return false;
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(parsed))
        return false;
    *value = parsed;
    return true;
}

} // namespace

VorlModel::VorlModel(double nowS, std::string laserSerial, bool steady)
    : clockS_(nowS),
      laserSerial_(std::move(laserSerial)),
      steady_(steady)
{
    if (steady_)
        temperature_ = setPoint_;
}

void VorlModel::advance(double nowS)
{
    const double dt = nowS - clockS_;
    // Time that stands still or runs back changes nothing, and clockS_ is never moved back.
    if (dt <= 0)
        return;
    // Exponential approach: after one time constant (4 s) the gap shrinks by about 63 %, so from
    // 22 toward 25 the reading is about 23.90.
    temperature_ += (setPoint_ - temperature_) * (1.0 - std::exp(-dt / kTecTimeConstantS));
    // Hours accrue only while the laser is on: 36 s adds 0.01 h.
    if (laserOn_)
        hours_ += dt / 3600.0;
    clockS_ = nowS;
}

double VorlModel::temperature(double nowS)
{
    advance(nowS);
    return temperature_;
}

std::string VorlModel::handle(const std::string& line, double nowS)
{
    advance(nowS);
    std::string command = line;
    if (!command.empty() && command.back() == '\r')
        command.pop_back();
    const auto space = command.find(' ');
    // A line with a space goes to setting even when it is a query, so "TEMP? x" answers ERR 1.
    const std::string reply = space == std::string::npos ? query(command, nowS)
                                                         : setting(command.substr(0, space), command.substr(space + 1));
    return reply + "\r\n";
}

std::string VorlModel::query(const std::string& command, double nowS)
{
    // Cooling or heating effort follows the distance to the set point, as a PI loop would.
    const double effortA = std::clamp(0.35 * (setPoint_ - temperature_) + 0.02 * (setPoint_ - 22.0), -1.5, 1.5);
    if (command == ":PLAC")
        return kAck;
    if (command == "FIRM?")
        return "VORL 2.6 FW 3.12";
    if (command == "PLID?")
        return "<" + laserSerial_ + ">";
    if (command == "PLMD?")
        return "<LDM-405-50>";
    if (command == "PLFM?")
        return "1.08.2";
    if (command == "PLOH?")
        return "Laser time: " + fixed(hours_, 1) + " h";
    if (command == "PLTO?")
        return "Laser uses: " + std::to_string(uses_);
    if (command == "PLCR?")
        return fixed(laserOn_ ? currentSavedMa_ : 0.0, 1);
    // 27.5 plus a slow 0.4 swing unless steady, plus 1.2 while the laser is on; steady and on
    // reads 28.70.
    if (command == "PLBT?")
        return fixed(27.5 + (steady_ ? 0.0 : 0.4 * std::sin(nowS / 90.0)) + (laserOn_ ? 1.2 : 0.0), 2);
    // Example: set point 25 and TEC at 22 give an effort of 0.35*3 + 0.02*3 = 1.11 A, so VOLT?
    // answers 2.442 and CURR? 1.110.
    if (command == "VOLT?")
        return fixed(effortA * 2.2, 3);
    if (command == "CURR?")
        return fixed(effortA, 3);
    if (command == "TEMP?")
        return fixed(temperature_, 2);
    if (command == "SETP?")
        return fixed(setPoint_, 2);
    if (command == "PLST?")
        return laserOn_ ? "APC" : "OFF";
    if (command == "PLDC?")
        return std::to_string(powerSet_);
    if (command == "PLSC?")
        return fixed(currentSetMa_, 1);
    if (command == ":PLON" || command == ":PLOF") {
        const bool on = command == ":PLON";
        if (laserOn_ == on)
            return kErrSameState;
        laserOn_ = on;
        // uses_ counts each switch from off to on.
        if (on)
            ++uses_;
        return kAck;
    }
    // Until :PLSV, a :PLDC value shows only in PLSC?; PLCR? reports the saved current.
    if (command == ":PLSV") {
        currentSavedMa_ = currentSetMa_;
        return kAck;
    }
    return kErrUnknown;
}

std::string VorlModel::setting(const std::string& command, const std::string& value)
{
    double number = 0;
    const bool isNumber = parseNumber(value, &number);
    if (command == ":PLDC") {
        if (!isNumber || number < 0 || number > kCurrentMaxMa)
            return kErrValue;
        currentSetMa_ = number;
        return kAck;
    }
    if (command == ":PLSD") {
        // Power must be whole: "12.5" gives ERR 3, while "4095.0" sets 4095.
        if (!isNumber || number < 0 || number > kPowerMax || number != std::floor(number))
            return kErrValue;
        powerSet_ = static_cast<int>(number);
        return kAck;
    }
    if (command == ":SETT") {
        if (!isNumber || number < kSetPointMin || number > kSetPointMax)
            return kErrValue;
        setPoint_ = number;
        return kAck;
    }
    return kErrUnknown;
}
