#pragma once

#include "trend/envelope.h"
#include "trend/range_tool.h"
#include "trend/recording_file.h"
#include "trend/recording_loader.h"
#include "trend/recording_parser.h"
#include "trend/run_overlay.h"
#include "trend/trend_view.h"

#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QString>
#include <QTimer>
#include <QVector>
#include <QWidget>

class QComboBox;
class QLabel;
class QVBoxLayout;
class QProgressBar;

/// The charts of one recording over a shared time axis: the TEC temperature with its set
/// point; the TEC current and voltage; the LD current and the body temperature. Follows the
/// file while it grows, and reads it afresh when another file takes its name.
class TrendWindow : public QWidget
{
    Q_OBJECT

public:
    explicit TrendWindow(const QString& path, QWidget* parent = nullptr);

    /// Draws another recording over the charts, in its own shade (up to Trend::kMostRuns files in
    /// all). Called before the files are read.
    void addRun(const QString& path);
    /// The files drawn beyond the window's own.
    int runCount() const { return int(runs_.size()); }
    const RecordingData& runRows(int run) const { return runs_.at(std::size_t(run))->parser.data(); }
    /// How the files' times are laid over each other.
    void setAlignment(Trend::Alignment alignment);
    Trend::Alignment alignment() const { return alignment_; }
    /// What moves a file's times onto the charts: 0 for the window's own.
    qint64 runShiftMs(int run) const { return runs_.at(std::size_t(run))->shiftMs; }
    RunLegend* legend() const { return legend_; }

    /// Reads what the file holds now, and returns when it is read. finish: the file is complete
    /// (for --png), so a last line without its line ending is a problem. False when there is a
    /// problem; see problem().
    bool load(bool finish);
    /// Starts reading the file on the reading thread and returns at once: the charts fill in and
    /// a progress bar runs while the rows come. finish as for load().
    void startLoading(bool finish);
    /// Whether a read is still under way.
    bool loading() const;
    /// Whether the thread that reads the file has ended (closed: it reads nothing more).
    bool readerEnded() const { return loader_->readerEnded(); }
    /// Pieces of the file's own reader sent that the window has not taken yet.
    int piecesAhead() const { return loader_->piecesAhead(); }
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
    qint64 rows() const { return qint64(rows_->rows()); }
    int recordings() const { return parser_.recordings(); }
    int chartCount() const { return charts_.size(); }
    /// The time axis of one chart, in ms since the epoch.
    QPair<qint64, qint64> timeRange(int chart) const;
    TrendView* view(int chart) const { return charts_.at(chart); }
    /// The range's numbers beside the charts, the cursors and what they mark.
    RangeTool* rangeTool() const { return rangeTool_; }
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
    void closeEvent(QCloseEvent* event) override;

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
    void takePiece(RecordingPiece& piece);
    /// The progress, and the charts drawn again now and then while rows come.
    void showPiece(const RecordingPiece& piece);
    void showProgress(const RecordingPiece& piece);
    /// The charts from the rows taken so far (whole: even while the window is hidden), and the
    /// summary above them.
    void drawTaken(bool whole);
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
    void takeRunPiece(Trend::OtherRun& run, RecordingPiece& piece);
    /// Each other file's shift, and the time axis over every file.
    void placeRuns();
    void updateLegend();

    QString path_;
    QFileSystemWatcher watcher_;
    RecordingParser parser_;
    const RecordingData* rows_ = &parser_.data(); ///< the parser's, or shown by showRows()
    RecordingData ownRows_;
    bool ownRowsShown_ = false;
    int ownOffsetSeconds_ = 0;
    Envelope envelope_{&parser_.data()};
    QString fileProblem_;
    QVector<TrendView*> charts_;
    QVector<Line> lines_;
    QLabel* summary_ = nullptr;
    RangeTool* rangeTool_ = nullptr;
    QLabel* status_ = nullptr;
    qint64 firstMs_ = 0;
    qint64 lastMs_ = 0;
    qint64 viewFromMs_ = 0;
    qint64 viewToMs_ = 0;
    bool zoomed_ = false;
    double hoverFraction_ = -1;
    int drawnWidth_ = 0; ///< the pixel columns of the envelope on show
    QProgressBar* progress_ = nullptr;
    QElapsedTimer readClock_;   ///< since the read under way began
    qint64 readFromOffset_ = 0; ///< where in the file it began
    qint64 readOffset_ = 0;     ///< and where it stands
    qint64 readSize_ = 0;       ///< the file's size when it began
    bool pieceIn_ = false;      ///< a piece of the read under way has come
    QElapsedTimer sinceDrawn_;  ///< the charts are drawn again now and then while rows come
    QTimer drawSoon_;           ///< such a drawing, in a turn after the one that took the rows
    bool stopped_ = false;      ///< closed, or out of memory: nothing more is read
    int drawings_ = 0;
    qint64 drawingCpuNs_ = 0;
    QVBoxLayout* layout_ = nullptr;
    RunLegend* legend_ = nullptr;
    QComboBox* alignBox_ = nullptr;
    Trend::Alignment alignment_ = Trend::Alignment::Clock;
    std::vector<std::unique_ptr<Trend::OtherRun>> runs_;
    std::unique_ptr<RecordingLoader> loader_; ///< last: ended before the rest goes
};
