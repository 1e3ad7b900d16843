#include "trend_window.h"

#include "recording_format.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtCharts/QChart>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

struct ChartPlan
{
    const char* title;
    std::vector<const char*> left;
    std::vector<const char*> right;
};

// Columns by their names in the recording; what a name means comes from the query tables.
const std::vector<ChartPlan>& chartPlans()
{
    static const std::vector<ChartPlan> plans = {
        {"TEC temperature and set point", {"tec_temperature", "set_point"}, {}},
        {"TEC current and voltage", {"tec_current"}, {"tec_voltage"}},
        {"LD current and body temperature", {"ld_current"}, {"body_temperature"}},
    };
    return plans;
}

QString labelOf(const char* name)
{
    for (const Query& query : Recording::rowQueries()) {
        if (std::strcmp(query.name, name) == 0)
            return QLatin1String(query.label);
    }
    return QLatin1String(name);
}

QString timeFormat(qint64 spanMs)
{
    return spanMs > 24LL * 3600 * 1000 ? QStringLiteral("MM-dd HH:mm") : QStringLiteral("HH:mm:ss");
}

} // namespace

TrendView::TrendView(QChart* chart, QWidget* parent)
    : QChartView(chart, parent)
{
    setRubberBand(QChartView::HorizontalRubberBand);
    setRenderHint(QPainter::Antialiasing);
}

void TrendView::wheelEvent(QWheelEvent* event)
{
    const QRectF plot = chart()->plotArea();
#if QT_VERSION >= QT_VERSION_CHECK(5, 14, 0)
    const double x = event->position().x();
#else
    const double x = event->posF().x();
#endif
    const double fraction = plot.width() > 0 ? qBound(0.0, (x - plot.left()) / plot.width(), 1.0) : 0.5;
    const int steps = event->angleDelta().y() / 120;
    if (steps != 0)
        emit wheelZoom(std::pow(0.8, steps), fraction);
    event->accept();
}

void TrendView::mouseDoubleClickEvent(QMouseEvent* event)
{
    emit resetRequested();
    event->accept();
}

TrendWindow::TrendWindow(const QString& path, QWidget* parent)
    : QWidget(parent),
      path_(path)
{
    setWindowTitle(QStringLiteral("vorl-trend: %1").arg(QFileInfo(path).fileName()));
    auto* layout = new QVBoxLayout(this);
    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("summary"));
    // The line may be cut, but never widens the window.
    summary_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(summary_);
    buildCharts();
    for (const Chart& chart : charts_)
        layout->addWidget(chart.view, 1);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("status"));
    status_->setWordWrap(true);
    status_->hide();
    layout->addWidget(status_);
    resize(1100, 900);

    watcher_.addPath(path_);
    // A file replaced by a new one (a new recording under the same name) drops out of the
    // watch; its folder tells when it is back.
    watcher_.addPath(QFileInfo(path_).absolutePath());
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, &TrendWindow::onFileChanged);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &TrendWindow::onFileChanged);
}

