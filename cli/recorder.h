#pragma once

#include "cli/metrics_file.h"
#include "cli/output_file.h"
#include "cli/unit_link.h"
#include "cli/vorl_cli.h"
#include "link/port_claim.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTextStream>
#include <QTimer>

#include <memory>

class PortCatalogue;
class TerminationSignals;
class UnitServer;

/// vorl record: one CSV row per interval until a count, a duration or a signal ends it.
class Recorder : public QObject
{
    Q_OBJECT

public:
    using Existing = Cli::Existing;

    struct Options
    {
        double intervalS = 1.0;
        double durationS = 0; ///< 0: no limit
        int count = 0;        ///< 0: no limit
        QString output;       ///< empty: standard output
        Existing existing = Existing::Refuse;
        bool followUnit = false; ///< another unit after a reconnect starts a new recording
        QString metrics;         ///< the Prometheus text file; empty: none
        QString serveGroup;      ///< a group whose members may attach, beside this user; empty: none
    };

    /// termination: the process's signals; one received while recording ends it.
    Recorder(const QString& port, const PortCatalogue& ports, const Options& options, CliStreams io,
             TerminationSignals& termination);

    ~Recorder() override;

    /// Records until done; returns the exit status.
    int run();

private:
    /// Opens the output as options_.existing says, and locks it; false, told, when it cannot be.
    bool openOutput();
    /// Reads the unit's identity into *values (cleaned, a cut reply marked): Exit::kDone, or
    /// the failure's status, told unless quiet.
    int readIdentity(bool quiet, QStringList* values);
    /// The "#" block of a recording and its header row.
    void writeHeader();
    /// After a reconnect: the identity again, before any row. False when no row is to be taken
    /// now (the unit did not answer it, or the recording ends).
    bool checkIdentity();
    void takeRow();
    void scheduleNext();
    void finish(int status = Exit::kDone);
    void onLost();
    /// Once the lost port is closed: its lock file held, so that no other program takes the
    /// unit before the recorder opens it again.
    void holdClaim();
    /// Opens the port again, letting go of the claim just before; false, the claim taken
    /// again, when it cannot.
    bool reopen();
    void writeMetrics();
    /// Serves the unit to the programs that attach (unit_server.h); told when it cannot.
    void startServing();
    /// A client's write, as a "#" line and in the metrics.
    void noteWrite(const QString& time, const QString& command, const Link::ExchangeResult& result, const QString& by);
    /// Writes and flushes one line; sync: to the disk as well, where the system allows. A line
    /// that cannot be written whole is taken back from a file, so the file ends with the last
    /// whole line; the first failure is told. last: tried even after a failure ("# ended").
    void writeLine(const QString& line, bool sync = true, bool last = false);
    void showStatus();
    void clearStatus();
    /// Elapsed time of interval slot k, in ms.
    qint64 slotMs(qint64 k) const { return static_cast<qint64>(k * options_.intervalS * 1000.0 + 0.5); }
    /// When --duration ends, on clock_.
    qint64 endMs() const { return static_cast<qint64>(options_.durationS * 1000.0 + 0.5); }

    UnitLink link_;
    Options options_;
    QTextStream& stdout_;
    QTextStream& err_;
    bool statusLine_;
    bool outTerminal_;
    int outFd_;
    TerminationSignals& signals_;
    QFile file_;
    bool toStdout_ = false;
    QEventLoop loop_;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 recordingStartNs_ = 0; ///< on clock_: where this recording's elapsed_s is 0
    QStringList identity_;        ///< the recorded unit's identity, as readIdentity gives it
    bool identityUnansweredTold_ = false;
    Metrics::Snapshot metrics_;
    bool metricsFailed_ = false;
    qint64 nextSlot_ = 0;
    int rows_ = 0;
    bool lostTold_ = false;
    bool writeFailed_ = false;
    bool finished_ = false;
    bool lastCut_ = false; ///< a reply of the last row was cut at the link's limit
    QString lastTemperature_;
    int statusWidth_ = 0;
    std::unique_ptr<UnitServer> server_;
    bool rowHeld_ = false; ///< a row came due while a client held the unit
    QString device_;       ///< the real path of the device last opened
    PortClaim claim_;
};
