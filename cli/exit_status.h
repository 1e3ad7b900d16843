#pragma once

/// Exit statuses of vorl.
namespace Exit {
constexpr int kDone = 0;
constexpr int kNoUnit = 1; ///< no unit found, the port (or the output file) cannot be opened, or the link was lost
constexpr int kUsage = 2;
constexpr int kRefused = 3; ///< the unit answered "<ERR n>", or did not acknowledge a switch
constexpr int kNoReply = 4; ///< no complete reply within the read timeout
/// record: another unit answered after a reconnect (without --follow-unit); none of its rows written
constexpr int kUnitChanged = 5;

/// A command ended by a signal, as a shell reports one: 128 + its number (130 for SIGINT).
constexpr int interrupted(int signalNumber)
{
    return 128 + signalNumber;
}
} // namespace Exit
