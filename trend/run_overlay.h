#pragma once

#include "trend/envelope.h"
#include "trend/recording_loader.h"
#include "trend/recording_parser.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include <memory>
#include <utility>
#include <vector>

/// Several recordings on one set of charts: what each file beyond the window's own needs, the
/// shade each file's lines are drawn in, and the legend that names each file and its laser.
namespace Trend {

/// The most files one window draws together: beyond it the shades no longer tell them apart.
constexpr int kMostRuns = 8;

/// How the files' times are laid over each other: on the wall clock, or from each file's start
/// (its elapsed_s), so that runs made days apart lie over each other.
enum class Alignment { Clock, Elapsed };

/// Another file drawn over the window's own: read as the window's is, off the GUI thread.
struct OtherRun
{
    QString path;
    RecordingParser parser;
    Envelope envelope{&parser.data()};
    QString fileProblem;
    QVector<int> series;                     ///< per line of the window, its series in that line's chart
    qint64 shiftMs = 0;                      ///< added to the file's times to place it on the charts
    bool pieceIn = false;                    ///< a piece of the read under way has come
    std::unique_ptr<RecordingLoader> loader; ///< last: ended before the rest goes
};

/// The colour a line of file number index (0: the window's own) is drawn in: the line's own
/// colour for the first file, a shade of it for each other.
QColor shadeOf(const QColor& colour, int index);

/// "laser MODEL SERIAL" from a recording's "#" block; empty when it names none.
QString laserOf(const QStringList& comments);

/// The time a recording started (its first "started:" line), on the rows' clock; the first
/// row's time when the line is missing; 0 without either.
qint64 startOf(const RecordingParser& parser);

/// The first and last time of the rows (each stretch rises in time; a clock set back may put one
/// before another); {0, 0} without rows.
std::pair<qint64, qint64> extentOf(const RecordingData& data);

/// "FILE: what is wrong" for a file read by a parser; empty while all is well.
QString problemOf(const QString& path, const QString& fileProblem, const RecordingParser& parser);

} // namespace Trend

/// The files on show, one a line: each file's lines' shades, its name and its laser.
class RunLegend : public QWidget
{
    Q_OBJECT

public:
    struct Entry
    {
        QString text;
        QVector<QColor> colours;
    };

    explicit RunLegend(QWidget* parent = nullptr);
    void setEntries(const QVector<Entry>& entries);
    const QVector<Entry>& entries() const { return entries_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVector<Entry> entries_;
};
