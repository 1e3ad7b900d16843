#pragma once

#include "trend/envelope.h"
#include "trend/range_stats.h"
#include "trend/recording_marks.h"
#include "trend/stats_report.h"

#include <QTimer>
#include <QVector>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QTableWidget;
class TrendView;

/// The numbers of a stretch of the recording, beside the charts: the selected range (shift and
/// drag across a chart, or between the two cursors), or the whole view when none is selected.
/// Per line the count, gaps, mean, lowest, highest, peak to peak, standard deviation and drift;
/// the set point's steps with the TEC temperature's settling (within a band the panel lets be
/// set); two cursors (ctrl and a click), each with its time and values, and the Δt and each
/// line's Δ between them. Copy (or ctrl+C) puts the table on the clipboard as tab-separated text.
///
/// It watches the charts' mouse events and draws over them what it marks: the range, the
/// cursors, each step and its settling.
class RangeTool : public QWidget
{
    Q_OBJECT

public:
    using ColumnShown = std::function<bool(int column)>;
    RangeTool(const QVector<TrendView*>& charts, const Envelope* envelope, ColumnShown shown,
              QWidget* parent = nullptr);
    ~RangeTool() override;

    /// The rows the charts draw from (the window's own, or rows given in memory), and the file
    /// whose first rows tell each column's digits (empty: told from the values).
    void setData(const RecordingData* data, const QString& path);
    /// Forgets every row: the file is read afresh.
    void clear();
    /// The charts show another time range, or have more rows; offsetSeconds: the recording's.
    void viewChanged(int offsetSeconds);

    /// The range the numbers are of: the selection, or the view.
    std::pair<qint64, qint64> range() const;
    bool hasSelection() const { return selected_; }
    /// Selects [fromMs, toMs]; an empty range (toMs < fromMs) takes the selection away.
    void select(qint64 fromMs, qint64 toMs);
    const Trend::RangeReport& report() const { return report_; }
    /// Whether rows are still being summed (a long file, a piece at a time); the numbers shown
    /// are then of the rows before.
    bool counting() const { return data_ && stats_.builtRows() < data_->rows(); }
    /// The table as tab-separated text, as Copy puts it on the clipboard.
    QString tabText() const;

    using ShiftOf = std::function<qint64()>;
    using OffsetOf = std::function<int()>;
    /// Another file drawn over the charts: its numbers over the same stretch, in a block of their
    /// own. shiftMs: what its times are moved by on the charts; offset: its offset from UTC.
    void addRun(const RecordingData* data, const QString& path, ColumnShown shown, ShiftOf shiftMs, OffsetOf offset);
    int runCount() const { return int(runs_.size()); }
    /// The other file's numbers over the range, on its own clock.
    const Trend::RangeReport& runReport(int run) const;
    /// The cursors' rows; rows() of the data where a cursor is not placed.
    std::size_t cursorRow(int cursor) const { return cursors_[cursor]; }
    /// Places a cursor at the row nearest to the time.
    void placeCursor(int cursor, qint64 ms);
    QString cursorText() const;
    QTableWidget* table() const { return table_; }
    double band() const;
    void setBand(double band);

    void copy() const;

    using MarksSource = std::function<QVector<RecordingMark>()>;
    /// Where the recording's marks come from (the window's parser); none without it.
    void setMarks(MarksSource marks) { marks_ = std::move(marks); }
    /// The time a mark stands at: its own, or the row after it (the last row when none came).
    qint64 markTime(const RecordingMark& mark) const;
    /// The whole text of the marks within 3 pixels of x on the chart, one a line; empty when none.
    QString markTextAt(const TrendView* view, double x) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Overlay;
    struct Run;

    qint64 timeAt(const TrendView* view, double x) const;
    void refresh();
    void showReport();
    void showCursors();
    /// The other files' numbers; false while one's rows are still being summed.
    bool refreshRuns(qint64 fromMs, qint64 toMs);

    QVector<TrendView*> charts_;
    MarksSource marks_;
    bool tipShown_ = false;
    QVector<Overlay*> overlays_;
    const Envelope* envelope_;
    ColumnShown shown_;
    const RecordingData* data_ = nullptr;
    QString path_;
    RangeStats stats_{nullptr};
    std::vector<Trend::RowDigits> headDigits_; ///< of the file's first rows
    bool decimalsKnown_ = false;
    int offsetSeconds_ = 0;
    bool selected_ = false;
    qint64 selectFromMs_ = 0;
    qint64 selectToMs_ = 0;
    bool dragging_ = false;
    qint64 dragFromMs_ = 0;
    std::size_t cursors_[2] = {0, 0};
    bool cursorPlaced_[2] = {false, false};
    int nextCursor_ = 0;
    Trend::RangeReport report_;
    QTimer counting_; ///< the next piece of a long file's sums
    QLabel* heading_ = nullptr;
    QTableWidget* table_ = nullptr;
    QStringList shownColumns_;
    QLabel* steps_ = nullptr;
    QLabel* cursorBox_ = nullptr;
    QDoubleSpinBox* band_ = nullptr;
    QPushButton* copy_ = nullptr;
    std::vector<std::unique_ptr<Run>> runs_;
};
