#pragma once

#include "sim/pty_server.h"
#include "sim/vorl_model.h"

#include <chrono>
#include <string>

/// The simulated unit served on a new pseudo-terminal, on the real clock.
class SimulatedUnit
{
public:
    /// laserSerial: the unit's laser serial number ("PLID?"); another unit has another.
    /// steady: readings that do not drift (VorlModel).
    explicit SimulatedUnit(ServerOptions options = {}, std::string laserSerial = VorlModel::kLaserSerial,
                           bool steady = false);

    bool start(std::string* error = nullptr) { return server_.start(error); }
    std::string devicePath() const { return server_.devicePath(); }
    PtyServer& server() { return server_; }

private:
    std::optional<Reply> respond(const std::string& line);

    std::chrono::steady_clock::time_point started_;
    VorlModel model_;
    PtyServer server_;
};
