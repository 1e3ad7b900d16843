/*
 * A panel beside the trend charts that reports statistics for a time range: the range the user
 * selected, or else the first chart's view. Shift-drag and ctrl-click events on the charts reach
 * it through an event filter and end in select or placeCursor, each of which calls refresh.
 * refresh builds the RangeStats sums a slice at a time, uses a zero-interval single-shot timer to
 * carry on between the window's other events, then writes the report into the heading, table and
 * labels and repaints the overlays. Extra recordings added with addRun get their own stats and
 * text block, computed over the same stretch of chart time. setData must come before refresh shows
 * anything, since refresh returns at once without data.
 */
#include "trend/range_tool.h"

#include "trend/trend_view.h"

#include <QApplication>
#include <QClipboard>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QTableWidget>
#include <QTextDocument>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The sums are built a slice at a time, a few ms each, for at most kCountMs a turn: a slice's
// cost rises several times on a loaded machine, and the turn stays within 50 ms all the same.
constexpr std::size_t kRowsPerTurn = 1 << 14;
// Each turn keeps calling update until the sums are complete or this many ms have passed; the
// check comes before each slice, so a turn can run past the budget by up to one slice of
// kRowsPerTurn rows.
constexpr qint64 kCountMs = 8;

/// Builds stats further, slices for at most kCountMs; whether they are complete.
bool countSome(RangeStats& stats)
{
    // The clock starts before the first slice, so that slice counts against the budget; at least
    // one slice runs every turn, so progress never stalls.
    QElapsedTimer clock;
    clock.start();
    bool complete = stats.update(kRowsPerTurn);
    while (!complete && clock.elapsed() < kCountMs)
        complete = stats.update(kRowsPerTurn);
    return complete;
}

// An alpha of 48 out of 255 leaves the chart's traces visible beneath the selection fill.
const QColor kSelection(40, 110, 220, 48);
const QColor kCursor(200, 40, 40);
const QColor kStep(120, 60, 160);
const QColor kMark(220, 110, 0);
// A mark is found this near the pointer.
constexpr double kMarkReach = 3;

/// The table's labels for the report's cells and the recording's columns.
QString statisticLabel(const QString& cell)
{
    // The table is built once, on the first call; a key it lacks comes back unchanged, so a new
    // report cell still gets a heading.
    static const QHash<QString, QString> labels = {
        {QStringLiteral("values"), QStringLiteral("Values")},
        {QStringLiteral("gaps"), QStringLiteral("Gaps")},
        {QStringLiteral("mean"), QStringLiteral("Mean")},
        {QStringLiteral("lowest"), QStringLiteral("Lowest")},
        {QStringLiteral("highest"), QStringLiteral("Highest")},
        {QStringLiteral("peak_to_peak"), QStringLiteral("Peak to peak")},
        {QStringLiteral("std_dev"), QStringLiteral("Std. deviation")},
        {QStringLiteral("drift_per_h"), QStringLiteral("Drift per hour")},
    };
    return labels.value(cell, cell);
}

QString columnLabel(const QString& column)
{
    // Same scheme as statisticLabel: a column with no short name keeps its own name.
    static const QHash<QString, QString> labels = {
        {QStringLiteral("tec_voltage"), QStringLiteral("TEC V")},
        {QStringLiteral("tec_current"), QStringLiteral("TEC I")},
        {QStringLiteral("tec_temperature"), QStringLiteral("TEC T")},
        {QStringLiteral("ld_current"), QStringLiteral("LD I")},
        {QStringLiteral("body_temperature"), QStringLiteral("Body T")},
        {QStringLiteral("set_point"), QStringLiteral("Set point")},
    };
    return labels.value(column, column);
}

} // namespace

/// Draws over one chart what the tool marks; lets every mouse event through to the chart.
class RangeTool::Overlay : public QWidget
{
public:
    // Parented to the chart, so it is painted above the chart and moves with it; the size set here
    // is kept in step by the Resize case of RangeTool::eventFilter.
    Overlay(RangeTool* tool, TrendView* view, bool marksSteps)
        : QWidget(view),
          tool_(tool),
          view_(view),
          marksSteps_(marksSteps)
    {
        // Presses and moves go straight to the chart underneath; the tool still sees them through
        // the event filter installed on that chart.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // No background is filled in, so only the lines and text drawn in paintEvent cover the
        // chart.
        setAttribute(Qt::WA_NoSystemBackground);
        resize(view->size());
    }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    RangeTool* tool_;
    TrendView* view_;
    bool marksSteps_;
};

