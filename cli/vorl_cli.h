#pragma once

#include "cli/exit_status.h"

#include <QStringList>

class PortCatalogue;
class QTextStream;

/// Where vorl writes. statusLine: standard error is a terminal, so record may show a live
/// status line there.
struct CliStreams
{
    QTextStream& out;
    QTextStream& err;
    bool statusLine = false;
};

namespace Cli {
/// Runs one vorl command line (arguments[0] is the program); returns the exit status.
/// Without --port the unit is looked for in ports, as the panel does.
int runVorl(const QStringList& arguments, const PortCatalogue& ports, CliStreams io);
} // namespace Cli
