#pragma once

#include "trend/envelope.h"

#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <utility>
#include <vector>

/// One chart of the viewer, drawn by hand with QPainter: a title, a legend, a value axis on
/// the left and one on the right when a line has its own, the time axis below, and the
/// envelope of each line (one pass, thin lines, no antialiasing where rows are dense). Every
/// text is drawn as plain text.
///
/// Zooming and panning are asked of the window, which keeps the charts on one time range: a
/// drag across the chart or the wheel zooms, a right click zooms out, the arrow keys, a
/// sideways wheel or shift and the wheel pan, a double click shows the whole recording.
/// The pointer's time and the values there are shown as the window tells them (setHover).
class TrendView : public QWidget
{
    Q_OBJECT

public:
    struct Series
    {
        QString name;
        QColor color;
        bool dashed = false;
        bool right = false;   ///< on the right-hand axis
        bool shown = true;    ///< the recording has the column
        bool inLegend = true; ///< named in the chart's legend (another file's lines are named in the window's)
        Envelope::Line line;  ///< what is drawn now
    };

    explicit TrendView(const QString& title, QWidget* parent = nullptr);

    /// Adds a line; its index is the order of the calls.
    void addSeries(const QString& name, const QColor& color, bool dashed, bool right, bool inLegend = true);
    int seriesCount() const { return int(series_.size()); }
    const Series& series(int index) const { return series_.at(std::size_t(index)); }
    void setShown(int index, bool shown);

    /// What to draw: the time range, the recording's offset from UTC, each line's envelope (in
    /// the order of addSeries) and the breaks in the range. Painted at the next paint event.
    void setContent(qint64 fromMs, qint64 toMs, int offsetSeconds, std::vector<Envelope::Line> lines,
                    std::vector<std::pair<qint64, qint64>> breaks);
    qint64 fromMs() const { return fromMs_; }
    qint64 toMs() const { return toMs_; }

    /// The vertical line at this time with the text beside it; an empty text takes it away.
    void setHover(qint64 ms, const QStringList& text);
    QStringList hoverText() const { return hoverText_; }

    /// Where the lines are drawn, in the widget's coordinates. It depends only on the size and
    /// the font, so the window knows the width before any line is made.
    QRectF plotArea() const;

signals:
    /// The wheel asks for the time axis scaled by factor around the time at x (fraction of the plot).
    void wheelZoom(double factor, double fraction);
    /// The time axis moved by this fraction of its span; positive is later.
    void panRequested(double fraction);
    /// A drag across the plot from one fraction of its width to another.
    void rangeSelected(double fromFraction, double toFraction);
    void resetRequested();
    /// The pointer is over the plot at this fraction of its width; negative: it left.
    void hovered(double fraction);

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    double fractionAt(double x) const;
    /// The lowest and highest value of the lines on one side; low > high when none.
    std::pair<double, double> sideRange(bool right) const;
    /// Thin lines by the painter; the vertical bars of dense ones into layer_, pixel by pixel.
    void drawLine(QPainter& painter, const Series& series, const QRectF& plot, double low, double high);

    QImage layer_;         ///< the bars of dense lines over the plot, in device pixels
    bool layered_ = false; ///< the layer holds a bar
    QString title_;
    std::vector<Series> series_;
    std::vector<std::pair<qint64, qint64>> breaks_;
    qint64 fromMs_ = 0;
    qint64 toMs_ = 0;
    int offsetSeconds_ = 0;
    qint64 hoverMs_ = 0;
    QStringList hoverText_;
    bool dragging_ = false;
    double dragFrom_ = 0;
    double dragTo_ = 0;
};