void RangeTool::Overlay::paintEvent(QPaintEvent*)
{
    // Each overlay uses its own chart's time span; an empty or reversed span would divide by zero
    // in xAt, so nothing is drawn then.
    const qint64 from = view_->fromMs(), to = view_->toMs();
    if (to <= from || !tool_->data_)
        return;
    const QRectF plot = view_->plotArea();
    // Linear map from time to pixels: with from 0, to 10000, a plot left of 50 and a width of 500,
    // 2500 ms lands at 50 + 0.25 × 500 = 175.
    auto xAt = [&](qint64 ms) { return plot.left() + double(ms - from) / double(to - from) * plot.width(); };
    QPainter painter(this);
    // One extra pixel on the right and bottom keeps a line drawn exactly on the plot's right edge
    // from being clipped away.
    painter.setClipRect(plot.adjusted(0, 0, 1, 1));
    if (tool_->selected_ || tool_->dragging_) {
        // While dragging, the live ends dragFromMs_ and selectToMs_ may be in either order, hence
        // the min and max; the fill is at least 1 px wide, so a drag that has not moved yet still
        // shows.
        const auto range = tool_->dragging_ ? std::make_pair(tool_->dragFromMs_, tool_->selectToMs_) : tool_->range();
        const double left = xAt(std::min(range.first, range.second));
        const double right = xAt(std::max(range.first, range.second));
        painter.fillRect(QRectF(left, plot.top(), std::max(1.0, right - left), plot.height()), kSelection);
    }
    // Only the overlay made for the first chart draws the steps, and they come from the main
    // recording's report alone.
    if (marksSteps_) {
        const Trend::RangeReport& report = tool_->report_;
        for (std::size_t index = 0; index < report.steps.size(); ++index) {
            painter.setPen(QPen(kStep, 1, Qt::DashLine));
            const double at = xAt(report.stepMs[index]);
            painter.drawLine(QPointF(at, plot.top()), QPointF(at, plot.bottom()));
            painter.drawText(QPointF(at + 3, plot.top() + fontMetrics().ascent()), QStringLiteral("step"));
            // A step that never settled has no settled time to draw, so only its dashed step line
            // appears.
            if (!report.steps[index].settled)
                continue;
            painter.setPen(QPen(kStep, 1, Qt::DotLine));
            const double settled = xAt(report.settledMs[index]);
            painter.drawLine(QPointF(settled, plot.top()), QPointF(settled, plot.bottom()));
            painter.drawText(QPointF(settled + 3, plot.top() + 2 * fontMetrics().ascent()), QStringLiteral("settled"));
        }
    }
    if (tool_->marks_ && tool_->data_->rows() > 0) {
        // Thin marks, each labelled where the last label leaves room.
        painter.setPen(QPen(kMark, 1));
        // Starting far to the left lets the first label in view always be drawn; each label then
        // claims its width plus 6 px. Example: a label at x 100 that is 40 px wide sets labelsEnd
        // to 149, so a mark at x 140 (143 < 149) gets its line but no label.
        double labelsEnd = -1e9;
        for (const RecordingMark& mark : tool_->marks_()) {
            const qint64 ms = tool_->markTime(mark);
            if (ms < from || ms > to)
                continue;
            const double at = xAt(ms);
            painter.drawLine(QPointF(at, plot.top()), QPointF(at, plot.bottom()));
            const QString label = Trend::markLabel(mark);
            if (at + 3 < labelsEnd)
                continue;
            painter.drawText(QPointF(at + 3, plot.bottom() - fontMetrics().height() - 3), label);
            labelsEnd = at + 3 + fontMetrics().horizontalAdvance(label) + 6;
        }
    }
    for (int cursor = 0; cursor < 2; ++cursor) {
        // A cursor row can lie past the end when the data was read afresh and is now shorter, so
        // such a cursor is skipped rather than indexed.
        if (!tool_->cursorPlaced_[cursor] || tool_->cursors_[cursor] >= tool_->data_->rows())
            continue;
        const double at = xAt(tool_->data_->timeMs[tool_->cursors_[cursor]]);
        painter.setPen(QPen(kCursor, 1));
        painter.drawLine(QPointF(at, plot.top()), QPointF(at, plot.bottom()));
        painter.drawText(QPointF(at + 3, plot.bottom() - 3), cursor == 0 ? QStringLiteral("A") : QStringLiteral("B"));
    }
}

