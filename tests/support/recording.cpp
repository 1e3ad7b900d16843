/*
 * Runs "vorl record" on a device in a child process and tells when the recorder serves its unit.
 * It serves it when a local-socket endpoint, looked up by device, names this process as its holder
 * and accepts a connection. start() waits for that without turning the event loop, and the
 * destructor asks a recorder that is still running to end, killing it only after 10 s.
 */
#include "support/recording.h"

#include "link/unit_endpoint.h"
#include "support/programs.h"
#include "support/test_main.h"

#include <QLocalSocket>

Recording::~Recording()
{
    if (process_.state() != QProcess::NotRunning) {
        // On Unix terminate() sends SIGTERM, which the recorder can handle; kill() below cannot be
        // handled.
        process_.terminate();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished();
        }
    }
}

bool Recording::start(double interval)
{
#if defined(__SANITIZE_ADDRESS__)
    // Its 256 MB by default: thousands of requests served would look like growth.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Any ASAN_OPTIONS the test was given are kept, with the quarantine size appended after them.
    QStringList asan = env.value(QStringLiteral("ASAN_OPTIONS")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    asan.append(QStringLiteral("quarantine_size_mb=%1").arg(kQuarantineMiB));
    env.insert(QStringLiteral("ASAN_OPTIONS"), asan.join(QLatin1Char(':')));
    process_.setProcessEnvironment(env);
#endif
    // --port comes before the command, as the global option.
    process_.start(binary("vorl"),
                   {QStringLiteral("--port"), device_, QStringLiteral("record"), QStringLiteral("--interval"),
                    QString::number(interval), QStringLiteral("--output"), csv_});
    if (!process_.waitForStarted())
        return false;
    // The pid is kept because processId() reports 0 once the process is no longer running.
    pid_ = process_.processId();
    // Waits up to 15 s without the event loop. A recorder that exits early ends the wait at once,
    // and the second served() call then makes start() return false.
    return waitWithoutEvents([this] { return served() || process_.state() == QProcess::NotRunning; }, 15000)
           && served();
}

bool Recording::served() const
{
    Link::UnitEndpoint endpoint;
    QString why;
    // An endpoint that names any other holder process does not count as this recorder's.
    if (Link::findUnitEndpoint(device_, &endpoint, &why) != Link::EndpointLookup::Found
        || endpoint.holder != process_.processId())
        return false;
    QLocalSocket probe;
    // Finding the name is not enough: the socket must accept a connection within 1 s.
    probe.connectToServer(endpoint.name);
    return probe.waitForConnected(1000);
}

QString Recording::endpoint() const
{
    Link::UnitEndpoint endpoint;
    QString why;
    // The outcome of the lookup is not checked, so a failed lookup returns the name held by a
    // default-constructed endpoint.
    Link::findUnitEndpoint(device_, &endpoint, &why);
    return endpoint.name;
}
