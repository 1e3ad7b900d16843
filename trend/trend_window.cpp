/*
 * Reads one recording, and any others added with addRun, into three hand-drawn charts, and keeps
 * them on one shared time range. Each loader hands its pieces over as queued calls to takePiece or
 * takeRunPiece. These move the rows into a parser, update that file's envelope, and call for a
 * drawing at most every 250 ms while the rows still come. takeRows works out the whole time
 * extent, shifts the other files by the chosen alignment, and picks the range. setTimeRange clamps
 * that range, and redraw asks each envelope for one point pair per pixel column and hands the
 * lines to each chart by the mapping in lines_. stopped_, set on close or when memory runs out,
 * ends every later read and drawing; showRows swaps the file for rows it is given and stops the
 * file watch.
 */
#include "trend/trend_window.h"

#include "recording/recording_format.h"

#include "trend/axis_ticks.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMap>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

namespace {

// One chart: its title and the column names on its left and right axes. buildCharts makes a series
// for each name, left side first, in the order given.
struct ChartPlan
{
    const char* title;
    std::vector<const char*> left;
    std::vector<const char*> right;
};

// Columns by their names in the recording; what a name means comes from the query tables.
const std::vector<ChartPlan>& chartPlans()
{
    // Built on the first call and kept; the order of the entries is the order of the charts from
    // top to bottom.
    static const std::vector<ChartPlan> plans = {
        {"TEC temperature and set point", {"tec_temperature", "set_point"}, {}},
        {"TEC current and voltage", {"tec_current"}, {"tec_voltage"}},
        {"LD current and body temperature", {"ld_current"}, {"body_temperature"}},
    };
    return plans;
}

// The label of the row query with this name, or the name itself when no query has it.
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
// The narrowest time range a zoom can reach, and the width of the whole axis when the recording
// spans less: a single row still gets a one-second axis.
constexpr qint64 kShortestSpanMs = 1000;

// Qt Charts' light theme, which the charts had: the lines keep their colours.
const QColor kColours[]
    = {QColor(0x20, 0x9f, 0xdf), QColor(0x99, 0xca, 0x53), QColor(0xf6, 0xa6, 0x25), QColor(0x6d, 0x5f, 0xd5)};

/// Adds the GUI thread's processor time of a drawing of the charts to a sum, as it ends.
class DrawingClock
{
public:
    // The start is read in the constructor and the difference is added in the destructor, so the
    // sum covers whatever the object's scope covers, early returns included.
    explicit DrawingClock(qint64* sum) : sum_(sum), start_(Trend::threadCpuNs()) {}
    ~DrawingClock() { *sum_ += Trend::threadCpuNs() - start_; }
    DrawingClock(const DrawingClock&) = delete;
    DrawingClock& operator=(const DrawingClock&) = delete;

private:
    qint64* sum_;
    qint64 start_;
};

} // namespace

