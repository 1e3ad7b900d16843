/*
 * Draws a time chart widget: series of precomputed Envelope lines against one shared time axis,
 * with left and, if a series asks for it, right value axes, shaded breaks, a hover line with text
 * and a drag selection. addSeries fixes each series' index in order of calls; setContent then
 * hands over the lines by those indices, with the time window, the clock offset and the break
 * intervals, and setShown toggles a series. paintEvent takes each side's value range from its
 * shown lines, asks Trend::valueTicks and timeTicks for the ticks, and paints from the background
 * up to the hover box. Input is not applied here: wheel, keys and mouse emit requests with
 * positions as fractions of the plot width, for the owner to answer with a new setContent.
 */
#include "trend/trend_view.h"

#include "trend/axis_ticks.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

const QColor kGrid(0xe6, 0xe6, 0xe6);
const QColor kAxis(0x70, 0x70, 0x70);
const QColor kText(0x30, 0x30, 0x30);
// The fill behind a break, drawn under the lines.
const QColor kBreak(0xd8, 0xd8, 0xd8);

// Wide enough for the longest label valueTicks gives ("-1.23457e+38"), so the plot's width
// never waits for the values.
QString widestValueLabel()
{
    return QStringLiteral("-8.8888e+88");
}

} // namespace

TrendView::TrendView(const QString& title, QWidget* parent) : QWidget(parent), title_(title)
{
    // Strong focus so the arrow and zoom keys arrive; mouse tracking so hover is reported without
    // a button held.
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    // Opaque painting holds because paintEvent fills the whole rectangle white first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumHeight(100);
}

void TrendView::addSeries(const QString& name, const QColor& color, bool dashed, bool right, bool inLegend)
{
    Series series;
    series.name = name;
    series.color = color;
    series.dashed = dashed;
    series.right = right;
    series.inLegend = inLegend;
    // The series' place in series_ is the index setContent's lines and setShown use.
    series_.push_back(series);
}

void TrendView::setShown(int index, bool shown)
{
    // at() throws std::out_of_range for an index no series has.
    series_.at(std::size_t(index)).shown = shown;
    update();
}

void TrendView::setContent(qint64 fromMs, qint64 toMs, int offsetSeconds, std::vector<Envelope::Line> lines,
                           std::vector<std::pair<qint64, qint64>> breaks)
{
    fromMs_ = fromMs;
    toMs_ = toMs;
    offsetSeconds_ = offsetSeconds;
    // Lines go to series by index: extra lines are dropped, and series beyond them keep their
    // previous line.
    for (std::size_t i = 0; i < series_.size() && i < lines.size(); ++i)
        series_[i].line = std::move(lines[i]);
    breaks_ = std::move(breaks);
    update();
}

void TrendView::setHover(qint64 ms, const QStringList& text)
{
    // An unchanged hover does not repaint.
    if (ms == hoverMs_ && text == hoverText_)
        return;
    hoverMs_ = ms;
    hoverText_ = text;
    update();
}

QRectF TrendView::plotArea() const
{
    const QFontMetrics metrics = fontMetrics();
    const int line = metrics.height();
    // Both side margins take the widest label plus 10 px.
    const int axis = metrics.horizontalAdvance(widestValueLabel()) + 10;
    const double top = 2 * line + 10;   // the title and the legend
    const double bottom = 2 * line + 8; // the time and the date below it
    // Room for a right-hand axis whether or not this chart has one: the charts stand one above
    // the other on one time axis, so each plot spans the same pixels.
    return QRectF(axis, top, std::max(10.0, width() - 2.0 * axis), std::max(10.0, height() - top - bottom));
}

std::pair<double, double> TrendView::sideRange(bool right) const
{
    double low = 0;
    double high = -1;
    for (const Series& series : series_) {
        // low > high marks "nothing yet": a series with an empty line, a hidden one, or one of the
        // other side is skipped.
        if (series.right != right || !series.shown || series.line.low > series.line.high)
            continue;
        const bool none = low > high;
        low = none ? series.line.low : std::min(low, series.line.low);
        high = none ? series.line.high : std::max(high, series.line.high);
    }
    // No shown line on this side: returns the empty (0, -1), which callers test before use.
    if (low > high)
        return {low, high};
    // A little room above and below; a flat line gets a band of its own. Halved first, so two
    // values near a float's limits do not overflow.
    const double room = high > low ? (high / 2 - low / 2) * 0.12 : std::max(std::abs(high) * 0.01, 0.05);
    return {low - room, high + room};
}

