#include "trend/trend_window.h"

#include "recording/recording_format.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMap>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtCharts/QChart>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <cmath>
#include <cstring>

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

// While rows come, the charts are drawn again at most this often: each drawing holds up the window.
constexpr qint64 kDrawWhileLoadingMs = 250;
// Reads shorter than this show no progress bar: a followed file's new rows.
constexpr qint64 kProgressBytes = 8 << 20;
constexpr qint64 kShortestSpanMs = 1000;

QString timeFormat(qint64 spanMs)
{
    return spanMs > 24LL * 3600 * 1000 ? QStringLiteral("MM-dd HH:mm") : QStringLiteral("HH:mm:ss");
}

/// Adds the GUI thread's processor time of a drawing of the charts to a sum, as it ends.
class DrawingClock
{
public:
    explicit DrawingClock(qint64* sum) : sum_(sum), start_(Trend::threadCpuNs()) {}
    ~DrawingClock() { *sum_ += Trend::threadCpuNs() - start_; }
    DrawingClock(const DrawingClock&) = delete;
    DrawingClock& operator=(const DrawingClock&) = delete;

private:
    qint64* sum_;
    qint64 start_;
};

} // namespace

TrendView::TrendView(QChart* chart, QWidget* parent) : QChartView(chart, parent)
{
    setRubberBand(QChartView::HorizontalRubberBand);
    setRenderHint(QPainter::Antialiasing);
    setFocusPolicy(Qt::StrongFocus);
}

void TrendView::wheelEvent(QWheelEvent* event)
{
    const QRectF plot = chart()->plotArea();
#if QT_VERSION >= QT_VERSION_CHECK(5, 14, 0)
    const double x = event->position().x();
#else
    const double x = event->posF().x();
#endif
    const QPoint delta = event->angleDelta();
    const bool sideways = delta.x() != 0 || (event->modifiers() & Qt::ShiftModifier);
    if (sideways) {
        const int amount = delta.x() != 0 ? delta.x() : delta.y();
        emit panRequested(-amount / 120.0 * 0.1);
    } else {
        const double fraction = plot.width() > 0 ? qBound(0.0, (x - plot.left()) / plot.width(), 1.0) : 0.5;
        const int steps = delta.y() / 120;
        if (steps != 0)
            emit wheelZoom(std::pow(0.8, steps), fraction);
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
        emit wheelZoom(0.8, 0.5);
        break;
    case Qt::Key_Minus:
        emit wheelZoom(1.25, 0.5);
        break;
    default:
        QChartView::keyPressEvent(event);
        return;
    }
    event->accept();
}

void TrendView::mouseDoubleClickEvent(QMouseEvent* event)
{
    emit resetRequested();
    event->accept();
}

TrendWindow::TrendWindow(const QString& path, QWidget* parent) : QWidget(parent), path_(path)
{
    setWindowTitle(QStringLiteral("vorl-trend: %1").arg(QFileInfo(path).fileName()));
    auto* layout = new QVBoxLayout(this);
    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("summary"));
    // The line may be cut, but never widens the window.
    summary_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(summary_);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("progress"));
    progress_->setRange(0, 1000);
    progress_->setTextVisible(true);
    progress_->hide();
    layout->addWidget(progress_);
    buildCharts();
    for (const Chart& chart : charts_)
        layout->addWidget(chart.view, 1);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("status"));
    status_->setWordWrap(true);
    status_->hide();
    layout->addWidget(status_);
    resize(1100, 900);

    loader_ = std::make_unique<RecordingLoader>(path_, [this](RecordingPiece& piece) { takePiece(piece); });
    watcher_.addPath(path_);
    // A file replaced by a new one (a new recording under the same name, a file moved over it)
    // drops out of the watch; its folder tells when it is back.
    watcher_.addPath(QFileInfo(path_).absolutePath());
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, &TrendWindow::onFileChanged);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &TrendWindow::onFileChanged);
}