// buildCharts must run before the RangeTool is made, because the tool is given charts_. The loader
// is made last, so any piece it delivers finds every widget in place.
TrendWindow::TrendWindow(const QString& path, QWidget* parent) : QWidget(parent), path_(path)
{
    setWindowTitle(QStringLiteral("vorl-trend: %1").arg(QFileInfo(path).fileName()));
    auto* layout = new QVBoxLayout(this);
    layout_ = layout;
    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("summary"));
    // A unit's or a file's text is shown as it is: never as markup (a reply "<font size=7>").
    summary_->setTextFormat(Qt::PlainText);
    // A long line wraps instead of being cut, and never widens the window.
    summary_->setWordWrap(true);
    // An ignored horizontal policy keeps the label's text from setting the window's minimum width.
    summary_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(summary_);
    // Several files: each one's shade, name and laser, and how their times are laid together.
    auto* runsRow = new QHBoxLayout;
    legend_ = new RunLegend(this);
    legend_->hide();
    runsRow->addWidget(legend_, 1);
    alignBox_ = new QComboBox(this);
    alignBox_->setObjectName(QStringLiteral("alignment"));
    alignBox_->addItem(QStringLiteral("On the wall clock"));
    alignBox_->addItem(QStringLiteral("From each start (elapsed_s)"));
    alignBox_->setToolTip(QStringLiteral("How the files' times are laid over each other"));
    alignBox_->hide();
    runsRow->addWidget(alignBox_, 0, Qt::AlignTop);
    layout->addLayout(runsRow);
    // Index 1 is the elapsed alignment and any other index is the wall clock. setAlignment sets
    // the box back to the same index and returns early on no change, so the two don't call each
    // other again.
    connect(alignBox_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) { setAlignment(index == 1 ? Trend::Alignment::Elapsed : Trend::Alignment::Clock); });
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("progress"));
    progress_->setRange(0, 1000);
    progress_->setTextVisible(true);
    progress_->hide();
    layout->addWidget(progress_);
    buildCharts();
    // The range's numbers stand beside the charts.
    auto* body = new QHBoxLayout;
    auto* chartColumn = new QVBoxLayout;
    for (TrendView* chart : charts_)
        chartColumn->addWidget(chart, 1);
    body->addLayout(chartColumn, 1);
    // hasColumn is passed as a lambda rather than a result, so the tool follows the switch to rows
    // given by showRows.
    rangeTool_ = new RangeTool(
        charts_, &envelope_, [this](int column) { return hasColumn(column); }, this);
    rangeTool_->setData(&parser_.data(), path_);
    // Rows given by showRows have no marks of their own, so the file's marks are hidden while they
    // are shown.
    rangeTool_->setMarks([this]() { return ownRowsShown_ ? QVector<RecordingMark>() : parser_.marks(); });
    body->addWidget(rangeTool_);
    layout->addLayout(body, 1);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("status"));
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status_->hide();
    layout->addWidget(status_);
    // 1100 x 900 where the screen has room; a smaller screen gets a window that fits it.
    QSize size(1100, 900);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect room = screen->availableGeometry();
        // The frame and the title bar take some of it.
        size = size.boundedTo(QSize(room.width() - 16, room.height() - 48)).expandedTo(QSize(400, 400));
    }
    resize(size);

    // A zero-interval single shot runs its drawing in a later turn of the event loop, once the
    // current queued pieces are taken.
    drawSoon_.setSingleShot(true);
    drawSoon_.setInterval(0);
    connect(&drawSoon_, &QTimer::timeout, this, [this]() {
        if (!stopped_)
            drawTaken(false);
    });
    loader_ = std::make_unique<RecordingLoader>(
        path_, [this](RecordingPiece& piece) { takePiece(piece); }, RecordingLoader::Room::Made);
    // The file and its folder are both watched: onFileChanged adds the file back once it exists
    // again.
    watcher_.addPath(path_);
    // A file replaced by a new one (a new recording under the same name, a file moved over it)
    // drops out of the watch; its folder tells when it is back.
    watcher_.addPath(QFileInfo(path_).absolutePath());
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, &TrendWindow::onFileChanged);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &TrendWindow::onFileChanged);
}

// The first added file gets shade index 1, and the window's own file is index 0. For each of its
// own lines, the file gets a series in the same chart, its colour shaded, kept out of that chart's
// legend; run->series[i] is the series index for lines_[i].
void TrendWindow::addRun(const QString& path)
{
    auto run = std::make_unique<Trend::OtherRun>();
    run->path = path;
    const int index = int(runs_.size()) + 1;
    for (const Line& line : lines_) {
        TrendView* view = charts_.at(line.chart);
        const TrendView::Series& own = view->series(line.series);
        run->series.append(view->seriesCount());
        view->addSeries(own.name, Trend::shadeOf(own.color, index), own.dashed, own.right, false);
    }
    // The raw pointer stays valid for the run's lifetime, since moving the unique_ptr into runs_
    // does not move the object it owns; the loader and range-tool lambdas rely on that.
    Trend::OtherRun* taker = run.get();
    run->loader = std::make_unique<RecordingLoader>(
        path, [this, taker](RecordingPiece& piece) { takeRunPiece(*taker, piece); });
    rangeTool_->addRun(
        &run->parser.data(), path, [taker](int column) { return taker->parser.hasColumn(column); },
        [taker]() { return taker->shiftMs; },
        [taker]() { return Trend::recordingOffsetSeconds(taker->parser.comments()); });
    watcher_.addPath(path);
    watcher_.addPath(QFileInfo(path).absolutePath());
    runs_.push_back(std::move(run));
    legend_->show();
    alignBox_->show();
    // Called after push_back, so the count is the number of other files including this one.
    setWindowTitle(QStringLiteral("vorl-trend: %1 and %2 more").arg(QFileInfo(path_).fileName()).arg(runs_.size()));
    updateLegend();
}

// Switching alignment drops the zoom and the range tool's selection. takeRows then recomputes each
// file's shift in placeRuns and redraws.
void TrendWindow::setAlignment(Trend::Alignment alignment)
{
    if (alignment == alignment_)
        return;
    alignment_ = alignment;
    alignBox_->setCurrentIndex(alignment == Trend::Alignment::Elapsed ? 1 : 0);
    zoomed_ = false;
    rangeTool_->select(0, -1);
    takeRows();
    updateLegend();
}