void TrendView::drawLine(QPainter& painter, const Series& series, const QRectF& plot, double low, double high)
{
    const QVector<QPointF>& points = series.line.points;
    if (points.isEmpty())
        return;
    const double sx = plot.width() / double(toMs_ - fromMs_);
    // The halving gives height/(high − low) without computing high − low itself; the caller
    // ensures toMs_ > fromMs_ and low < high, so neither divisor is 0.
    const double sy = plot.height() / (high / 2 - low / 2) / 2;
    const double x0 = plot.left();
    const double y0 = plot.bottom();
    auto map = [&](const QPointF& p) {
        return QPointF(x0 + (p.x() - double(fromMs_)) * sx, y0 - (p.y() / 2 - low / 2) * 2 * sy);
    };
    // Dense lines are vertical bars a pixel apart: antialiasing only blurs them, at a cost.
    const bool dense = points.size() >= plot.width() / 2;
    painter.setRenderHint(QPainter::Antialiasing, !dense);
    QPen pen(series.color, 1);
    pen.setCosmetic(true);
    // One pixel, dashed too: a wider dashed pen is cut into polygons point by point.
    if (series.dashed)
        pen.setStyle(Qt::DashLine);
    painter.setPen(pen);
    // Indices into points where each run between gaps begins; the last run ends with the points.
    const std::vector<int>& starts = series.line.starts;
    QVector<QPointF> mapped;
    // Layer pixels per logical pixel, set by paintEvent from the paint device; column x of the
    // layer is measured from the plot's left edge.
    const double scale = layer_.devicePixelRatio();
    uchar* bits = layer_.bits();
    const int stride = layer_.bytesPerLine();
    const QRgb colour = series.color.rgba(); // opaque: premultiplied as it is
    for (std::size_t run = 0; run < starts.size(); ++run) {
        const int from = starts[run];
        const int to = run + 1 < starts.size() ? starts[run + 1] : int(points.size());
        if (to - from == 1) {
            // A lone row between gaps: a dot that can be seen.
            const QPointF p = map(points[from]);
            painter.drawLine(p - QPointF(1, 0), p + QPointF(1, 0));
            continue;
        }
        if (series.dashed) {
            // One polyline, so the dashes run on from point to point.
            mapped.resize(to - from);
            for (int i = from; i < to; ++i)
                mapped[i - from] = map(points[i]);
            painter.drawPolyline(mapped.constData(), mapped.size());
            continue;
        }
        // A solid line that is not dense collects pairs of endpoints for a single drawLines call
        // at the end.
        QPointF previous = map(points[from]);
        for (int i = from + 1; i < to; ++i) {
            const QPointF p = map(points[i]);
            const int x = int(std::floor((p.x() - x0) * scale));
            if (dense) {
                // Bars of whole pixels written straight into the layer: a pixel column's lowest
                // and highest, and the step to it from the column before, one bar a column where
                // the step spans several. The painter would fill each as a span a pixel row.
                const int fromX = int(std::floor((previous.x() - x0) * scale));
                const double fromY = (previous.y() - plot.top()) * scale;
                const double toY = (p.y() - plot.top()) * scale;
                // Linear between the previous point's column and this one's; in the same column it
                // is just toY.
                auto yAt = [&](int column) {
                    return x > fromX ? fromY + (toY - fromY) * (column - fromX) / (x - fromX) : toY;
                };
                // A row far outside the view (the one either side) steps only over the columns on show.
                const int first = std::max(std::min(fromX + 1, x), 0);
                const int last = std::min(x, layer_.width() - 1);
                // When clipping skipped the columns left of the layer, the first bar starts from
                // the line's height just before it, not from the far point.
                double lastY = first > fromX + 1 ? yAt(first - 1) : fromY;
                for (int column = first; column <= last; ++column) {
                    const double y = yAt(column);
                    const int top = std::max(0, int(std::floor(std::min(lastY, y))));
                    const int bottom = std::min(layer_.height() - 1, int(std::floor(std::max(lastY, y))));
                    if (column >= 0 && column < layer_.width()) {
                        for (int row = top; row <= bottom; ++row)
                            reinterpret_cast<QRgb*>(bits + row * stride)[column] = colour;
                        // Tells paintEvent the layer holds something to draw.
                        layered_ = true;
                    }
                    lastY = y;
                }
            } else {
                mapped.append(previous);
                mapped.append(p);
            }
            previous = p;
        }
    }
    if (!series.dashed && !mapped.isEmpty())
        painter.drawLines(mapped.constData(), mapped.size() / 2);
}