void TrendWindow::buildCharts()
{
    const QStringList columns = RecordingParser::readingColumns();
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
        charts_.append(chart);
        for (const auto& side :
             {std::make_pair(&plan.left, Qt::AlignLeft), std::make_pair(&plan.right, Qt::AlignRight)}) {
            if (side.first->empty())
                continue;
            // No axis titles: the legend names the lines, and where a chart has two axes each
            // takes its line's colour.
            auto* axis = new QValueAxis(chart.chart);
            chart.chart->addAxis(axis, side.second);
            charts_[index].valueAxes.append(axis);
            for (const char* name : *side.first) {
                Line line;
                line.column = int(columns.indexOf(QLatin1String(name)));
                line.chart = index;
                line.axis = axis;
                QLineSeries* series = addSeries(line);
                series->setName(labelOf(name));
                QPen pen = series->pen();
                pen.setWidthF(2);
                // Round joins and caps cost a curve at every point of an envelope; bevels stay on the values.
                pen.setCapStyle(Qt::SquareCap);
                pen.setJoinStyle(Qt::BevelJoin);
                if (std::strcmp(name, kSetPointQuery.name) == 0)
                    pen.setStyle(Qt::DashLine);
                series->setPen(pen);
                line.pen = pen;
                if (plan.left.size() == 1 && !plan.right.empty()) { // two axes: each in its line's colour
                    axis->setLinePenColor(series->color());
                    axis->setLabelsColor(series->color());
                }
                lines_.append(line);
            }
        }
        chart.view = new TrendView(chart.chart, this);
        charts_[index].view = chart.view;
        chart.view->setMinimumHeight(180);
        connect(chart.view, &TrendView::wheelZoom, this, &TrendWindow::zoomBy);
        connect(chart.view, &TrendView::panRequested, this, &TrendWindow::pan);
        connect(chart.view, &TrendView::resetRequested, this, &TrendWindow::resetZoom);
        // The rubber band and a right click zoom one chart; the others follow.
        connect(chart.time, &QDateTimeAxis::rangeChanged, this, [this](const QDateTime& from, const QDateTime& to) {
            if (!syncing_)
                setTimeRange(from.toMSecsSinceEpoch(), to.toMSecsSinceEpoch(), true);
        });
        // The envelope has one point pair per pixel column: a new width needs a new one.
        connect(chart.chart, &QChart::plotAreaChanged, this, [this]() {
            if (redrawQueued_ || plotWidth() == drawnWidth_)
                return;
            redrawQueued_ = true;
            QTimer::singleShot(0, this, [this]() {
                redrawQueued_ = false;
                redraw();
            });
        });
    }
}

QLineSeries* TrendWindow::addSeries(Line& line)
{
    const Chart& chart = charts_.at(line.chart);
    auto* series = new QLineSeries(chart.chart);
    chart.chart->addSeries(series);
    series->attachAxis(chart.time);
    series->attachAxis(line.axis);
    if (!line.series.isEmpty()) {
        // A piece after a gap: the same line to the eye, not another in the legend.
        series->setPen(line.pen);
        for (QLegendMarker* marker : chart.chart->legend()->markers(series))
            marker->setVisible(false);
    }
    line.series.append(series);
    return series;
}

bool TrendWindow::load(bool finish)
{
    loader_->read(finish);
    // The pieces come as queued calls: taken here until the read is over.
    while (loader_->busy() && !stopped_)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    updateSummary();
    return problem().isEmpty();
}

void TrendWindow::startLoading(bool finish)
{
    loader_->read(finish);
}

void TrendWindow::waitForFirstPiece(int timeoutMs)
{
    bool late = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, [&late]() { late = true; });
    deadline.start(timeoutMs);
    while (loader_->busy() && !pieceIn_ && !stopped_ && !late)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void TrendWindow::closeEvent(QCloseEvent* event)
{
    // Ends a read under way at once: the reading thread stops at its next chunk.
    stopped_ = true;
    loader_->stop();
    QWidget::closeEvent(event);
}