// Does nothing until a second file is added. Otherwise it lists every file with its name, laser
// and shades, in the same order and indices as addRun used.
void TrendWindow::updateLegend()
{
    if (runs_.empty())
        return;
    QVector<RunLegend::Entry> entries;
    auto entryOf = [this](const QString& path, const RecordingParser& parser, int index) {
        RunLegend::Entry entry;
        QStringList parts = {QFileInfo(path).fileName()};
        const QString laser = Trend::laserOf(parser.comments());
        parts.append(laser.isEmpty() ? QStringLiteral("no laser named") : laser);
        if (alignment_ == Trend::Alignment::Elapsed && index > 0) {
            // In hours to three places: a shift of -5400000 ms shows as "-1.500 h".
            const qint64 shift = runs_.at(std::size_t(index - 1))->shiftMs;
            parts.append(QStringLiteral("moved by %1 h onto %2's start")
                             .arg(QString::number(double(shift) / 3600000.0, 'f', 3), QFileInfo(path_).fileName()));
        }
        entry.text = parts.join(QStringLiteral("  ·  "));
        for (const Line& line : lines_)
            entry.colours.append(Trend::shadeOf(charts_.at(line.chart)->series(line.series).color, index));
        return entry;
    };
    entries.append(entryOf(path_, parser_, 0));
    for (std::size_t run = 0; run < runs_.size(); ++run)
        entries.append(entryOf(runs_[run]->path, runs_[run]->parser, int(run) + 1));
    legend_->setEntries(entries);
}

// True while any loader, the window's own or another file's, is still reading. Once the window is
// stopped it is false whatever the loaders report, so the wait in load ends.
bool TrendWindow::loading() const
{
    if (stopped_)
        return false;
    bool busy = loader_->busy();
    for (const auto& run : runs_)
        busy = busy || run->loader->busy();
    return busy;
}

// Takes a piece of another file's read. Unlike the window's own read, running out of memory here
// stops only that file's loader.
void TrendWindow::takeRunPiece(Trend::OtherRun& run, RecordingPiece& piece)
{
    if (stopped_)
        return;
    // A fresh piece starts the file over, so the rows taken before are dropped.
    if (piece.fresh) {
        run.parser = RecordingParser();
        run.envelope.clear();
    }
    run.fileProblem = piece.fileProblem;
    // The row count before the take is what a failed allocation rolls back to.
    const std::size_t had = run.parser.data().rows();
    try {
        run.parser.takeOver(piece.parser, std::move(piece.rows));
        run.envelope.update();
    } catch (const std::bad_alloc&) {
        // As for the window's own file: the read stops, the rows taken before stay on show.
        run.loader->stop();
        run.parser.truncateRows(had);
        run.parser.releaseRoom();
        run.fileProblem
            = RecordingLoader::tooLongText(qint64(had + piece.rows.rows()), Trend::availableMemory(), qint64(had));
        piece.done = true;
    }
    // Shown only for reads of at least 8 MiB, in thousandths of the file: 4 MiB read of 16 MiB
    // sets 250 and the text "25 %".
    if (!piece.done && piece.size >= kProgressBytes) {
        progress_->setValue(int(double(piece.offset) * 1000.0 / double(std::max<qint64>(piece.size, 1))));
        progress_->setFormat(QStringLiteral("Reading %1: %2 %")
                                 .arg(QFileInfo(run.path).fileName())
                                 .arg(int(double(piece.offset) * 100.0 / double(piece.size))));
        progress_->show();
    } else if (piece.done && !loading()) {
        progress_->hide();
    }
    // Drawing is throttled as for the window's own file, but here in the same turn. A hidden
    // window skips the charts until the read is done, though the summary is still updated.
    if (piece.done || !sinceDrawn_.isValid() || sinceDrawn_.elapsed() >= kDrawWhileLoadingMs) {
        if (piece.done || isVisible())
            takeRows();
        updateSummary();
        sinceDrawn_.start();
    }
}

// Must follow the setting of firstMs_ and lastMs_ from the window's own rows, since it only widens
// them. In elapsed alignment each file's start is moved onto the window file's start: a file
// starting two hours later gets a shift of -7200000 ms.
void TrendWindow::placeRuns()
{
    const qint64 start = Trend::startOf(parser_);
    for (auto& run : runs_) {
        run->shiftMs = alignment_ == Trend::Alignment::Elapsed && run->parser.data().rows() > 0
                           ? start - Trend::startOf(run->parser)
                           : 0;
        const auto extent = Trend::extentOf(run->parser.data());
        // An empty file keeps its shift but adds nothing to the extent.
        if (run->parser.data().rows() == 0)
            continue;
        firstMs_ = std::min(firstMs_, extent.first + run->shiftMs);
        lastMs_ = std::max(lastMs_, extent.second + run->shiftMs);
    }
}