void TrendWindow::buildCharts()
{
    for (const ChartPlan& plan : chartPlans()) {
        Chart chart;
        chart.chart = new QChart();
        chart.chart->setTitle(QLatin1String(plan.title));
        chart.chart->legend()->setAlignment(Qt::AlignTop);
        chart.chart->setMargins(QMargins(4, 0, 4, 0));
        chart.time = new QDateTimeAxis(chart.chart);
        chart.time->setTickCount(7);
        chart.time->setFormat(QStringLiteral("HH:mm:ss"));
        chart.chart->addAxis(chart.time, Qt::AlignBottom);
        const int index = charts_.size();
        for (const auto& side : {std::make_pair(&plan.left, Qt::AlignLeft), std::make_pair(&plan.right, Qt::AlignRight)}) {
            if (side.first->empty())
                continue;
            // No axis titles: the legend names the lines, and where a chart has two axes each
            // takes its line's colour.
            auto* axis = new QValueAxis(chart.chart);
            chart.chart->addAxis(axis, side.second);
            chart.valueAxes.append(axis);
            for (const char* name : *side.first) {
                auto* series = new QLineSeries(chart.chart);
                series->setName(labelOf(name));
                chart.chart->addSeries(series);
                series->attachAxis(chart.time);
                series->attachAxis(axis);
                QPen pen = series->pen();
                pen.setWidthF(2);
                if (std::strcmp(name, kSetPointQuery.name) == 0)
                    pen.setStyle(Qt::DashLine);
                series->setPen(pen);
                if (plan.left.size() == 1 && !plan.right.empty()) { // two axes: each in its line's colour
                    axis->setLinePenColor(series->color());
                    axis->setLabelsColor(series->color());
                }
                lines_.insert(QLatin1String(name), {series, axis, index});
            }
        }
        chart.view = new TrendView(chart.chart, this);
        chart.view->setMinimumHeight(180);
        connect(chart.view, &TrendView::wheelZoom, this, &TrendWindow::wheelZoom);
        connect(chart.view, &TrendView::resetRequested, this, &TrendWindow::resetZoom);
        // The rubber band and a right click zoom one chart; the others follow.
        connect(chart.time, &QDateTimeAxis::rangeChanged, this, [this](const QDateTime& from, const QDateTime& to) {
            if (!syncing_)
                setTimeRange(from.toMSecsSinceEpoch(), to.toMSecsSinceEpoch(), true);
        });
        charts_.append(chart);
    }
}

bool TrendWindow::load(bool finish)
{
    readMore();
    if (finish && !parser_.failed())
        parser_.finish();
    updateSummary();
    return !parser_.failed();
}

void TrendWindow::onFileChanged()
{
    if (!watcher_.files().contains(path_) && QFileInfo::exists(path_))
        watcher_.addPath(path_);
    readMore();
    updateSummary();
}

void TrendWindow::readMore()
{
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) {
        if (rowCount_ == 0 && !parser_.failed())
            problem_ = QStringLiteral("%1: %2").arg(path_, file.errorString());
        return;
    }
    if (file.size() < offset_) {
        // Shorter than what was read: a new file under the same name.
        reload();
    }
    if (parser_.failed())
        return;
    file.seek(offset_);
    const QByteArray bytes = file.readAll();
    offset_ += bytes.size();
    if (bytes.isEmpty())
        return;
    parser_.feed(bytes);
    addRows(parser_.takeRows());
}

void TrendWindow::reload()
{
    parser_ = RecordingParser();
    offset_ = 0;
    rowCount_ = 0;
    problem_.clear();
    zoomed_ = false;
    for (const Line& line : lines_)
        line.series->clear();
}

void TrendWindow::addRows(const QVector<RecordingParser::Row>& rows)
{
    if (rows.isEmpty())
        return;
    const QStringList columns = parser_.readingColumns();
    QMap<QString, QList<QPointF>> points;
    for (const RecordingParser::Row& row : rows) {
        for (int i = 0; i < columns.size(); ++i) {
            // A gap (no reply, or a reply that is not a number) has no point; the line joins
            // the neighbours.
            if (!std::isnan(row.values.at(i)))
                points[columns.at(i)].append(QPointF(double(row.timeMs), row.values.at(i)));
        }
    }
    for (auto it = lines_.begin(); it != lines_.end(); ++it) {
        const bool present = columns.contains(it.key());
        it->series->setVisible(present);
        if (present && points.contains(it.key()))
            it->series->append(points.value(it.key()));
        for (QLegendMarker* marker : charts_.at(it->chart).chart->legend()->markers(it->series))
            marker->setVisible(present);
    }
    if (rowCount_ == 0)
        firstMs_ = rows.first().timeMs;
    rowCount_ += rows.size();
    lastMs_ = rows.last().timeMs;
    if (!zoomed_)
        setTimeRange(firstMs_, std::max(lastMs_, firstMs_ + 1000), false);
    else
        fitValueAxes();
}

