#pragma once

#include <QObject>

class QSocketNotifier;
class QWinEventNotifier;

/// Delivers the signals that end a program from outside (SIGINT, SIGTERM, SIGHUP, SIGQUIT and
/// SIGPIPE on Linux: ctrl+c, kill, a logout or a closed terminal, ctrl+\, a reader that went
/// away; ctrl+c, ctrl+break and a closed console on
/// Windows) as received() in the event loop, so the program can end as a close would: ports
/// closed, lock files gone, files complete. The handler itself only wakes the loop.
///
/// A blocking wait (the serial exchange's) cannot wait for the loop: it asks requested()
/// between short slices, and ends early once a signal came.
///
/// A signal the process was started with ignored (nohup, a background job) stays ignored.
/// At most one instance exists at a time; destroying it restores the earlier handling.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    /// False when the signals could not be caught; they then end the process as before.
    bool isActive() const { return active_; }

    /// The first signal that arrived while an instance exists, or 0: the program is to end.
    /// Safe to ask at any time, with or without an instance.
    static int requested();

signals:
    /// One of the signals arrived; signalNumber is SIGINT, SIGTERM, SIGHUP, SIGQUIT or SIGPIPE.
    void received(int signalNumber);

private:
    bool active_ = false;
#ifdef Q_OS_LINUX
    void readSignal();
    QSocketNotifier* notifier_ = nullptr;
#endif
#ifdef Q_OS_WIN
    QWinEventNotifier* notifier_ = nullptr;
#endif
};
