#pragma once

#include <QStringList>

class PortCatalogue;
class QTextStream;

/// Exit statuses of vorl.
namespace Exit {
constexpr int kDone = 0;
constexpr int kNoUnit = 1; ///< no unit found, the port (or the output file) cannot be opened, or the link was lost
constexpr int kUsage = 2;
constexpr int kRefused = 3; ///< the unit answered "<ERR n>", or did not acknowledge a switch
constexpr int kNoReply = 4; ///< no complete reply within the read timeout
} // namespace Exit

/// Where vorl writes. statusLine: standard error is a terminal, so record may show a live
/// status line there.
struct CliStreams
{
    QTextStream& out;
    QTextStream& err;
    bool statusLine = false;
};

/// Runs one vorl command line (arguments[0] is the program); returns the exit status.
/// Without --port the unit is looked for in ports, as the panel does.
int runVorl(const QStringList& arguments, const PortCatalogue& ports, CliStreams io);
