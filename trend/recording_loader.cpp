#include "trend/recording_loader.h"

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <new>

namespace {

constexpr qint64 kChunk = 1 << 18;
// A piece is sent after this much reading, so the charts fill in as rows come and each piece
// costs the window little to take: a few ms for its rows, so a turn that takes one stays well
// within 50 ms on a loaded machine, where the same work costs several times as much.
constexpr qint64 kPieceMs = 40;
constexpr qint64 kPieceRows = 1 << 14;
// The bytes kept of the file's start (its "#" block, header and first rows) and of what was read
// last, to tell the same file from one rewritten in its place, at two short reads a time.
constexpr int kHeadBytes = 1024;
constexpr int kTailBytes = 256;
// The pieces are taken for at most this long at a time; the window's other events come between.
constexpr qint64 kTakeMs = 8;
// The shortest row there can be: a time with its offset and the line end. A piece's arrays get
// room for the rows a chunk can add after it is full, so they never grow while it is read.
constexpr qint64 kShortestRowBytes = 21;
// The memory check needs this many rows to tell the bytes a row takes.
constexpr qint64 kRowsToJudge = 1000;

QString megabytes(quint64 bytes)
{
    return QStringLiteral("%1 MB").arg(double(bytes) / 1e6, 0, 'f', 0);
}

} // namespace

/// The reading thread's side: the file, where reading stands, and the parser.
class RecordingLoader::Reader : public QObject
{
public:
    Reader(RecordingLoader* loader, const QString& path, Room room) : loader_(loader), path_(path), room_(room) {}

    void readMore(bool finish);

private:
    bool sameFile(QFile& file, const FileIdentity& identity, qint64 size);
    void restart();
    bool send(std::shared_ptr<RecordingPiece>& piece, bool done);
    void readChunks(QFile& file, qint64 size, std::shared_ptr<RecordingPiece>& piece, bool sendRoom);
    RecordingData touchedRoom(qint64 size) const;
    QString memoryProblem(qint64 size);
    QString memoryText(qint64 size) const;
    qint64 expectedRows(qint64 size) const;
    void makeRoom(qint64 size);

    RecordingLoader* loader_;
    QString path_;
    Room room_;
    RecordingParser parser_;
    FileIdentity identity_;
    bool haveIdentity_ = false;
    qint64 offset_ = 0;
    QByteArray head_; ///< the file's first bytes, as read
    QByteArray tail_; ///< the bytes just before offset_
    bool fresh_ = false;
    bool refused_ = false; ///< too big for the memory: not read on until it is another file
    quint64 memory_ = 0;   ///< the memory free when the check first ran; 0 before
    qint64 rowsAtCheck_ = 0;
};

bool RecordingLoader::Reader::sameFile(QFile& file, const FileIdentity& identity, qint64 size)
{
    if (!haveIdentity_)
        return true;
    if (identity != identity_ || size < offset_)
        return false;
    // Rewritten in place (cp over it, an editor saving) keeps the inode: its first bytes and the
    // bytes before where reading stopped tell.
    QByteArray now(head_.size(), Qt::Uninitialized);
    if (!file.seek(0) || file.read(now.data(), now.size()) != now.size() || now != head_)
        return false;
    now.resize(tail_.size());
    return file.seek(offset_ - tail_.size()) && file.read(now.data(), now.size()) == now.size() && now == tail_;
}

void RecordingLoader::Reader::restart()
{
    parser_ = RecordingParser();
    offset_ = 0;
    head_.clear();
    tail_.clear();
    haveIdentity_ = false;
    refused_ = false;
    memory_ = 0;
    rowsAtCheck_ = 0;
    fresh_ = true;
}

qint64 RecordingLoader::Reader::expectedRows(qint64 size) const
{
    const qint64 rows = parser_.rowsRead();
    return rows > 0 && offset_ > 0 ? qint64(double(size) / (double(offset_) / double(rows))) : rows;
}

QString RecordingLoader::Reader::memoryText(qint64 size) const
{
    return tooLongText(expectedRows(size), memory_, parser_.rowsRead());
}

QString RecordingLoader::Reader::memoryProblem(qint64 size)
{
    // From the bytes a row took so far, what the whole file needs, before the arrays hold it.
    // The memory is measured once, before the window makes room for the rows, and the estimate
    // again with every piece: rows that grow shorter are more rows.
    const qint64 rows = parser_.rowsRead();
    if (rows < kRowsToJudge)
        return QString();
    if (memory_ == 0) {
        memory_ = loader_->memoryLimit_ != 0 ? loader_->memoryLimit_.load() : Trend::availableMemory();
        rowsAtCheck_ = rows;
    }
    // The free memory holds the rows read by then: the rows to come must fit in it, with room
    // left for the rest of the system.
    const qint64 toCome = std::max<qint64>(0, expectedRows(size) - rowsAtCheck_);
    if (memory_ == 0 || quint64(toCome) * kBytesPerRow < memory_ / 10 * 9)
        return QString();
    return memoryText(size);
}