RangeTool::RangeTool(const QVector<TrendView*>& charts, const Envelope* envelope, ColumnShown shown, QWidget* parent)
    : QWidget(parent),
      charts_(charts),
      envelope_(envelope),
      shown_(std::move(shown))
{
    setObjectName(QStringLiteral("rangeTool"));
    // A zero interval fires after the pending events are handled, so each counting turn lets the
    // window repaint and respond before the next.
    counting_.setSingleShot(true);
    counting_.setInterval(0);
    connect(&counting_, &QTimer::timeout, this, &RangeTool::refresh);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    heading_ = new QLabel(this);
    heading_->setObjectName(QStringLiteral("rangeHeading"));
    heading_->setTextFormat(Qt::PlainText);
    heading_->setWordWrap(true);
    layout->addWidget(heading_);
    table_ = new QTableWidget(this);
    table_->setObjectName(QStringLiteral("rangeTable"));
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setFocusPolicy(Qt::NoFocus);
    // Sized once for the widest number: measuring every cell at every zoom would cost a paint.
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The width fits a signed number of five integer and four decimal digits plus some margin;
    // values wider than that are clipped rather than resizing the column.
    table_->horizontalHeader()->setDefaultSectionSize(fontMetrics().horizontalAdvance(QStringLiteral("-00000.0000"))
                                                      + 2 * fontMetrics().averageCharWidth());
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    table_->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(table_);
    auto* controls = new QHBoxLayout;
    controls->addWidget(new QLabel(QStringLiteral("Settled within ±"), this));
    band_ = new QDoubleSpinBox(this);
    band_->setObjectName(QStringLiteral("band"));
    band_->setDecimals(3);
    band_->setRange(0.001, 10.0);
    band_->setSingleStep(0.01);
    band_->setValue(Trend::kDefaultBand);
    band_->setSuffix(QStringLiteral(" °C"));
    controls->addWidget(band_);
    copy_ = new QPushButton(QStringLiteral("Copy"), this);
    copy_->setObjectName(QStringLiteral("copyRange"));
    copy_->setToolTip(QStringLiteral("The table as tab-separated text, for a spreadsheet (ctrl+C)"));
    controls->addWidget(copy_);
    layout->addLayout(controls);
    steps_ = new QLabel(this);
    steps_->setObjectName(QStringLiteral("rangeSteps"));
    steps_->setTextFormat(Qt::PlainText);
    steps_->setWordWrap(true);
    layout->addWidget(steps_);
    cursorBox_ = new QLabel(this);
    cursorBox_->setObjectName(QStringLiteral("cursors"));
    cursorBox_->setTextFormat(Qt::PlainText);
    cursorBox_->setWordWrap(true);
    cursorBox_->setText(QStringLiteral("Shift and drag: a range. Ctrl and a click: cursors A and B."));
    layout->addWidget(cursorBox_);
    layout->addStretch(1);
    connect(copy_, &QPushButton::clicked, this, &RangeTool::copy);
    // Settling depends on the band, so a new band recomputes the whole report, not just the step
    // lines.
    connect(band_, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, [this](double) { refresh(); });
    // Placed on the parent when there is one, so ctrl+C copies the table from anywhere in that
    // window.
    auto* shortcut = new QShortcut(QKeySequence::Copy, parent ? parent : this);
    connect(shortcut, &QShortcut::activated, this, &RangeTool::copy);
    for (int chart = 0; chart < charts_.size(); ++chart) {
        // Only the first chart's overlay marks steps; every chart gets the filter so a drag or
        // click on any chart sets the same range.
        overlays_.append(new Overlay(this, charts_.at(chart), chart == 0));
        charts_.at(chart)->installEventFilter(this);
    }
}

struct RangeTool::Run
{
    const RecordingData* data = nullptr;
    QString path;
    ColumnShown shown;
    ShiftOf shiftMs;
    OffsetOf offset;
    // Constructed without data; addRun replaces it with stats over the run's own data.
    RangeStats stats{nullptr};
    std::vector<Trend::RowDigits> headDigits;
    bool decimalsKnown = false;
    Trend::RangeReport report;
    QLabel* block = nullptr;
};

RangeTool::~RangeTool() = default;