void TrendView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    const QFontMetrics metrics = fontMetrics();
    const int line = metrics.height();
    const QRectF plot = plotArea();

    // The title, and the legend below it.
    QFont bold = font();
    bold.setBold(true);
    painter.setFont(bold);
    painter.setPen(kText);
    painter.drawText(QRectF(0, 2, width(), line), Qt::AlignCenter, title_);
    painter.setFont(font());
    double legendWidth = 0;
    for (const Series& series : series_)
        legendWidth += series.shown && series.inLegend ? 24 + metrics.horizontalAdvance(series.name) + 16 : 0;
    double x = std::max(0.0, (width() - legendWidth) / 2);
    const double legendY = line + 6;
    for (const Series& series : series_) {
        if (!series.shown || !series.inLegend)
            continue;
        QPen swatch(series.color, 3, series.dashed ? Qt::DashLine : Qt::SolidLine);
        painter.setPen(swatch);
        painter.drawLine(QPointF(x, legendY + line / 2.0), QPointF(x + 18, legendY + line / 2.0));
        painter.setPen(kText);
        const double textWidth = metrics.horizontalAdvance(series.name);
        painter.drawText(QRectF(x + 24, legendY, textWidth + 2, line), Qt::AlignLeft | Qt::AlignVCenter, series.name);
        x += 24 + textWidth + 16;
    }

    // The grid, the breaks, the lines, then the axes' labels over their margins.
    const bool twoSides = std::any_of(series_.begin(), series_.end(), [](const Series& s) { return s.right; });
    const auto left = sideRange(false);
    const auto right = sideRange(true);
    // About one value tick per 1.4 text lines, at least 3; one time tick per 95 px, at least 2.
    const int valueTickCount = std::max(3, int(plot.height() / (line * 1.4)));
    const auto leftTicks = Trend::valueTicks(left.first, left.second, valueTickCount);
    const auto rightTicks = Trend::valueTicks(right.first, right.second, valueTickCount);
    // A window of no length draws no lines or time ticks, so xOf never divides by zero in use.
    const bool haveTime = toMs_ > fromMs_;
    const bool hoverShown = !hoverText_.isEmpty() && haveTime && hoverMs_ >= fromMs_ && hoverMs_ <= toMs_;
    const auto timeTicks = haveTime
                               ? Trend::timeTicks(fromMs_, toMs_, offsetSeconds_, std::max(2, int(plot.width() / 95)))
                               : std::vector<Trend::TimeTick>();
    auto yOf = [&](double v, const std::pair<double, double>& range) {
        // Halved like drawLine's mapping, so grid lines fall exactly where the lines do.
        return plot.bottom() - (v / 2 - range.first / 2) / (range.second / 2 - range.first / 2) * plot.height();
    };
    auto xOf = [&](qint64 ms) { return plot.left() + double(ms - fromMs_) / double(toMs_ - fromMs_) * plot.width(); };
    QVector<QLineF> grid;
    // The grid follows the left axis when it has a range, otherwise the right.
    const auto& gridTicks = left.first <= left.second ? leftTicks : rightTicks;
    const auto& gridRange = left.first <= left.second ? left : right;
    for (const Trend::ValueTick& tick : gridTicks)
        grid.append(QLineF(plot.left(), yOf(tick.value, gridRange), plot.right(), yOf(tick.value, gridRange)));
    for (const Trend::TimeTick& tick : timeTicks)
        grid.append(QLineF(xOf(tick.ms), plot.top(), xOf(tick.ms), plot.bottom()));
    painter.setPen(QPen(kGrid, 1));
    painter.drawLines(grid);

    painter.save();
    painter.setClipRect(plot);
    for (const auto& gap : breaks_) {
        double from = xOf(gap.first);
        double to = xOf(gap.second);
        // e.g. a 1 px outage is widened to 3 px about its middle.
        if (to - from < 3) { // a short outage in a long view is still seen
            const double middle = (from + to) / 2;
            from = middle - 1.5;
            to = middle + 1.5;
        }
        painter.fillRect(QRectF(from, plot.top(), to - from, plot.height()), kBreak);
    }
    if (haveTime) {
        // The pixels of what is painted on: in render() onto a picture the device is still the
        // widget, whose screen may be denser than the picture. A layer of the widget's density
        // drawn onto it would be shrunk, and every so many of its columns dropped.
        const double scale = std::max(1e-3, std::abs(painter.deviceTransform().m11()));
        const QSize layerSize(int(std::ceil(plot.width() * scale)), int(std::ceil(plot.height() * scale)));
        // The layer is reallocated only when its size changes, but cleared on every paint.
        if (layer_.size() != layerSize)
            layer_ = QImage(layerSize, QImage::Format_ARGB32_Premultiplied);
        layer_.setDevicePixelRatio(scale);
        layer_.fill(Qt::transparent);
        layered_ = false;
        for (const Series& series : series_) {
            const auto& range = series.right ? right : left;
            // Each series is scaled to its own side's range; with no range there, nothing is
            // drawn.
            if (series.shown && range.first < range.second)
                drawLine(painter, series, plot, range.first, range.second);
        }
        // Dense lines are in the layer, drawn once after every series, so they lie above the lines
        // the painter drew.
        if (layered_)
            painter.drawImage(plot.topLeft(), layer_);
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (hoverShown) {
        painter.setPen(QPen(kAxis, 1));
        painter.drawLine(QPointF(xOf(hoverMs_), plot.top()), QPointF(xOf(hoverMs_), plot.bottom()));
    }
    // Removes the clip to the plot, so labels can be drawn in the margins.
    painter.restore();

    painter.setPen(QPen(kAxis, 1));
    painter.drawRect(plot);
    auto drawValueLabels
        = [&](const std::vector<Trend::ValueTick>& ticks, const std::pair<double, double>& range, bool onRight) {
              QColor colour = kText;
              // The first series on that side gives the colour, darkened, whether shown or not.
              if (twoSides) { // each axis in its line's colour
                  for (const Series& series : series_) {
                      if (series.right == onRight) {
                          colour = series.color.darker(130);
                          break;
                      }
                  }
              }
              painter.setPen(colour);
              for (const Trend::ValueTick& tick : ticks) {
                  const double y = yOf(tick.value, range);
                  // The right box is as wide as the left margin minus 6, the margins being equal;
                  // labels too long are elided.
                  const QRectF box = onRight ? QRectF(plot.right() + 5, y - line / 2.0, plot.left() - 6, line)
                                             : QRectF(0, y - line / 2.0, plot.left() - 5, line);
                  painter.drawText(box, (onRight ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter,
                                   metrics.elidedText(tick.label, Qt::ElideRight, int(box.width())));
              }
          };
    drawValueLabels(leftTicks, left, false);
    if (twoSides)
        drawValueLabels(rightTicks, right, true);
    painter.setPen(kText);
    for (const Trend::TimeTick& tick : timeTicks) {
        const double tx = xOf(tick.ms);
        painter.drawText(QRectF(tx - 60, plot.bottom() + 3, 120, line), Qt::AlignHCenter | Qt::AlignTop, tick.label);
        // A tick's context, when it has one, goes on a second line below its time.
        if (!tick.context.isEmpty())
            painter.drawText(QRectF(tx - 60, plot.bottom() + 3 + line, 120, line), Qt::AlignHCenter | Qt::AlignTop,
                             tick.context);
    }
    // The clock the time axis reads, on the title's line where no label stands.
    painter.setPen(kAxis);
    painter.drawText(QRectF(plot.left(), 2, plot.width(), line), Qt::AlignRight | Qt::AlignVCenter,
                     QStringLiteral("times in %1").arg(Trend::offsetName(offsetSeconds_)));

    if (dragging_ && dragFrom_ != dragTo_) {
        // The drag is held as fractions of the plot width, so it follows a resize.
        const double a = plot.left() + std::min(dragFrom_, dragTo_) * plot.width();
        const double b = plot.left() + std::max(dragFrom_, dragTo_) * plot.width();
        painter.fillRect(QRectF(a, plot.top(), b - a, plot.height()), QColor(40, 110, 220, 50));
    }
    if (hoverShown) {
        double textWidth = 0;
        for (const QString& text : hoverText_)
            textWidth = std::max(textWidth, double(metrics.horizontalAdvance(text)));
        const QSizeF size(textWidth + 12, hoverText_.size() * line + 8);
        const double hx = xOf(hoverMs_);
        // Beside the line, on the side with room.
        QRectF box(QPointF(hx + 8, plot.top() + 4), size);
        // Flipped so its right edge is 8 px left of the line, then clamped inside the widget.
        if (box.right() > width() - 2)
            box.moveRight(hx - 8);
        box.moveLeft(std::max(0.0, box.left()));
        box.moveTop(std::max(0.0, std::min(box.top(), height() - box.height() - 1)));
        painter.setPen(kAxis);
        painter.setBrush(QColor(255, 255, 255, 235));
        painter.drawRect(box);
        painter.setPen(kText);
        for (int i = 0; i < hoverText_.size(); ++i)
            painter.drawText(QRectF(box.left() + 6, box.top() + 4 + i * line, textWidth + 2, line),
                             Qt::AlignLeft | Qt::AlignVCenter, hoverText_.at(i));
    }
}

double TrendView::fractionAt(double x) const
{
    const QRectF plot = plotArea();
    // A fraction from 0 at the plot's left edge to 1 at its right; points outside are clamped.
    return plot.width() > 0 ? qBound(0.0, (x - plot.left()) / plot.width(), 1.0) : 0.5;
}

void TrendView::wheelEvent(QWheelEvent* event)
{
#if QT_VERSION >= QT_VERSION_CHECK(5, 14, 0)
    const double x = event->position().x();
#else
    const double x = event->posF().x();
#endif
    const QPoint delta = event->angleDelta();
    // A sideways wheel, or shift with an upright one, pans: one notch of 120 moves a tenth of the
    // view.
    const bool sideways = delta.x() != 0 || (event->modifiers() & Qt::ShiftModifier);
    if (sideways) {
        const int amount = delta.x() != 0 ? delta.x() : delta.y();
        emit panRequested(-amount / 120.0 * 0.1);
    } else {
        // Whole notches only: 0.8 per notch up and 1.25 per notch down about the cursor; a delta
        // under 120 gives 0 steps and is dropped.
        const int steps = delta.y() / 120;
        if (steps != 0)
            emit wheelZoom(std::pow(0.8, steps), fractionAt(x));
    }
    event->accept();
}

void TrendView::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Left:
        emit panRequested(-0.1);
        break;
    case Qt::Key_Right:
        emit panRequested(0.1);
        break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        // The keys zoom about the middle, by the same factors as one wheel notch.
        emit wheelZoom(0.8, 0.5);
        break;
    case Qt::Key_Minus:
        emit wheelZoom(1.25, 0.5);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void TrendView::mousePressEvent(QMouseEvent* event)
{
    const double x = event->pos().x();
    if (event->button() == Qt::RightButton) {
        // A right click asks for a factor of 2 about the cursor.
        emit wheelZoom(2.0, fractionAt(x));
    } else if (event->button() == Qt::LeftButton && plotArea().contains(event->pos())) {
        dragging_ = true;
        dragFrom_ = dragTo_ = fractionAt(x);
    }
    event->accept();
}

void TrendView::mouseMoveEvent(QMouseEvent* event)
{
    if (dragging_) {
        dragTo_ = fractionAt(event->pos().x());
        update();
    }
    const QRectF plot = plotArea();
    // -1 means the pointer is outside the plot.
    emit hovered(plot.contains(event->pos()) ? fractionAt(event->pos().x()) : -1);
    event->accept();
}

void TrendView::mouseReleaseEvent(QMouseEvent* event)
{
    if (dragging_ && event->button() == Qt::LeftButton) {
        dragging_ = false;
        dragTo_ = fractionAt(event->pos().x());
        update();
        // A click is no zoom: a few pixels at least.
        if (std::abs(dragTo_ - dragFrom_) * plotArea().width() >= 4)
            emit rangeSelected(std::min(dragFrom_, dragTo_), std::max(dragFrom_, dragTo_));
    }
    event->accept();
}

void TrendView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Ends any drag, so the release that follows the double click selects nothing.
    dragging_ = false;
    emit resetRequested();
    event->accept();
}

void TrendView::leaveEvent(QEvent* event)
{
    emit hovered(-1);
    QWidget::leaveEvent(event);
}