void RecordingLoader::Reader::makeRoom(qint64 size)
{
    // Parsed into arrays the window has emptied, whose room is kept: no piece grows from empty.
    RecordingData room = loader_->spareRows();
    const qint64 most
        = std::min<qint64>(kPieceRows + kChunk / kShortestRowBytes, (size - offset_) / kShortestRowBytes + 1);
    if (qint64(room.timeMs.capacity()) < most) {
        room.values.resize(std::size_t(RecordingParser::readingColumns().size()));
        room.reserve(std::size_t(most));
    }
    parser_.useRows(std::move(room));
}

bool RecordingLoader::Reader::send(std::shared_ptr<RecordingPiece>& piece, bool done)
{
    // Waits while the window has pieces enough to take: the rows are then not read faster than
    // they are taken, so they are never held twice over.
    while (!loader_->inFlight_.tryAcquire(1, 20)) {
        loader_->waiting_ = true;
        if (loader_->stopping_)
            return false;
    }
    loader_->waiting_ = false;
    piece->fresh = fresh_;
    fresh_ = false;
    piece->rows = parser_.takeRows();
    piece->parser = parser_;
    piece->offset = offset_;
    piece->done = done;
    const std::shared_ptr<RecordingPiece> sent = piece;
    ++loader_->sent_;
    QMetaObject::invokeMethod(
        loader_, [loader = loader_, sent]() { loader->deliver(sent); }, Qt::QueuedConnection);
    auto next = std::make_shared<RecordingPiece>();
    next->size = piece->size;
    next->fileProblem = piece->fileProblem;
    piece = next;
    return true;
}

RecordingData RecordingLoader::Reader::touchedRoom(qint64 size) const
{
    // The window's copy of a piece into its arrays would otherwise be their pages' first touch,
    // which the kernel takes on the window's thread: zeroing them costs more than the copy, and
    // many times more on a busy virtual machine.
    // Room for a few more rows than the estimate, which are touched only if they come.
    const qint64 rows = expectedRows(size);
    RecordingData room;
    if (rows < kRoomRows)
        return room;
    try {
        room.values.resize(std::size_t(RecordingParser::readingColumns().size()));
        room.reserve(std::size_t(double(rows) * 1.02) + 64);
        auto touch = [rows](auto& array) {
            array.resize(std::size_t(rows));
            array.clear();
        };
        touch(room.timeMs);
        for (auto& column : room.values)
            touch(column);
    } catch (const std::bad_alloc&) {
        return RecordingData(); // the window makes its own room, or finds there is none
    }
    return room;
}

void RecordingLoader::Reader::readChunks(QFile& file, qint64 size, std::shared_ptr<RecordingPiece>& piece,
                                         bool sendRoom)
{
    bool roomSent = !sendRoom;
    QByteArray buffer(int(kChunk), Qt::Uninitialized);
    QElapsedTimer sinceSent;
    sinceSent.start();
    makeRoom(size);
    while (offset_ < size && !parser_.failed()) {
        if (loader_->stopping_)
            return;
        const qint64 got = file.read(buffer.data(), std::min(kChunk, size - offset_));
        if (got <= 0)
            break;
        if (head_.size() < kHeadBytes)
            head_.append(buffer.constData(), int(std::min<qint64>(kHeadBytes - head_.size(), got)));
        offset_ += got;
        tail_ = got >= kTailBytes ? QByteArray(buffer.constData() + got - kTailBytes, kTailBytes)
                                  : (tail_ + QByteArray(buffer.constData(), int(got))).right(kTailBytes);
        parser_.feed(buffer.constData(), got);
        const bool full = sinceSent.elapsed() >= kPieceMs || qint64(parser_.data().rows()) >= kPieceRows;
        if (full || memory_ == 0) {
            const QString problem = memoryProblem(size);
            if (!problem.isEmpty()) {
                refused_ = true;
                piece->fileProblem = problem;
                return;
            }
        }
        if (full) {
            if (!send(piece, false))
                return;
            if (!roomSent) {
                // After the first piece, which the window shows at once.
                roomSent = true;
                piece->room = touchedRoom(size);
            }
            makeRoom(size);
            sinceSent.restart();
        }
    }
}

