#pragma once

#include "unit_link.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTextStream>
#include <QTimer>

#include <memory>

class PortCatalogue;

/// vorl record: one CSV row per interval until a count, a duration or a signal ends it.
class Recorder : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        double intervalS = 1.0;
        double durationS = 0; ///< 0: no limit
        int count = 0;        ///< 0: no limit
        QString output;       ///< empty: standard output
    };

    Recorder(const QString& port, const PortCatalogue& ports, const Options& options, QTextStream& out,
             QTextStream& err, bool statusLine);
    ~Recorder() override;

    /// Records until done; returns the exit status.
    int run();

private:
    void takeRow();
    void scheduleNext();
    void finish();
    void onLost();
    /// Writes and flushes one line; sync: to the disk as well, where the system allows.
    void writeLine(const QString& line, bool sync = true);
    void showStatus();
    void clearStatus();
    /// Elapsed time of interval slot k, in ms.
    qint64 slotMs(qint64 k) const { return static_cast<qint64>(k * options_.intervalS * 1000.0 + 0.5); }

    UnitLink link_;
    Options options_;
    QTextStream& stdout_;
    QTextStream& err_;
    bool statusLine_;
    QFile file_;
    QTextStream fileStream_;
    QTextStream* sink_ = nullptr;
    QEventLoop loop_;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 nextSlot_ = 0;
    int rows_ = 0;
    bool lostTold_ = false;
    bool writeFailed_ = false;
    bool finished_ = false;
    QString lastTemperature_;
    int statusWidth_ = 0;
};
