#pragma once

#include "cli/exit_status.h"

#include <QStringList>

class PortCatalogue;
class QTextStream;

/// Where vorl writes. statusLine: standard error is a terminal, so record may show a live
/// status line there. outTerminal: standard output is a terminal. outFd: the descriptor behind
/// out, which record writes its rows to directly, so that each goes whole or not at all; -1:
/// through out.
struct CliStreams
{
    QTextStream& out;
    QTextStream& err;
    bool statusLine = false;
    bool outTerminal = false;
    int outFd = -1;
};

namespace Cli {
/// Runs one vorl command line (arguments[0] is the program); returns the exit status.
/// Without --port the unit is looked for in ports, as the panel does.
int runVorl(const QStringList& arguments, const PortCatalogue& ports, CliStreams io);
} // namespace Cli
