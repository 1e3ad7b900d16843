#pragma once

#include <QProcess>
#include <QString>

/// vorl record on a simulated unit, serving it, in a folder of the test's own.
class Recording
{
public:
    /// AddressSanitizer's quarantine for the recorder, in MiB, so freed blocks do not pass for growth.
    static constexpr int kQuarantineMiB = 8;

    Recording(const QString& device, const QString& csv) : device_(device), csv_(csv) {}
    /// Ended as systemd ends it, so its port's lock file goes with it; killed only if it hangs.
    ~Recording();

    /// Started and serving its unit; interval in seconds between rows.
    bool start(double interval = 0.25);
    /// Its endpoint is there and answers (one left by a killed recorder is there too).
    bool served() const;
    QString endpoint() const;
    qint64 pid() const { return pid_; }
    /// The recorder has ended (the event loop may have seen it already).
    bool waitForEnd() { return process_.state() == QProcess::NotRunning || process_.waitForFinished(10000); }
    QProcess& process() { return process_; }
    QString csv() const { return csv_; }

private:
    QString device_;
    QString csv_;
    QProcess process_;
    qint64 pid_ = 0;
};
