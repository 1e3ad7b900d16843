#pragma once

#include <string>

/// A simulated VORL unit with no I/O: one command line in, one reply line (ending CR LF) out.
///
/// Time is given with each command, in seconds on any monotonic scale, so tests step the
/// clock instead of waiting.
class VorlModel
{
public:
    static constexpr double kTecTimeConstantS = 4.0;
    static constexpr double kSetPointMin = 5.0;
    static constexpr double kSetPointMax = 45.0;
    static constexpr double kCurrentMaxMa = 120.0;
    static constexpr int kPowerMax = 8191;

    static constexpr char kLaserSerial[] = "LD-40417";

    /// laserSerial: what "PLID?" answers, inside its brackets (another unit has another).
    /// steady: the TEC starts settled at its set point and the laser body's temperature does
    /// not drift, so readings change only when a command changes the unit.
    explicit VorlModel(double nowS = 0.0, std::string laserSerial = kLaserSerial, bool steady = false);

    /// line: the command as received up to its LF (a trailing CR is the terminator's).
    std::string handle(const std::string& line, double nowS);

    double temperature(double nowS);

private:
    void advance(double nowS);
    std::string query(const std::string& command, double nowS);
    std::string setting(const std::string& command, const std::string& value);

    double clockS_;
    std::string laserSerial_;
    bool steady_;
    double temperature_ = 22.0;
    double setPoint_ = 25.0;
    bool laserOn_ = false;
    double currentSetMa_ = 45.0;   // LD current, as set
    int powerSet_ = 4095;          // optical power DAC, as set
    double currentSavedMa_ = 45.0; // what the laser runs at
    int uses_ = 412;
    double hours_ = 1287.4;
};
