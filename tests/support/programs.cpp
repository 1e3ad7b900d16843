/*
 * Finds built programs through VORL_BIN_DIR and runs vorl as a child process, returning its exit
 * status and both streams decoded as UTF-8. The two waiting modes differ only in whether the
 * test's event loop turns in the meantime. Either way, a run past its timeout is killed, and that
 * is reported through err with status -1.
 */
#include "support/programs.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QtTest>

QString binary(const char* name)
{
    return QDir(qEnvironmentVariable("VORL_BIN_DIR")).filePath(QLatin1String(name));
}

Result runVorl(const QStringList& args, WhileRunning how, int timeoutMs)
{
    QProcess process;
    process.start(binary("vorl"), args);
    Result result;
    bool finished = false;
    if (how == WhileRunning::Block) {
        finished = process.waitForFinished(timeoutMs);
    } else {
        // A program that fails to start is reported before any wait, and its status stays -1.
        if (!process.waitForStarted()) {
            result.err = QStringLiteral("(did not start)");
            return result;
        }
        const QDeadlineTimer deadline(timeoutMs);
        // qWait turns the event loop in 10 ms steps, so servers in this process can answer while
        // the deadline runs.
        while (process.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(10);
        finished = process.state() == QProcess::NotRunning;
    }
    if (!finished) {
        // The process is killed and then reaped, so no child outlives the test; whatever it wrote
        // is dropped.
        process.kill();
        process.waitForFinished();
        result.err = QStringLiteral("(did not finish)");
        return result;
    }
    // A crash maps to -1, the same value as not finishing, so a test tells the two apart by err.
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}