void TrendWindow::setTimeRange(qint64 fromMs, qint64 toMs, bool byUser)
{
    if (toMs <= fromMs)
        return;
    zoomed_ = zoomed_ || byUser;
    viewFromMs_ = fromMs;
    viewToMs_ = toMs;
    syncing_ = true;
    for (const Chart& chart : charts_) {
        chart.time->setFormat(timeFormat(toMs - fromMs));
        chart.time->setRange(QDateTime::fromMSecsSinceEpoch(fromMs), QDateTime::fromMSecsSinceEpoch(toMs));
    }
    syncing_ = false;
    fitValueAxes();
}

QPair<qint64, qint64> TrendWindow::timeRange(int chart) const
{
    const QDateTimeAxis* axis = charts_.at(chart).time;
    return {axis->min().toMSecsSinceEpoch(), axis->max().toMSecsSinceEpoch()};
}

void TrendWindow::resetZoom()
{
    zoomed_ = false;
    if (rowCount_ > 0)
        setTimeRange(firstMs_, std::max(lastMs_, firstMs_ + 1000), false);
}

void TrendWindow::wheelZoom(double factor, double fraction)
{
    const double span = double(viewToMs_ - viewFromMs_);
    const double centre = viewFromMs_ + fraction * span;
    const double newSpan = std::max(span * factor, 1000.0);
    setTimeRange(qint64(centre - fraction * newSpan), qint64(centre + (1 - fraction) * newSpan), true);
}

void TrendWindow::fitValueAxes()
{
    // Each value axis spans what its lines show in the time range, with a little room.
    QMap<QValueAxis*, QPair<double, double>> ranges;
    for (const Line& line : lines_) {
        if (!line.series->isVisible())
            continue;
        double low = std::numeric_limits<double>::infinity();
        double high = -low;
        const auto points = line.series->points();
        for (const QPointF& p : points) {
            if (p.x() < viewFromMs_ || p.x() > viewToMs_)
                continue;
            low = std::min(low, p.y());
            high = std::max(high, p.y());
        }
        if (low > high)
            continue;
        auto range = ranges.value(line.axis, {low, high});
        ranges.insert(line.axis, {std::min(range.first, low), std::max(range.second, high)});
    }
    for (auto it = ranges.begin(); it != ranges.end(); ++it) {
        double low = it->first;
        double high = it->second;
        const double room = high > low ? (high - low) * 0.08 : std::max(std::abs(high) * 0.01, 0.05);
        it.key()->setRange(low - room, high + room);
        it.key()->applyNiceNumbers();
    }
}

void TrendWindow::updateSummary()
{
    QMap<QString, QString> identity;
    for (const QString& comment : parser_.comments()) {
        const int colon = comment.indexOf(QLatin1String(": "));
        if (colon > 0 && !identity.contains(comment.left(colon)))
            identity.insert(comment.left(colon), comment.mid(colon + 2));
    }
    QStringList parts = {QFileInfo(path_).fileName()};
    if (identity.contains(QStringLiteral("laser_serial")))
        parts.append(QStringLiteral("laser %1 %2").arg(identity.value(QStringLiteral("laser_model")), identity.value(QStringLiteral("laser_serial"))).simplified());
    if (identity.contains(QStringLiteral("unit_firmware")))
        parts.append(QStringLiteral("unit %1").arg(identity.value(QStringLiteral("unit_firmware"))));
    if (identity.contains(QStringLiteral("started")))
        parts.append(QStringLiteral("started %1").arg(identity.value(QStringLiteral("started"))));
    parts.append(QStringLiteral("%1 rows").arg(rowCount_));
    summary_->setText(parts.join(QStringLiteral("  ·  ")));

    if (parser_.failed())
        problem_ = QStringLiteral("%1: %2").arg(path_, parser_.error());
    QString status = problem_;
    if (status.isEmpty() && parser_.pendingBytes() > 0)
        status = QStringLiteral("line %1 is not complete yet; waiting for the rest").arg(parser_.lines() + 1);
    status_->setText(status);
    status_->setVisible(!status.isEmpty());
}