// Makes one TrendView for each plan and one Line for each named column, mapping the column's index
// in the parser's reading columns to the chart and series that draw it.
void TrendWindow::buildCharts()
{
    const QStringList columns = RecordingParser::readingColumns();
    for (const ChartPlan& plan : chartPlans()) {
        auto* view = new TrendView(QLatin1String(plan.title), this);
        const int index = charts_.size();
        charts_.append(view);
        int colour = 0;
        for (const auto& side : {std::make_pair(&plan.left, false), std::make_pair(&plan.right, true)}) {
            for (const char* name : *side.first) {
                Line line;
                line.column = int(columns.indexOf(QLatin1String(name)));
                line.chart = index;
                line.series = view->seriesCount();
                // Colours run across both sides of a chart and wrap after four. Only the set
                // point's line is dashed, and right-side names go on the right axis.
                view->addSeries(labelOf(name), kColours[colour++ % 4], std::strcmp(name, kSetPointQuery.name) == 0,
                                side.second);
                lines_.append(line);
            }
        }
        // The envelope has one point pair per pixel column: a new width needs a new one.
        view->installEventFilter(this);
        // Every chart's zoom and pan signals go to the window, which applies one range to all
        // charts.
        connect(view, &TrendView::wheelZoom, this, &TrendWindow::zoomBy);
        connect(view, &TrendView::panRequested, this, &TrendWindow::pan);
        connect(view, &TrendView::resetRequested, this, &TrendWindow::resetZoom);
        connect(view, &TrendView::hovered, this, &TrendWindow::hoverAt);
        connect(view, &TrendView::rangeSelected, this, [this](double from, double to) {
            const double span = double(viewToMs_ - viewFromMs_);
            // Fractions of the current view become times: 0.25 to 0.5 of a 60000 ms view starting
            // at 0 selects 15000 to 30000.
            setTimeRange(viewFromMs_ + qint64(from * span), viewFromMs_ + qint64(to * span), true);
        });
    }
}

// Any chart's resize that changes the widest plot width redraws, since the envelopes are sampled
// at that width. The event still goes on to the base class.
bool TrendWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && plotWidth() != drawnWidth_)
        redraw();
    return QWidget::eventFilter(watched, event);
}

bool TrendWindow::hasColumn(int column) const
{
    // For rows given by showRows, a column counts as present when its value array is not empty.
    if (ownRowsShown_)
        return !ownRows_.values.at(std::size_t(column)).empty();
    return parser_.hasColumn(column);
}

// The UTC offset of the recording's start, in seconds, used for every time text. Rows given by
// showRows use the offset given with them.
int TrendWindow::offsetSeconds() const
{
    if (ownRowsShown_)
        return ownOffsetSeconds_;
    // The last recording's start: vorl record writes its local time with the offset.
    const QStringList comments = parser_.comments();
    // Searched from the last comment back, so a file holding several recordings uses the latest
    // start.
    for (auto it = comments.crbegin(); it != comments.crend(); ++it) {
        if (!it->startsWith(QLatin1String("started: ")))
            continue;
        // mid(9) drops the nine characters of "started: ". A time ending in +02:00 gives 7200, a
        // valid time with no offset gives 0, and an unreadable one moves on to an earlier comment.
        const QDateTime started = QDateTime::fromString(it->mid(9).trimmed(), Qt::ISODateWithMs);
        if (started.isValid() && started.timeSpec() == Qt::OffsetFromUTC)
            return started.offsetFromUtc();
        if (started.isValid())
            return 0;
    }
    return 0;
}

void TrendWindow::showRows(RecordingData rows, int offsetSeconds)
{
    // Every watch is removed, so a change to the file no longer starts a read over the rows shown.
    watcher_.removePaths(watcher_.files() + watcher_.directories());
    ownRows_ = std::move(rows);
    ownRowsShown_ = true;
    ownOffsetSeconds_ = offsetSeconds;
    rows_ = &ownRows_;
    // The envelope is rebuilt over the given rows, and the range tool gets them with no path.
    envelope_ = Envelope(rows_);
    rangeTool_->setData(rows_, QString());
    zoomed_ = false;
    takeRows();
    updateSummary();
}

// Blocks until every loader is idle, handling events so the queued pieces are taken. Returns true
// when no file has a problem text.
bool TrendWindow::load(bool finish)
{
    startLoading(finish);
    // The pieces come as queued calls: taken here until the read is over.
    while (loading())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    updateSummary();
    return problem().isEmpty();
}

void TrendWindow::startLoading(bool finish)
{
    loader_->read(finish);
    for (const auto& run : runs_)
        run->loader->read(finish);
}

// Returns when the own loader is idle, its first piece has been taken, the window is stopped, or
// the timeout passes, whichever comes first.
void TrendWindow::waitForFirstPiece(int timeoutMs)
{
    bool late = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    // The lambda holds late by reference; the timer is destroyed with this frame, so it cannot
    // fire after the function returns.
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
    for (const auto& run : runs_)
        run->loader->stop();
    QWidget::closeEvent(event);
}

// One line for each file with a problem, the window's own file first; empty when there are none.
QString TrendWindow::problem() const
{
    QStringList problems;
    const QString own = Trend::problemOf(path_, fileProblem_, parser_);
    if (!own.isEmpty())
        problems.append(own);
    for (const auto& run : runs_) {
        const QString other = Trend::problemOf(run->path, run->fileProblem, run->parser);
        if (!other.isEmpty())
            problems.append(other);
    }
    return problems.join(QLatin1Char('\n'));
}