QString TrendWindow::problem() const
{
    if (!fileProblem_.isEmpty())
        return QStringLiteral("%1: %2").arg(path_, fileProblem_);
    if (parser_.failed())
        return QStringLiteral("%1: %2").arg(path_, parser_.error());
    if (parser_.skippedRows() > 0) {
        const qint64 more = parser_.skippedRows() - 1;
        return QStringLiteral("%1: %2; the row is left out%3")
            .arg(path_, parser_.rowProblem(), more > 0 ? QStringLiteral(", and %1 more like it").arg(more) : QString());
    }
    return QString();
}

void TrendWindow::onFileChanged()
{
    if (!watcher_.files().contains(path_) && QFileInfo::exists(path_))
        watcher_.addPath(path_);
    readMore();
}

void TrendWindow::readMore()
{
    if (!stopped_)
        loader_->read(false);
}

void TrendWindow::takePiece(RecordingPiece& piece)
{
    if (stopped_)
        return;
    if (piece.fresh)
        reload();
    if (!pieceIn_) {
        pieceIn_ = true;
        readClock_.start();
        readFromOffset_ = rows() > 0 && !piece.fresh ? readOffset_ : 0;
        readSize_ = piece.size;
    }
    readOffset_ = piece.offset;
    fileProblem_ = piece.fileProblem;
    const std::size_t wanted = parser_.data().rows() + piece.rows.rows();
    if (parser_.data().timeMs.capacity() < wanted) {
        // The arrays grow once for a big file, to the rows its length promises at the bytes a row
        // took so far; a file that grows later adds an eighth at a time.
        qint64 expected = 0;
        if (piece.size > piece.offset && piece.parser.rowsRead() > 0)
            expected = piece.parser.rowsRead()
                       + qint64(double(piece.size - piece.offset) * double(piece.parser.rowsRead())
                                / double(piece.offset) * 1.02)
                       + 64;
        const std::size_t room = std::max(std::size_t(std::max<qint64>(expected, 0)), wanted + wanted / 8);
        parser_.reserve(qint64(room - parser_.data().rows()));
    }
    parser_.takeOver(piece.parser, std::move(piece.rows));
    // At once, so a zoom or a resize while rows come draws from every row taken.
    envelope_.update();
    if (piece.done) {
        pieceIn_ = false;
        progress_->hide();
    } else {
        showProgress(piece);
    }
    if (piece.done || !sinceDrawn_.isValid() || sinceDrawn_.elapsed() >= kDrawWhileLoadingMs) {
        if (piece.done || isVisible()) {
            takeRows();
            ++drawings_;
        }
        updateSummary();
        sinceDrawn_.start();
    }
}

QString TrendWindow::progressText() const
{
    if (!pieceIn_ || readSize_ <= 0)
        return QString();
    const double done = double(readOffset_) / double(readSize_);
    QString text = QStringLiteral("%1 %2 read, %3 %")
                       .arg(QLocale().toString(rows()), rows() == 1 ? QStringLiteral("row") : QStringLiteral("rows"))
                       .arg(int(done * 100));
    const qint64 read = readOffset_ - readFromOffset_;
    const qint64 elapsed = readClock_.elapsed();
    if (read > 0 && elapsed >= 300) {
        const qint64 leftS = qint64(double(readSize_ - readOffset_) * double(elapsed) / double(read) / 1000.0 + 0.5);
        text += leftS < 60 ? QStringLiteral(", about %1 s left").arg(std::max<qint64>(leftS, 1))
                           : QStringLiteral(", about %1 min left").arg((leftS + 30) / 60);
    }
    return text;
}

void TrendWindow::showProgress(const RecordingPiece& piece)
{
    if (piece.size - readFromOffset_ < kProgressBytes)
        return;
    progress_->setValue(int(double(piece.offset) * 1000.0 / double(std::max<qint64>(piece.size, 1))));
    // No "%p", "%v" or "%m" in it for the bar to replace.
    progress_->setFormat(QStringLiteral("Reading: %1").arg(progressText()));
    progress_->show();
}