// Per-run callables are kept rather than values, so the shift, offset and shown columns are read
// afresh at every refresh.
void RangeTool::addRun(const RecordingData* data, const QString& path, ColumnShown shown, ShiftOf shiftMs,
                       OffsetOf offset)
{
    auto run = std::make_unique<Run>();
    run->data = data;
    run->path = path;
    run->shown = std::move(shown);
    run->shiftMs = std::move(shiftMs);
    run->offset = std::move(offset);
    run->stats = RangeStats(data);
    run->block = new QLabel(this);
    // Names run from runRange1 in the order runs are added.
    run->block->setObjectName(QStringLiteral("runRange%1").arg(runs_.size() + 1));
    run->block->setTextFormat(Qt::PlainText);
    run->block->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    run->block->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Before the stretch that closes the column.
    auto* column = static_cast<QVBoxLayout*>(layout());
    // The layout's last item is the stretch added in the constructor; inserting at count() - 1
    // keeps each block above it and in order of adding.
    column->insertWidget(column->count() - 1, run->block);
    runs_.push_back(std::move(run));
}

const Trend::RangeReport& RangeTool::runReport(int run) const
{
    // std::vector::at throws std::out_of_range for an index past the runs; a negative index cast
    // to size_t is such an index.
    return runs_.at(std::size_t(run))->report;
}

QString RangeTool::tabText() const
{
    // The main report comes first, then one report per run, each after a newline, in the order the
    // runs were added.
    QString text = Trend::reportTabs(report_);
    for (const auto& run : runs_)
        text += QLatin1Char('\n') + Trend::reportTabs(run->report);
    return text;
}

// Returns false while any run is still counting; the runs already complete get their report this
// turn all the same.
bool RangeTool::refreshRuns(qint64 fromMs, qint64 toMs)
{
    bool complete = true;
    for (const auto& run : runs_) {
        // Fewer rows than were summed means the data was read afresh, so the old sums no longer
        // describe it.
        if (run->data->rows() < run->stats.builtRows())
            run->stats.clear(); // read afresh
        if (!run->decimalsKnown && run->data->rows() > 0) {
            // The file head is read only once per run, after its first rows are in, and the
            // decimals taken from it hold for the whole time range.
            run->headDigits = Trend::headDigits(Trend::fileHead(run->path));
            run->stats.setDecimals(Trend::digitsIn(run->headDigits, std::numeric_limits<qint64>::min(),
                                                   std::numeric_limits<qint64>::max()));
            run->decimalsKnown = true;
        }
        const QString name = QFileInfo(run->path).fileName();
        if (!countSome(run->stats)) {
            run->block->setText(QStringLiteral("%1: counting the rows: %2 %")
                                    .arg(name)
                                    .arg(int(100.0 * double(run->stats.builtRows()) / double(run->data->rows()))));
            complete = false;
            continue;
        }
        std::vector<bool> present;
        for (int column = 0; column < RecordingParser::readingColumns().size(); ++column)
            present.push_back(run->shown(column));
        // The same stretch of the charts, on the file's own clock.
        const qint64 shift = run->shiftMs();
        run->report = Trend::rangeReport(*run->data, run->stats, present,
                                         Trend::digitsIn(run->headDigits, fromMs - shift, toMs - shift), fromMs - shift,
                                         toMs - shift, band_->value());
        run->report.file = run->path;
        run->report.offsetSeconds = run->offset();
        run->block->setText(QStringLiteral("%1\n%2").arg(name, Trend::reportText(run->report)));
    }
    return complete;
}

// Fresh stats replace the old sums, and the cursors are dropped since their row numbers refer to
// the previous data; the selection is kept.
void RangeTool::setData(const RecordingData* data, const QString& path)
{
    data_ = data;
    path_ = path;
    stats_ = RangeStats(data);
    decimalsKnown_ = false;
    cursorPlaced_[0] = cursorPlaced_[1] = false;
}

// Keeps the data pointer, the runs and the band; only the main sums, decimals, cursors and
// selection are forgotten.
void RangeTool::clear()
{
    stats_.clear();
    decimalsKnown_ = false;
    cursorPlaced_[0] = cursorPlaced_[1] = false;
    selected_ = false;
}

double RangeTool::band() const
{
    return band_->value();
}

void RangeTool::setBand(double band)
{
    band_->setValue(band);
}

void RangeTool::viewChanged(int offsetSeconds)
{
    offsetSeconds_ = offsetSeconds;
    refresh();
}

