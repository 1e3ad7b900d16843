#pragma once

#include "recording_parser.h"

#include <QFileSystemWatcher>
#include <QMap>
#include <QString>
#include <QVector>
#include <QWidget>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

class QLabel;

// Qt 5 keeps Qt Charts in a namespace of its own; Qt 6 does not.
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
QT_CHARTS_USE_NAMESPACE
#endif

/// A chart view that zooms the time axis: a rubber band, the wheel, a double click to reset.
class TrendView : public QChartView
{
    Q_OBJECT

public:
    explicit TrendView(QChart* chart, QWidget* parent = nullptr);

signals:
    /// The wheel asks for the time axis scaled by factor around the time at x (fraction of the plot).
    void wheelZoom(double factor, double fraction);
    void resetRequested();

protected:
    void wheelEvent(QWheelEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

/// The charts of one recording over a shared time axis: the TEC temperature with its set
/// point; the TEC current and voltage; the LD current and the body temperature. Follows the
/// file while it grows.
class TrendWindow : public QWidget
{
public:
    explicit TrendWindow(const QString& path, QWidget* parent = nullptr);

    /// Reads what the file holds now. finish: the file is complete (for --png), so a last
    /// line without its line ending is a problem. False when there is one; see problem().
    bool load(bool finish);
    /// "FILE:N: what is wrong"; empty while all is well.
    QString problem() const { return problem_; }
    int rows() const { return rowCount_; }
    /// Whether the charts were drawn at least partly: a header and a row.
    bool hasData() const { return rowCount_ > 0; }
    int chartCount() const { return charts_.size(); }
    /// The time axis of one chart, in ms since the epoch.
    QPair<qint64, qint64> timeRange(int chart) const;
    TrendView* view(int chart) const { return charts_.at(chart).view; }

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
        QLineSeries* series = nullptr;
        QValueAxis* axis = nullptr;
        int chart = 0;
    };

    void buildCharts();
    void readMore();
    void reload();
    void addRows(const QVector<RecordingParser::Row>& rows);
    void setTimeRange(qint64 fromMs, qint64 toMs, bool byUser);
    void resetZoom();
    void wheelZoom(double factor, double fraction);
    void fitValueAxes();
    void updateSummary();
    void onFileChanged();

    QString path_;
    QFileSystemWatcher watcher_;
    RecordingParser parser_;
    qint64 offset_ = 0;
    QVector<Chart> charts_;
    QMap<QString, Line> lines_; ///< by column name
    QLabel* summary_ = nullptr;
    QLabel* status_ = nullptr;
    QString problem_;
    int rowCount_ = 0;
    qint64 firstMs_ = 0;
    qint64 lastMs_ = 0;
    qint64 viewFromMs_ = 0;
    qint64 viewToMs_ = 0;
    bool zoomed_ = false;
    bool syncing_ = false;
};