void TrendWindow::onFileChanged()
{
    // A file replaced under the same name has dropped out of the watch. It is added again once it
    // exists, before reading on.
    if (!watcher_.files().contains(path_) && QFileInfo::exists(path_))
        watcher_.addPath(path_);
    for (const auto& run : runs_) {
        if (!watcher_.files().contains(run->path) && QFileInfo::exists(run->path))
            watcher_.addPath(run->path);
    }
    readMore();
}

void TrendWindow::readMore()
{
    if (stopped_)
        return;
    loader_->read(false);
    for (const auto& run : runs_)
        run->loader->read(false);
}

// Takes a piece of the window's own read. It sizes the arrays ahead for a large file and rolls
// back to the rows taken before if an allocation fails.
void TrendWindow::takePiece(RecordingPiece& piece)
{
    if (stopped_)
        return;
    if (piece.fresh)
        reload();
    // The first piece of a read starts the clock and marks the byte offset the read began at: the
    // last offset when it continues on rows already taken, and 0 on a fresh start or an empty
    // window.
    if (!pieceIn_) {
        pieceIn_ = true;
        readClock_.start();
        readFromOffset_ = rows() > 0 && !piece.fresh ? readOffset_ : 0;
        readSize_ = piece.size;
    }
    readOffset_ = piece.offset;
    fileProblem_ = piece.fileProblem;
    const std::size_t had = parser_.data().rows();
    const std::size_t wanted = had + piece.rows.rows();
    qint64 expected = 0;
    // An estimate of the file's total rows, from the rows per byte seen so far plus 2% and 64. For
    // example, 1000 rows in the first 100000 bytes of 1000000 gives 1000 + 9180 + 64 = 10244.
    if (piece.size > piece.offset && piece.parser.rowsRead() > 0)
        expected = piece.parser.rowsRead()
                   + qint64(double(piece.size - piece.offset) * double(piece.parser.rowsRead()) / double(piece.offset)
                            * 1.02)
                   + 64;
    try {
        // The loader's prepared arrays are used only when they already hold every row wanted.
        if (piece.room.timeMs.capacity() >= wanted)
            parser_.moveInto(std::move(piece.room));
        if (parser_.data().timeMs.capacity() < wanted) {
            // The arrays grow once for a big file, to the rows its length promises at the bytes a
            // row took so far; a file that grows later adds an eighth at a time. A read that ended
            // (refused too: too long) gets room for its rows only.
            const qint64 promised = piece.done ? 0 : std::max<qint64>(expected, 0);
            // With the example above and nothing taken before, room is max(10244, 1125) = 10244.
            // Since room is never below wanted, room - had cannot underflow.
            const std::size_t room = std::max(std::size_t(promised), wanted + wanted / 8);
            parser_.reserve(qint64(room - had));
        }
        parser_.takeOver(piece.parser, std::move(piece.rows));
        // At once, so a zoom or a resize while rows come draws from every row taken.
        envelope_.update();
        showPiece(piece);
    } catch (const std::bad_alloc&) {
        // No room for the rows after all: the read stops as the memory check stops it, and the
        // rows taken before stay on show.
        stopped_ = true;
        loader_->stop();
        parser_.truncateRows(had);
        parser_.releaseRoom();
        fileProblem_ = RecordingLoader::tooLongText(std::max<qint64>(expected, qint64(wanted)),
                                                    Trend::availableMemory(), qint64(had));
        piece.done = true;
        // Drawing the kept rows can itself fail to allocate; then only the summary is updated, and
        // the charts keep what they last showed.
        try {
            showPiece(piece);
        } catch (const std::bad_alloc&) {
            updateSummary(); // the charts as they were
        }
    }
}

// A finished read is drawn at once, with whole set, even when the window is hidden. A read still
// going is drawn in a later turn through drawSoon_.
void TrendWindow::showPiece(const RecordingPiece& piece)
{
    if (piece.done) {
        pieceIn_ = false;
        progress_->hide();
    } else {
        showProgress(piece);
    }
    if (piece.done) {
        drawSoon_.stop();
        drawTaken(true);
    } else if (!sinceDrawn_.isValid() || sinceDrawn_.elapsed() >= kDrawWhileLoadingMs) {
        // In a turn of its own: a drawing after the copy of the pieces taken in this turn would
        // hold up the window for the two together.
        sinceDrawn_.start();
        drawSoon_.start();
    }
}

// Without whole, a hidden window skips the charts. drawings_ counts only the drawings that reached
// takeRows.
void TrendWindow::drawTaken(bool whole)
{
    if (whole || isVisible()) {
        takeRows();
        ++drawings_;
    }
    updateSummary();
    sinceDrawn_.start();
}

