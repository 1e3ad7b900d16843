#pragma once

#include <QString>
#include <QStringList>

/// A built program's path: in VORL_BIN_DIR, which CTest sets.
QString binary(const char* name);

/// How a program that was run ended, and what it wrote.
struct Result
{
    int status = -1; ///< its exit status; -1 when it crashed, did not start or did not finish
    QString out;
    QString err;
};

/// What the test does while the program runs.
enum class WhileRunning {
    Block,      ///< waits for it, nothing else runs
    TurnEvents, ///< the event loop turns (an in-process server answers it)
};

/// Runs vorl with args to its end, killed past timeoutMs.
Result runVorl(const QStringList& args, WhileRunning how = WhileRunning::Block, int timeoutMs = 30000);
