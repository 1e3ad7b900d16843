#pragma once

#include "trend/envelope.h"
#include "trend/recording_file.h"
#include "trend/recording_loader.h"
#include "trend/recording_parser.h"

#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QString>
#include <QVector>
#include <QWidget>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

class QLabel;
class QProgressBar;

// Qt 5 keeps Qt Charts in a namespace of its own; Qt 6 does not.
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
QT_CHARTS_USE_NAMESPACE
#endif

/// A chart view that zooms and pans the time axis: a rubber band and the wheel zoom, a
/// sideways wheel (or shift and the wheel) and the arrow keys pan, a double click resets.
class TrendView : public QChartView
{
    Q_OBJECT

public:
    explicit TrendView(QChart* chart, QWidget* parent = nullptr);

signals:
    /// The wheel asks for the time axis scaled by factor around the time at x (fraction of the plot).
    void wheelZoom(double factor, double fraction);
    /// The time axis moved by this fraction of its span; positive is later.
    void panRequested(double fraction);
    void resetRequested();

protected:
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

/// The charts of one recording over a shared time axis: the TEC temperature with its set
/// point; the TEC current and voltage; the LD current and the body temperature. Follows the
/// file while it grows, and reads it afresh when another file takes its name.
class TrendWindow : public QWidget
{
    Q_OBJECT

public:
    explicit TrendWindow(const QString& path, QWidget* parent = nullptr);

    /// Reads what the file holds now, and returns when it is read. finish: the file is complete
    /// (for --png), so a last line without its line ending is a problem. False when there is a
    /// problem; see problem().
    bool load(bool finish);
    /// Starts reading the file on the reading thread and returns at once: the charts fill in and
    /// a progress bar runs while the rows come. finish as for load().
    void startLoading(bool finish);
    /// Whether a read is still under way.
    bool loading() const { return loader_->busy(); }
    /// Waits until the first piece of the read is in, or the read is over (at most timeoutMs).
    void waitForFirstPiece(int timeoutMs);
    /// "12,345 rows, 40 %, about 3 s left" for a read under way; empty when there is none.
    QString progressText() const;
    /// How often the charts were drawn again from the rows taken as they came, and the GUI
    /// thread's processor time all drawings of the charts took (ns).
    int drawings() const { return drawings_; }
    qint64 drawingCpuNs() const { return drawingCpuNs_; }
    /// The memory a read may count on, in place of what the system has free.
    void setMemoryLimit(quint64 bytes) { loader_->setMemoryLimit(bytes); }
    /// "FILE: what is wrong" (with "line N: " where it is in a line); empty while all is well.
    QString problem() const;
    bool hasHeader() const { return parser_.hasHeader(); }
    qint64 rows() const { return qint64(parser_.data().rows()); }
    int recordings() const { return parser_.recordings(); }
    int chartCount() const { return charts_.size(); }
    /// The time axis of one chart, in ms since the epoch.
    QPair<qint64, qint64> timeRange(int chart) const;
    TrendView* view(int chart) const { return charts_.at(chart).view; }
    /// What the chart draws for a reading column now, each run a piece of line between gaps.
    QVector<QVector<QPointF>> drawnRuns(const QString& column) const;

    /// The time axis scaled by factor around the time at fraction of it, as the wheel does.
    void zoomBy(double factor, double fraction);
    /// The time axis moved by fraction of its span.
    void pan(double fraction);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct Chart
    {
        QChart* chart = nullptr;
        TrendView* view = nullptr;
        QDateTimeAxis* time = nullptr;
        QVector<QValueAxis*> valueAxes; ///< left, then right
    };
    struct Line
    {
        int column = -1; ///< in the parser's reading columns
        int chart = 0;
        QValueAxis* axis = nullptr;
        QPen pen;
        QVector<QLineSeries*> series; ///< the first is in the legend; more as gaps need them
    };

    void buildCharts();
    void readMore();
    void reload();
    void takeRows();
    void takePiece(RecordingPiece& piece);
    void showProgress(const RecordingPiece& piece);
    void setTimeRange(qint64 fromMs, qint64 toMs, bool byUser);
    void resetZoom();
    void redraw();
    int plotWidth() const;
    QLineSeries* addSeries(Line& line);
    void updateSummary();
    void onFileChanged();

    QString path_;
    QFileSystemWatcher watcher_;
    RecordingParser parser_;
    Envelope envelope_{&parser_.data()};
    QString fileProblem_;
    QVector<Chart> charts_;
    QVector<Line> lines_;
    QLabel* summary_ = nullptr;
    QLabel* status_ = nullptr;
    qint64 firstMs_ = 0;
    qint64 lastMs_ = 0;
    qint64 viewFromMs_ = 0;
    qint64 viewToMs_ = 0;
    bool zoomed_ = false;
    bool syncing_ = false;
    bool redrawQueued_ = false;
    int drawnWidth_ = 0; ///< the pixel columns of the envelope on show
    QProgressBar* progress_ = nullptr;
    QElapsedTimer readClock_;   ///< since the read under way began
    qint64 readFromOffset_ = 0; ///< where in the file it began
    qint64 readOffset_ = 0;     ///< and where it stands
    qint64 readSize_ = 0;       ///< the file's size when it began
    bool pieceIn_ = false;      ///< a piece of the read under way has come
    QElapsedTimer sinceDrawn_;  ///< the charts are drawn again now and then while rows come
    bool stopped_ = false;      ///< closed: nothing more is read
    int drawings_ = 0;
    qint64 drawingCpuNs_ = 0;
    std::unique_ptr<RecordingLoader> loader_; ///< last: ended before the rest goes
};
