/*
 * Wires a VorlModel to a PtyServer: each line the server receives is answered by the model,
 * stamped with the seconds since construction.
 */
#include "sim/simulated_unit.h"

#include <utility>

SimulatedUnit::SimulatedUnit(ServerOptions options, std::string laserSerial, bool steady)
    : started_(std::chrono::steady_clock::now()),
      model_(0.0, std::move(laserSerial), steady),
      server_([this](const std::string& line) { return respond(line); }, std::move(options))
{}

std::optional<Reply> SimulatedUnit::respond(const std::string& line)
{
    // Only the server's thread calls this, one line at a time.
    const double nowS = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    // The model was built at time 0, so it agrees with seconds counted from started_.
    return Reply{model_.handle(line, nowS), 0};
}