// With no charts, {0, -1} is an empty range: its end comes before its start.
std::pair<qint64, qint64> RangeTool::range() const
{
    if (selected_)
        return {selectFromMs_, selectToMs_};
    if (charts_.isEmpty())
        return {0, -1};
    return {charts_.first()->fromMs(), charts_.first()->toMs()};
}

void RangeTool::select(qint64 fromMs, qint64 toMs)
{
    // An end before the start clears the selection, which is how select(0, -1) takes it away.
    selected_ = toMs >= fromMs;
    selectFromMs_ = fromMs;
    selectToMs_ = toMs;
    refresh();
}

void RangeTool::placeCursor(int cursor, qint64 ms)
{
    if (!data_ || data_->rows() == 0)
        return;
    // The envelope picks the row nearest in time; an index past the rows leaves the cursor
    // unplaced.
    cursors_[cursor] = envelope_->nearestRow(ms);
    cursorPlaced_[cursor] = cursors_[cursor] < data_->rows();
    if (cursorPlaced_[0] && cursorPlaced_[1]) {
        // The cursors bound the range.
        const qint64 a = data_->timeMs[cursors_[0]], b = data_->timeMs[cursors_[1]];
        // Ordered by time whichever cursor came first, so placing B before A in time still gives a
        // valid range.
        select(std::min(a, b), std::max(a, b));
        return;
    }
    refresh();
}

qint64 RangeTool::timeAt(const TrendView* view, double x) const
{
    const QRectF plot = view->plotArea();
    // The x position is clamped to the plot, so a press in the margin maps to the view's first or
    // last ms. Example: left 50, width 500 and x 300 give 0.5, the middle of the span.
    const double fraction = std::min(1.0, std::max(0.0, (x - plot.left()) / plot.width()));
    return view->fromMs() + qint64(std::llround(fraction * double(view->toMs() - view->fromMs())));
}