QString TrendWindow::progressText() const
{
    // Empty outside a read or when the file size is not known.
    if (!pieceIn_ || readSize_ <= 0)
        return QString();
    const double done = double(readOffset_) / double(readSize_);
    QString text = QStringLiteral("%1 %2 read, %3 %")
                       .arg(QLocale().toString(rows()), rows() == 1 ? QStringLiteral("row") : QStringLiteral("rows"))
                       .arg(int(done * 100));
    const qint64 read = readOffset_ - readFromOffset_;
    const qint64 elapsed = readClock_.elapsed();
    if (read > 0 && elapsed >= 300) {
        // The time left assumes the rest reads at this read's pace: 60 MB left after 40 MB in 2000
        // ms gives 3 s. 150 s rounds to "about 3 min". No estimate is given in the first 300 ms.
        const qint64 leftS = qint64(double(readSize_ - readOffset_) * double(elapsed) / double(read) / 1000.0 + 0.5);
        text += leftS < 60 ? QStringLiteral(", about %1 s left").arg(std::max<qint64>(leftS, 1))
                           : QStringLiteral(", about %1 min left").arg((leftS + 30) / 60);
    }
    return text;
}

void TrendWindow::showProgress(const RecordingPiece& piece)
{
    // The threshold counts the bytes of this read from where it began, so a followed file's few
    // new rows show no bar.
    if (piece.size - readFromOffset_ < kProgressBytes)
        return;
    progress_->setValue(int(double(piece.offset) * 1000.0 / double(std::max<qint64>(piece.size, 1))));
    // No "%p", "%v" or "%m" in it for the bar to replace.
    progress_->setFormat(QStringLiteral("Reading: %1").arg(progressText()));
    progress_->show();
}

// Starts the own file over when a fresh piece comes. rows_ is left pointing where it did.
void TrendWindow::reload()
{
    parser_ = RecordingParser();
    envelope_.clear();
    rangeTool_->clear();
    zoomed_ = false;
}

void TrendWindow::takeRows()
{
    {
        // The block limits the clock to setting which series are shown; redraw keeps its own
        // clock.
        const DrawingClock clock(&drawingCpuNs_);
        for (const Line& line : lines_)
            charts_.at(line.chart)->setShown(line.series, hasColumn(line.column));
        for (const auto& run : runs_) {
            for (int index = 0; index < lines_.size(); ++index) {
                const Line& line = lines_.at(index);
                charts_.at(line.chart)->setShown(run->series.at(index), run->parser.hasColumn(line.column));
            }
        }
    }
    const RecordingData& data = *rows_;
    envelope_.update();
    // With no rows the charts keep what they last showed.
    if (data.rows() == 0)
        return;
    // The own file's extent first; placeRuns then widens it by the other files.
    std::tie(firstMs_, lastMs_) = Trend::extentOf(data);
    placeRuns();
    updateLegend();
    // An unzoomed view follows the whole recording as it grows; a zoomed one keeps its range and
    // is only drawn again.
    if (!zoomed_)
        setTimeRange(firstMs_, std::max(lastMs_, firstMs_ + kShortestSpanMs), false);
    else
        redraw();
}

// Clamps a wanted range into the recording. A range with no span, or a window with no rows, is
// ignored.
void TrendWindow::setTimeRange(qint64 fromMs, qint64 toMs, bool byUser)
{
    if (toMs <= fromMs || rows() == 0)
        return;
    // Never wider than the whole recording, never beyond it: a time that cannot overflow.
    const qint64 whole = std::max(lastMs_ - firstMs_, kShortestSpanMs);
    qint64 span = std::min(std::max(toMs - fromMs, std::min(kShortestSpanMs, whole)), whole);
    // With the recording at 0 to 100000, a request for -20000 to 10000 keeps its 30000 ms span and
    // becomes 0 to 30000. A 500 ms request widens to 1000.
    fromMs = std::max(firstMs_, std::min(fromMs, firstMs_ + whole - span));
    toMs = fromMs + span;
    // The zoom flag is dropped once the range covers the whole recording, so the view follows new
    // rows again.
    zoomed_ = (zoomed_ || byUser) && span < whole;
    viewFromMs_ = fromMs;
    viewToMs_ = toMs;
    redraw();
}

// The range a chart was last given, which is the window's range once a drawing has reached it.
QPair<qint64, qint64> TrendWindow::timeRange(int chart) const
{
    const TrendView* view = charts_.at(chart);
    return {view->fromMs(), view->toMs()};
}

void TrendWindow::resetZoom()
{
    zoomed_ = false;
    if (rows() > 0)
        setTimeRange(firstMs_, std::max(lastMs_, firstMs_ + kShortestSpanMs), false);
}

// Keeps the time under the pointer at the same fraction: a 60000 ms view halved around its middle
// becomes its middle 30000 ms.
void TrendWindow::zoomBy(double factor, double fraction)
{
    if (viewToMs_ <= viewFromMs_)
        return;
    const double span = double(viewToMs_ - viewFromMs_);
    const double centre = double(viewFromMs_) + fraction * span;
    // Bounded here already: a thousand presses of "-" stay the whole recording.
    const double whole = double(std::max(lastMs_ - firstMs_, kShortestSpanMs));
    const double newSpan = std::min(std::max(span * factor, double(kShortestSpanMs)), whole);
    setTimeRange(qint64(centre - fraction * newSpan), qint64(centre + (1 - fraction) * newSpan), true);
}