void TrendWindow::reload()
{
    parser_ = RecordingParser();
    envelope_.clear();
    zoomed_ = false;
    for (Line& line : lines_) {
        for (QLineSeries* series : line.series)
            series->clear();
    }
}

void TrendWindow::takeRows()
{
    {
        const DrawingClock clock(&drawingCpuNs_);
        for (Line& line : lines_) {
            const bool present = parser_.hasColumn(line.column);
            for (QLineSeries* series : line.series)
                series->setVisible(present);
            for (QLegendMarker* marker : charts_.at(line.chart).chart->legend()->markers(line.series.first()))
                marker->setVisible(present);
        }
    }
    const RecordingData& data = parser_.data();
    envelope_.update();
    if (data.rows() == 0)
        return;
    firstMs_ = data.timeMs.front();
    lastMs_ = data.timeMs.front();
    // Each stretch rises in time; a clock set back may put one before another.
    for (std::size_t segment = 0; segment < data.segmentStarts.size(); ++segment) {
        const std::size_t start = data.segmentStarts[segment];
        const std::size_t stop
            = segment + 1 < data.segmentStarts.size() ? data.segmentStarts[segment + 1] : data.rows();
        firstMs_ = std::min(firstMs_, data.timeMs[start]);
        lastMs_ = std::max(lastMs_, data.timeMs[stop - 1]);
    }
    if (!zoomed_)
        setTimeRange(firstMs_, std::max(lastMs_, firstMs_ + kShortestSpanMs), false);
    else
        redraw();
}

void TrendWindow::setTimeRange(qint64 fromMs, qint64 toMs, bool byUser)
{
    if (toMs <= fromMs)
        return;
    zoomed_ = zoomed_ || byUser;
    viewFromMs_ = fromMs;
    viewToMs_ = toMs;
    redraw();
}

QPair<qint64, qint64> TrendWindow::timeRange(int chart) const
{
    const QDateTimeAxis* axis = charts_.at(chart).time;
    return {axis->min().toMSecsSinceEpoch(), axis->max().toMSecsSinceEpoch()};
}

void TrendWindow::resetZoom()
{
    zoomed_ = false;
    if (rows() > 0)
        setTimeRange(firstMs_, std::max(lastMs_, firstMs_ + kShortestSpanMs), false);
}

void TrendWindow::zoomBy(double factor, double fraction)
{
    const double span = double(viewToMs_ - viewFromMs_);
    const double centre = viewFromMs_ + fraction * span;
    const double newSpan = std::max(span * factor, double(kShortestSpanMs));
    setTimeRange(qint64(centre - fraction * newSpan), qint64(centre + (1 - fraction) * newSpan), true);
}

void TrendWindow::pan(double fraction)
{
    const qint64 shift = qint64(double(viewToMs_ - viewFromMs_) * fraction);
    setTimeRange(viewFromMs_ + shift, viewToMs_ + shift, true);
}

int TrendWindow::plotWidth() const
{
    // One point pair per pixel column of the widest plot, in device pixels.
    double width = 0;
    for (const Chart& chart : charts_)
        width = std::max(width, chart.chart->plotArea().width() * chart.view->devicePixelRatioF());
    if (width < 100)
        width = this->width() * devicePixelRatioF();
    return std::max(100, int(width));
}