bool RangeTool::eventFilter(QObject* watched, QEvent* event)
{
    auto* view = qobject_cast<TrendView*>(watched);
    // Events from any other watched object go to the base class unchanged.
    if (!view)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Resize:
        for (Overlay* overlay : overlays_) {
            if (overlay->parentWidget() == view)
                overlay->resize(view->size());
        }
        break;
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            break;
        if (mouse->modifiers() & Qt::ControlModifier) {
            // Ctrl-clicks alternate between A and B; returning true keeps the chart from also
            // acting on the press.
            placeCursor(nextCursor_, timeAt(view, mouse->pos().x()));
            nextCursor_ = 1 - nextCursor_;
            return true;
        }
        if (mouse->modifiers() & Qt::ShiftModifier) {
            dragging_ = true;
            // Both ends start at the press, so the overlay shows a 1 px selection until the
            // pointer moves.
            dragFromMs_ = selectToMs_ = timeAt(view, mouse->pos().x());
            return true;
        }
        break;
    }
    case QEvent::MouseMove: {
        // A mark's whole text where the pointer is on it; the chart's own hover goes on.
        auto* mouse = static_cast<QMouseEvent*>(event);
        // No tooltips during a drag; the tip is hidden only when one was shown, so plain hover
        // over the chart costs no hideText call.
        const QString text = dragging_ ? QString() : markTextAt(view, mouse->pos().x());
        if (!text.isEmpty()) {
            QToolTip::showText(view->mapToGlobal(mouse->pos()), Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal),
                               view);
            tipShown_ = true;
        } else if (tipShown_) {
            QToolTip::hideText();
            tipShown_ = false;
        }
    }
        // Every overlay is repainted, so the growing selection shows on all charts, and the move
        // is consumed so the chart does not also react to it.
        if (dragging_) {
            selectToMs_ = timeAt(view, static_cast<QMouseEvent*>(event)->pos().x());
            for (Overlay* overlay : overlays_)
                overlay->update();
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        if (dragging_) {
            dragging_ = false;
            // The end is taken at the release position, not at the last move, so a release outside
            // the last move still counts.
            const qint64 end = timeAt(view, static_cast<QMouseEvent*>(event)->pos().x());
            // A shift and click without a drag takes the selection away.
            if (end == dragFromMs_)
                select(0, -1);
            else
                select(std::min(dragFromMs_, end), std::max(dragFromMs_, end));
            return true;
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// Steps in order: drop sums made stale by a reread, take the decimals once, count a turn's worth,
// and only with complete sums compute and show the reports; until then the timer brings refresh
// back.
void RangeTool::refresh()
{
    if (!data_)
        return;
    if (data_->rows() < stats_.builtRows())
        stats_.clear(); // read afresh
    if (!decimalsKnown_ && data_->rows() > 0) {
        // The digits from the file's first rows, once they are in.
        headDigits_ = Trend::headDigits(path_.isEmpty() ? QByteArray() : Trend::fileHead(path_));
        stats_.setDecimals(
            Trend::digitsIn(headDigits_, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()));
        decimalsKnown_ = true;
    }
    if (!countSome(stats_)) {
        // A long file is summed a piece at a time, between the window's other events.
        heading_->setText(QStringLiteral("Counting the rows: %1 %")
                              .arg(int(100.0 * double(stats_.builtRows()) / double(data_->rows()))));
        // The timer is single-shot and is started only when idle, so several refresh calls in one
        // turn schedule a single next turn.
        if (!counting_.isActive())
            counting_.start();
        return;
    }
    std::vector<bool> present;
    for (int column = 0; column < RecordingParser::readingColumns().size(); ++column)
        present.push_back(shown_(column));
    // The runs below are measured over this same chart range.
    const auto [from, to] = range();
    report_
        = Trend::rangeReport(*data_, stats_, present, Trend::digitsIn(headDigits_, from, to), from, to, band_->value());
    report_.file = path_;
    report_.offsetSeconds = offsetSeconds_;
    // Runs still counting keep the timer going even once the main sums are complete.
    if (!refreshRuns(from, to) && !counting_.isActive())
        counting_.start();
    showReport();
    showCursors();
    for (Overlay* overlay : overlays_)
        overlay->update();
}

void RangeTool::showReport()
{
    const Trend::RangeReport& r = report_;
    // The heading says whether the numbers cover a selection or the whole first-chart view.
    const QString what = selected_ ? QStringLiteral("Selected range") : QStringLiteral("The view");
    if (r.empty)
        heading_->setText(QStringLiteral("%1: no rows").arg(what));
    else
        heading_->setText(QStringLiteral("%1: %2 to %3, %4 s, %5 rows, %6 breaks")
                              .arg(what, Trend::isoTime(r.firstMs, r.offsetSeconds),
                                   Trend::isoTime(r.lastMs, r.offsetSeconds),
                                   QString::number(double(r.lastMs - r.firstMs) / 1000.0, 'f', 3))
                              .arg(r.rows)
                              .arg(r.breaks));
    // Several files: each block names its own.
    if (!runs_.empty())
        heading_->setText(QStringLiteral("%1\n%2").arg(QFileInfo(path_).fileName(), heading_->text()));
    // One column per line, one row per number: narrow enough to stand beside the charts.
    const std::vector<QStringList> cells = Trend::reportCells(r);
    // The first list is the header, a corner cell then one statistic name per entry; each further
    // list is a recording column, its name then its values. A header of nine entries gives eight
    // statistic rows.
    const int statistics = cells.front().size() - 1;
    const int lines = int(cells.size()) - 1;
    // Items are made only when the table's shape changes; after that the same items are reused at
    // every refresh.
    if (table_->rowCount() != statistics || table_->columnCount() != lines) {
        table_->setRowCount(statistics);
        table_->setColumnCount(lines);
        QStringList rows;
        for (int s = 1; s <= statistics; ++s)
            rows.append(statisticLabel(cells.front().at(s)));
        table_->setVerticalHeaderLabels(rows);
        for (int c = 0; c < lines; ++c) {
            for (int s = 0; s < statistics; ++s) {
                auto* item = new QTableWidgetItem;
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
                table_->setItem(s, c, item);
            }
        }
    }
    // Texts set in place, and only where they change: a zoom costs the table little.
    QStringList columns;
    for (int c = 0; c < lines; ++c) {
        columns.append(columnLabel(cells[std::size_t(c) + 1].at(0)));
        for (int s = 0; s < statistics; ++s) {
            QTableWidgetItem* item = table_->item(s, c);
            // Setting unchanged text would still cause a repaint, so equal texts are skipped.
            if (item->text() != cells[std::size_t(c) + 1].at(s + 1))
                item->setText(cells[std::size_t(c) + 1].at(s + 1));
        }
    }
    // Headers are set only when the shown columns change, sparing the header a relayout at every
    // zoom.
    if (columns != shownColumns_) {
        table_->setHorizontalHeaderLabels(columns);
        shownColumns_ = columns;
    }
    QStringList steps;
    for (std::size_t index = 0; index < r.steps.size(); ++index)
        steps.append(Trend::stepText(r, index));
    // With no steps in range a sentence stands in for the list, so the label never goes blank.
    steps_->setText(steps.isEmpty() ? QStringLiteral("No set point step in the range.")
                                    : steps.join(QLatin1Char('\n')));
}

QString RangeTool::cursorText() const
{
    // An empty result makes showCursors show the usage hint instead.
    if (!data_ || (!cursorPlaced_[0] && !cursorPlaced_[1]))
        return QString();
    QStringList lines;
    for (int cursor = 0; cursor < 2; ++cursor) {
        if (!cursorPlaced_[cursor])
            continue;
        const std::size_t row = cursors_[cursor];
        QStringList values;
        for (const Trend::ColumnReport& column : report_.columns) {
            // Values are read from the data by row; a NaN means no reading in that row and is
            // shown as a dash.
            const float value = data_->values[std::size_t(column.column)][row];
            values.append(QStringLiteral("%1 %2").arg(
                columnLabel(column.name),
                std::isnan(value) ? QStringLiteral("-") : QString::number(value, 'f', column.decimals)));
        }
        lines.append(QStringLiteral("%1: %2, %3")
                         .arg(cursor == 0 ? QStringLiteral("A") : QStringLiteral("B"),
                              Trend::isoTime(data_->timeMs[row], offsetSeconds_), values.join(QStringLiteral(", "))));
    }
    if (cursorPlaced_[0] && cursorPlaced_[1]) {
        const std::size_t a = cursors_[0], b = cursors_[1];
        QStringList deltas{
            QStringLiteral("Δt %1 s").arg(double(data_->timeMs[b] - data_->timeMs[a]) / 1000.0, 0, 'f', 3)};
        for (const Trend::ColumnReport& column : report_.columns) {
            // Differences are taken in double, so with A at 24.10 and B at 24.35 the result is
            // 0.25 rounded to the column's decimals; a NaN in either row makes the delta NaN and a
            // dash.
            const double delta = double(data_->values[std::size_t(column.column)][b])
                                 - double(data_->values[std::size_t(column.column)][a]);
            deltas.append(QStringLiteral("Δ%1 %2").arg(
                columnLabel(column.name),
                std::isnan(delta) ? QStringLiteral("-") : QString::number(delta, 'f', column.decimals)));
        }
        lines.append(QStringLiteral("B − A: ") + deltas.join(QStringLiteral(", ")));
    }
    return lines.join(QLatin1Char('\n'));
}

void RangeTool::showCursors()
{
    const QString text = cursorText();
    cursorBox_->setText(text.isEmpty() ? QStringLiteral("Shift and drag: a range. Ctrl and a click: cursors A and B.")
                                       : text);
}

qint64 RangeTool::markTime(const RecordingMark& mark) const
{
    // A mark with its own time keeps it; one without takes the time of its row, clamped to the
    // last row, so a mark at row 500 in 300 rows takes row 299's time.
    if (mark.ms != RecordingMark::kNoTime || !data_ || data_->rows() == 0)
        return mark.ms;
    return data_->timeMs[std::min(mark.row, data_->rows() - 1)];
}

QString RangeTool::markTextAt(const TrendView* view, double x) const
{
    // Same mapping as the overlay's xAt; an empty span would divide by zero, so no text is found
    // then.
    if (!marks_ || !data_ || view->toMs() <= view->fromMs())
        return QString();
    const QRectF plot = view->plotArea();
    QStringList texts;
    for (const RecordingMark& mark : marks_()) {
        const double at
            = plot.left()
              + double(markTime(mark) - view->fromMs()) / double(view->toMs() - view->fromMs()) * plot.width();
        // Every mark within kMarkReach px is listed, so marks drawn on top of each other all show
        // in one tooltip.
        if (std::fabs(at - x) <= kMarkReach)
            texts.append(mark.text);
    }
    return texts.join(QLatin1Char('\n'));
}

void RangeTool::copy() const
{
    // The clipboard gets every report, the main file's and each run's, not only the table on
    // screen.
    QApplication::clipboard()->setText(tabText());
}