void TrendWindow::pan(double fraction)
{
    // The shift is a fraction of the span; setTimeRange stops it at either end of the recording
    // while keeping the span.
    const qint64 shift = qint64(double(viewToMs_ - viewFromMs_) * fraction);
    setTimeRange(viewFromMs_ + shift, viewToMs_ + shift, true);
}

int TrendWindow::plotWidth() const
{
    // One point pair per pixel column of the widest plot, in device pixels.
    double width = 0;
    for (const TrendView* view : charts_)
        width = std::max(width, view->plotArea().width() * view->devicePixelRatioF());
    // At least 100, so a chart with no size yet still gets a usable envelope.
    return std::max(100, int(width));
}

void TrendWindow::redraw()
{
    const DrawingClock clock(&drawingCpuNs_);
    if (viewToMs_ <= viewFromMs_)
        return;
    drawnWidth_ = plotWidth();
    // One line for each reading column, indexed by column, sampled at the widest plot's pixel
    // width.
    std::vector<Envelope::Line> drawn = envelope_.draw(viewFromMs_, viewToMs_, drawnWidth_);
    const auto breaks = envelope_.breaks(viewFromMs_, viewToMs_);
    const int offset = offsetSeconds();
    // Each other file's lines from its own rows, over the same stretch of the charts.
    std::vector<std::vector<Envelope::Line>> runsDrawn;
    for (const auto& run : runs_) {
        // Another file is drawn over its own times, the window's range minus its shift, and its
        // points are then moved onto the window's times.
        runsDrawn.push_back(run->parser.data().rows() == 0 ? std::vector<Envelope::Line>()
                                                           : run->envelope.draw(viewFromMs_ - run->shiftMs,
                                                                                viewToMs_ - run->shiftMs, drawnWidth_));
        for (Envelope::Line& line : runsDrawn.back()) {
            for (QPointF& point : line.points)
                point.rx() += double(run->shiftMs);
        }
    }
    for (int chart = 0; chart < charts_.size(); ++chart) {
        TrendView* view = charts_.at(chart);
        // Each chart gets one line for each series, in series order. A series with nothing drawn,
        // such as a column a file lacks, gets an empty line.
        std::vector<Envelope::Line> lines(std::size_t(view->seriesCount()));
        for (int index = 0; index < lines_.size(); ++index) {
            const Line& line = lines_.at(index);
            if (line.chart != chart)
                continue;
            if (std::size_t(line.column) < drawn.size())
                lines[std::size_t(line.series)] = std::move(drawn[std::size_t(line.column)]);
            for (std::size_t run = 0; run < runs_.size(); ++run) {
                if (std::size_t(line.column) < runsDrawn[run].size())
                    lines[std::size_t(runs_[run]->series.at(index))]
                        = std::move(runsDrawn[run][std::size_t(line.column)]);
            }
        }
        view->setContent(viewFromMs_, viewToMs_, offset, std::move(lines), breaks);
    }
    // The range tool and the hover text follow each new range.
    rangeTool_->viewChanged(offset);
    updateHover();
}

void TrendWindow::hoverAt(double fraction)
{
    hoverFraction_ = fraction;
    updateHover();
}