void TrendWindow::redraw()
{
    const DrawingClock clock(&drawingCpuNs_);
    if (viewToMs_ <= viewFromMs_)
        return;
    drawnWidth_ = plotWidth();
    const std::vector<Envelope::Line> drawn = envelope_.draw(viewFromMs_, viewToMs_, drawnWidth_);
    // Each value axis spans what its lines show in the time range, with a little room.
    QMap<QValueAxis*, QPair<double, double>> ranges;
    for (Line& line : lines_) {
        const Envelope::Line& points = drawn.at(std::size_t(line.column));
        if (points.low > points.high || !parser_.hasColumn(line.column))
            continue;
        const auto range = ranges.value(line.axis, {points.low, points.high});
        ranges.insert(line.axis, {std::min(range.first, points.low), std::max(range.second, points.high)});
    }
    // Qt Charts lays out every line on an axis again at each change of the axis, stroking its
    // whole path: the lines are emptied first and filled once, after the axes.
    for (Line& line : lines_) {
        for (QLineSeries* series : line.series) {
            if (series->count() > 0)
                series->clear();
        }
    }
    syncing_ = true;
    for (const Chart& chart : charts_) {
        chart.time->setFormat(timeFormat(viewToMs_ - viewFromMs_));
        chart.time->setRange(QDateTime::fromMSecsSinceEpoch(viewFromMs_), QDateTime::fromMSecsSinceEpoch(viewToMs_));
    }
    syncing_ = false;
    for (auto it = ranges.begin(); it != ranges.end(); ++it) {
        const double low = it->first;
        const double high = it->second;
        const double room = high > low ? (high - low) * 0.08 : std::max(std::abs(high) * 0.01, 0.05);
        it.key()->setRange(low - room, high + room);
        it.key()->applyNiceNumbers();
    }
    for (Line& line : lines_) {
        const Envelope::Line& points = drawn.at(std::size_t(line.column));
        while (line.series.size() < int(points.runs.size()))
            addSeries(line)->setVisible(parser_.hasColumn(line.column));
        for (std::size_t run = 0; run < points.runs.size(); ++run)
            line.series.at(int(run))->replace(points.runs.at(run));
    }
}

QVector<QVector<QPointF>> TrendWindow::drawnRuns(const QString& column) const
{
    QVector<QVector<QPointF>> runs;
    const int index = int(RecordingParser::readingColumns().indexOf(column));
    for (const Line& line : lines_) {
        if (line.column != index)
            continue;
        for (const QLineSeries* series : line.series) {
            const auto points = series->points(); // a QList in Qt 5, a QVector in Qt 6
            if (!points.isEmpty())
                runs.append(QVector<QPointF>(points.begin(), points.end()));
        }
    }
    return runs;
}

void TrendWindow::updateSummary()
{
    QMap<QString, QString> identity;
    for (const QString& comment : parser_.comments()) {
        const int colon = int(comment.indexOf(QLatin1String(": ")));
        if (colon > 0 && !identity.contains(comment.left(colon)))
            identity.insert(comment.left(colon), comment.mid(colon + 2));
    }
    QStringList parts = {QFileInfo(path_).fileName()};
    if (identity.contains(QStringLiteral("laser_serial")))
        parts.append(
            QStringLiteral("laser %1 %2")
                .arg(identity.value(QStringLiteral("laser_model")), identity.value(QStringLiteral("laser_serial")))
                .simplified());
    if (identity.contains(QStringLiteral("unit_firmware")))
        parts.append(QStringLiteral("unit %1").arg(identity.value(QStringLiteral("unit_firmware"))));
    if (identity.contains(QStringLiteral("started")))
        parts.append(QStringLiteral("started %1").arg(identity.value(QStringLiteral("started"))));
    QString count = parser_.hasHeader() && rows() == 0
                        ? QStringLiteral("no rows yet")
                        : (rows() == 1 ? QStringLiteral("1 row") : QStringLiteral("%1 rows").arg(rows()));
    if (parser_.recordings() > 1)
        count += QStringLiteral(" in %1 recordings").arg(parser_.recordings());
    parts.append(count);
    summary_->setText(parts.join(QStringLiteral("  ·  ")));

    QStringList status;
    if (!problem().isEmpty())
        status.append(problem());
    if (parser_.gaps() > 0 && !parser_.firstGap().isEmpty())
        status.append(
            QStringLiteral(
                "%1 values are gaps in their lines (no reply, or not a number); the first that is not a number: %2")
                .arg(parser_.gaps())
                .arg(parser_.firstGap()));
    if (fileProblem_.isEmpty() && !parser_.failed() && parser_.pendingBytes() > 0)
        status.append(QStringLiteral("line %1 is not complete yet; waiting for the rest").arg(parser_.lines() + 1));
    status_->setText(status.join(QLatin1Char('\n')));
    status_->setVisible(!status.isEmpty());
}