void RecordingLoader::Reader::readMore(bool finish)
{
    loader_->readQueued_ = false;
    finish = finish || loader_->finishQueued_.exchange(false);
    auto piece = std::make_shared<RecordingPiece>();
    QFile file;
    FileIdentity identity;
    const QString why = Trend::openRecording(&file, path_, &identity);
    if (!why.isEmpty()) {
        // Gone, or replaced by something that is no file: what was read stays on show.
        piece->fileProblem = why;
        send(piece, true);
        return;
    }
    const qint64 size = file.size();
    piece->size = size;
    if (!sameFile(file, identity, size))
        restart();
    identity_ = identity;
    haveIdentity_ = true;
    if (refused_) {
        piece->fileProblem = memoryText(size);
        send(piece, true);
        return;
    }
    if (!file.seek(offset_)) {
        piece->fileProblem = file.errorString();
        send(piece, true);
        return;
    }
    try {
        // Room from the start only. A complete file is read for a picture, which no window waits
        // on: the room's touch would only add to its time.
        readChunks(file, size, piece, room_ == Room::Made && offset_ == 0 && !finish);
    } catch (const std::bad_alloc&) {
        // The memory ran out all the same (another program took it, or a limit the check could
        // not see): the rows of this piece go, those taken stay, and the read stops as it would
        // have at the check.
        const qint64 kept = parser_.rowsRead() - qint64(parser_.data().rows());
        const qint64 expected = expectedRows(size);
        parser_.takeRows();
        refused_ = true;
        piece->fileProblem = tooLongText(expected, memory_ != 0 ? memory_ : Trend::availableMemory(), kept);
    }
    if (loader_->stopping_)
        return;
    if (finish && !parser_.failed() && piece->fileProblem.isEmpty())
        parser_.finish();
    send(piece, true);
}

QString RecordingLoader::tooLongText(qint64 expectedRows, quint64 freeBytes, qint64 shownRows)
{
    return QStringLiteral(
               "too long for this machine's memory: its %1 rows need about %2, and about %3 is free; "
               "the first %4 rows are shown (split the file, or close other programs and open it again)")
        .arg(expectedRows)
        .arg(megabytes(quint64(expectedRows) * kBytesPerRow), megabytes(freeBytes))
        .arg(shownRows);
}

RecordingLoader::RecordingLoader(const QString& path, Receiver receive, Room room, QObject* parent)
    : QObject(parent),
      reader_(new Reader(this, path, room)),
      receive_(std::move(receive))
{
    turn_.setSingleShot(true);
    turn_.setInterval(0);
    connect(&turn_, &QTimer::timeout, this, &RecordingLoader::takeSome);
    thread_.setObjectName(QStringLiteral("recording reader"));
    reader_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, reader_, &QObject::deleteLater);
    thread_.start();
}

RecordingLoader::~RecordingLoader()
{
    stop();
    thread_.quit();
    thread_.wait();
}

void RecordingLoader::read(bool finish)
{
    if (stopping_)
        return;
    if (finish)
        finishQueued_ = true;
    if (readQueued_.exchange(true))
        return; // the read asked for earlier has not begun: it takes this one in
    ++requested_;
    QMetaObject::invokeMethod(
        reader_, [reader = reader_, finish]() { reader->readMore(finish); }, Qt::QueuedConnection);
}

void RecordingLoader::stop()
{
    stopping_ = true;
    thread_.quit();
}

void RecordingLoader::recycle(RecordingData&& rows)
{
    const std::lock_guard<std::mutex> lock(spareLock_);
    if (spare_.size() <= std::size_t(kAhead) && rows.timeMs.capacity() > 0)
        spare_.push_back(std::move(rows));
}

RecordingData RecordingLoader::spareRows()
{
    const std::lock_guard<std::mutex> lock(spareLock_);
    if (spare_.empty())
        return RecordingData();
    RecordingData rows = std::move(spare_.back());
    spare_.pop_back();
    return rows;
}

void RecordingLoader::deliver(const std::shared_ptr<RecordingPiece>& piece)
{
    // Not taken here: pieces sent faster than they are taken would keep the window in one turn
    // of its event loop, as posted calls are all delivered before it goes on.
    arrived_.push_back(piece);
    if (!turn_.isActive())
        turn_.start();
}

void RecordingLoader::takeSome()
{
    QElapsedTimer clock;
    clock.start();
    while (!arrived_.empty() && clock.elapsed() < kTakeMs) {
        const std::shared_ptr<RecordingPiece> piece = arrived_.front();
        arrived_.pop_front();
        inFlight_.release();
        ++taken_;
        if (piece->done)
            ++delivered_;
        receive_(*piece);
        recycle(std::move(piece->rows));
    }
    if (!arrived_.empty())
        turn_.start();
}