// Builds the hover text from the window's own rows only: the nearest row's time and, for each line
// of the chart, its value there.
void TrendWindow::updateHover()
{
    const RecordingData& data = *rows_;
    // A negative fraction means the pointer left, and the empty text clears every chart's hover
    // line.
    if (hoverFraction_ < 0 || viewToMs_ <= viewFromMs_ || data.rows() == 0) {
        for (TrendView* view : charts_)
            view->setHover(0, {});
        return;
    }
    const double span = double(viewToMs_ - viewFromMs_);
    const qint64 at = viewFromMs_ + qint64(hoverFraction_ * span);
    const std::size_t row = envelope_.nearestRow(at);
    // The rows in the pointer's pixel column: where there are many, their lowest and highest too.
    const double pixelMs = span / std::max(1, drawnWidth_);
    bool inBreak = false;
    for (const auto& gap : envelope_.breaks(at, at))
        inBreak = inBreak || (at > gap.first && at < gap.second);
    // The nearest row wherever a line runs through the pointer, or passes within 3 pixels of it;
    // in a break, or between two recordings, there is none to give.
    const bool near = row < data.rows() && !inBreak
                      && (envelope_.runsOnTo(row, at) || double(std::abs(data.timeMs[row] - at)) <= pixelMs * 3 + 0.5);
    const int offset = offsetSeconds();
    std::size_t first = row;
    std::size_t last = row + 1;
    // Only when a pixel column covers more than a millisecond are the rows in it gathered, from
    // half a pixel before the time to half a pixel after.
    if (near && pixelMs > 1) {
        const auto rowsThere = envelope_.rowsAround(row, at - qint64(pixelMs / 2), at + qint64(pixelMs / 2));
        first = std::min(first, rowsThere.first);
        last = std::max(last, rowsThere.second);
    }
    for (int chart = 0; chart < charts_.size(); ++chart) {
        TrendView* view = charts_.at(chart);
        QStringList text = {near ? Trend::timeText(data.timeMs[row], offset) : Trend::timeText(at, offset)};
        if (!near)
            text.append(inBreak ? QStringLiteral("no readings here (a break in the recording)")
                                : QStringLiteral("no reading here"));
        for (const Line& line : lines_) {
            if (!near || line.chart != chart || !hasColumn(line.column))
                continue;
            const float value = data.values[std::size_t(line.column)][row];
            QString shown = std::isnan(value) ? QStringLiteral("no reading here (a gap in the line)")
                                              : Trend::valueText(double(value));
            // The low-to-high range is added only when several rows share the pixel and their
            // values differ.
            if (last - first > 1) {
                const auto lowHigh = envelope_.range(line.column, first, last);
                if (lowHigh.first < lowHigh.second)
                    shown += QStringLiteral(" (%1 to %2 in %3 rows here)")
                                 .arg(Trend::valueText(double(lowHigh.first)), Trend::valueText(double(lowHigh.second)))
                                 .arg(last - first);
            }
            text.append(QStringLiteral("%1: %2").arg(view->series(line.series).name, shown));
        }
        view->setHover(at, text);
    }
}

// Gathers the drawn point runs of every series for the named column, but only from the window's
// own lines; a name that is not a reading column gets index -1.
QVector<QVector<QPointF>> TrendWindow::drawnRuns(const QString& column) const
{
    QVector<QVector<QPointF>> runs;
    const int index = int(RecordingParser::readingColumns().indexOf(column));
    for (const Line& line : lines_) {
        if (line.column != index)
            continue;
        for (const QVector<QPointF>& run : charts_.at(line.chart)->series(line.series).line.runs())
            runs.append(run);
    }
    return runs;
}

void TrendWindow::updateSummary()
{
    QMap<QString, QString> identity;
    // Comments of the form "key: value" with a non-empty key; the first comment with a key wins
    // over later ones.
    for (const QString& comment : parser_.comments()) {
        const int colon = int(comment.indexOf(QLatin1String(": ")));
        if (colon > 0 && !identity.contains(comment.left(colon)))
            identity.insert(comment.left(colon), comment.mid(colon + 2));
    }
    QStringList parts = {QFileInfo(path_).fileName()};
    const QString laser = Trend::laserOf(parser_.comments());
    if (!laser.isEmpty())
        parts.append(laser);
    if (identity.contains(QStringLiteral("unit_firmware")))
        parts.append(QStringLiteral("unit %1").arg(identity.value(QStringLiteral("unit_firmware"))));
    if (identity.contains(QStringLiteral("started")))
        parts.append(QStringLiteral("started %1").arg(identity.value(QStringLiteral("started"))));
    // "no rows yet" shows only once a header is read or rows were given; before either, an empty
    // file reads "0 rows".
    const bool noRows = (parser_.hasHeader() || ownRowsShown_) && rows() == 0;
    QString count = noRows        ? QStringLiteral("no rows yet")
                    : rows() == 1 ? QStringLiteral("1 row")
                                  : QStringLiteral("%1 rows").arg(rows());
    if (parser_.recordings() > 1)
        count += QStringLiteral(" in %1 recordings").arg(parser_.recordings());
    parts.append(count);
    // Where the line breaks, and what made it break: a lost connection, or a slot of the
    // recording's interval that went without a row.
    const std::size_t breaks = rows_->breaks.size();
    if (breaks > 0) {
        QString told = breaks == 1 ? QStringLiteral("1 break") : QStringLiteral("%1 breaks").arg(breaks);
        const qint64 interval = ownRowsShown_ ? 0 : parser_.intervalMs();
        if (interval > 0)
            told += QStringLiteral(" (a lost connection, or no row for more than %1 intervals of %2 s)")
                        .arg(RecordingParser::kGapIntervals)
                        .arg(double(interval) / 1000.0);
        else
            told += QStringLiteral(" (a lost connection, or a slot of the recording without a row)");
        parts.append(told);
    }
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
    // A partial last line is reported only when the file has no problem and the parser has not
    // failed. It is numbered one past the lines read.
    if (fileProblem_.isEmpty() && !parser_.failed() && parser_.pendingBytes() > 0)
        status.append(QStringLiteral("line %1 is not complete yet; waiting for the rest").arg(parser_.lines() + 1));
    updateLegend();
    status_->setText(status.join(QLatin1Char('\n')));
    status_->setVisible(!status.isEmpty());
}
