#pragma once

#include "trend/envelope.h"
#include "trend/recording_file.h"
#include "trend/recording_parser.h"
#include "trend/trend_view.h"

#include <QFileSystemWatcher>
#include <QString>
#include <QVector>
#include <QWidget>

class QLabel;

/// The charts of one recording over a shared time axis: the TEC temperature with its set
/// point; the TEC current and voltage; the LD current and the body temperature. Follows the
/// file while it grows, and reads it afresh when another file takes its name.
class TrendWindow : public QWidget
{
    Q_OBJECT

public:
    explicit TrendWindow(const QString& path, QWidget* parent = nullptr);

    /// Reads what the file holds now. finish: the file is complete (for --png), so a last
    /// line without its line ending is a problem. False when there is a problem; see problem().
    bool load(bool finish);
    /// "FILE: what is wrong" (with "line N: " where it is in a line); empty while all is well.
    QString problem() const;
    bool hasHeader() const { return parser_.hasHeader(); }
    qint64 rows() const { return qint64(rows_->rows()); }
    int recordings() const { return parser_.recordings(); }
    int chartCount() const { return charts_.size(); }
    /// The time axis of one chart, in ms since the epoch.
    QPair<qint64, qint64> timeRange(int chart) const;
    TrendView* view(int chart) const { return charts_.at(chart); }
    /// What the chart draws for a reading column now, each run a piece of line between gaps.
    QVector<QVector<QPointF>> drawnRuns(const QString& column) const;

    /// The time axis scaled by factor around the time at fraction of it, as the wheel does.
    void zoomBy(double factor, double fraction);
    /// The time axis moved by fraction of its span.
    void pan(double fraction);
    /// The pointer at this fraction of the time axis: a line there on every chart with its time
    /// and each line's value; negative takes it away.
    void hoverAt(double fraction);

    /// Shows rows held in memory instead of a file's (the benchmark's year, the tests' own
    /// rows): offsetSeconds is the recording's offset from UTC. The file is no longer followed.
    void showRows(RecordingData rows, int offsetSeconds);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Line
    {
        int column = -1; ///< in the parser's reading columns
        int chart = 0;
        int series = 0; ///< in its chart's view
    };

    void buildCharts();
    void readMore();
    void reload();
    void takeRows();
    void setTimeRange(qint64 fromMs, qint64 toMs, bool byUser);
    void resetZoom();
    void redraw();
    int plotWidth() const;
    bool hasColumn(int column) const;
    /// The recording's offset from UTC, from its "# started:" line; UTC without one.
    int offsetSeconds() const;
    void updateHover();
    void updateSummary();
    void onFileChanged();

    QString path_;
    QFileSystemWatcher watcher_;
    RecordingParser parser_;
    const RecordingData* rows_ = &parser_.data(); ///< the parser's, or shown by showRows()
    RecordingData ownRows_;
    bool ownRowsShown_ = false;
    int ownOffsetSeconds_ = 0;
    Envelope envelope_{&parser_.data()};
    FileIdentity identity_;
    bool haveIdentity_ = false;
    qint64 offset_ = 0;
    QString fileProblem_;
    QVector<TrendView*> charts_;
    QVector<Line> lines_;
    QLabel* summary_ = nullptr;
    QLabel* status_ = nullptr;
    qint64 firstMs_ = 0;
    qint64 lastMs_ = 0;
    qint64 viewFromMs_ = 0;
    qint64 viewToMs_ = 0;
    bool zoomed_ = false;
    double hoverFraction_ = -1;
    int drawnWidth_ = 0; ///< the pixel columns of the envelope on show
};
