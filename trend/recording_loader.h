#pragma once

#include "trend/recording_file.h"
#include "trend/recording_parser.h"

#include <QByteArray>
#include <QObject>
#include <QSemaphore>
#include <QString>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

/// What one read of the file gives the window: the rows read since the last piece and the
/// parser's state after them.
struct RecordingPiece
{
    bool fresh = false;     ///< the file was read afresh from its start: forget every row before
    RecordingParser parser; ///< the reader's state after these rows (its own arrays empty)
    RecordingData rows;     ///< the rows, numbered from the file's first row
    RecordingData room;     ///< empty arrays with room for the whole file's rows, their pages touched
    qint64 offset = 0;      ///< bytes of the file read so far
    qint64 size = 0;        ///< the file's size when this read began
    QString fileProblem;    ///< the file cannot be read, or not in full; empty while all is well
    bool done = false;      ///< the read reached that size (or stopped)
};

/// Reads a recording on a thread of its own and hands it to the thread that made the loader in
/// pieces, so a file of any length never holds up the window. The reader's parser and arrays
/// belong to the reading thread alone; a piece's rows are moved out of them and sent by a queued
/// call, so nothing the window reads is ever written by the other thread.
class RecordingLoader : public QObject
{
    Q_OBJECT

public:
    /// What is needed per row at most: the columns (32 B) and the envelope (about 6 B).
    static constexpr qint64 kBytesPerRow = 40;
    /// A read from the file's start of at least this many rows, not finish, sends room for them
    /// all with its second piece (Room::Made).
    static constexpr qint64 kRoomRows = 1 << 18;

    using Receiver = std::function<void(RecordingPiece&)>;
    /// Whether the pieces bring room for the whole file's rows (RecordingPiece::room): only for
    /// a taker that moves its rows into it, since the reading thread touches every page of it.
    enum class Room { None, Made };
    /// receive is called on this object's thread for each piece, in order.
    RecordingLoader(const QString& path, Receiver receive, Room room = Room::None, QObject* parent = nullptr);
    /// Ends a read under way and the thread, at once.
    ~RecordingLoader() override;

    /// Reads what the file holds now, from where the last read ended (from the start when the
    /// file is no longer the one read: another one moved over it, or it was rewritten or cut
    /// short). finish: the file is complete, so a last line without its end is a problem.
    /// Requests while a read is under way are taken together.
    void read(bool finish);
    /// Ends a read under way as soon as the reading thread sees it (within one chunk), and the
    /// thread with it: nothing more is read.
    void stop();
    /// Whether the reading thread has ended (after stop()).
    bool readerEnded() const { return thread_.isFinished(); }
    /// Whether a read asked for is not yet handed over in full.
    bool busy() const { return requested_ != delivered_; }
    /// The memory a read may count on; 0 leaves the system to tell (Trend::availableMemory()).
    void setMemoryLimit(quint64 bytes) { memoryLimit_ = bytes; }
    /// Pieces the reading thread has sent that this thread has not taken yet (at most kAhead),
    /// and whether the reading thread waits for them to be taken.
    int piecesAhead() const { return sent_ - taken_; }
    bool waitingForTaker() const { return waiting_; }
    /// Pieces the reading thread may send before this thread has taken them: the rows are never
    /// held many times over.
    static constexpr int kAhead = 3;

    /// The message for a file whose rows will not fit in the memory that is free.
    static QString tooLongText(qint64 expectedRows, quint64 freeBytes, qint64 shownRows);

private:
    class Reader;

    void deliver(const std::shared_ptr<RecordingPiece>& piece);
    void takeSome();
    /// Arrays of rows already taken, for the reading thread to parse into again: their room is
    /// kept, so a piece's arrays never grow from empty.
    void recycle(RecordingData&& rows);
    RecordingData spareRows();

    QThread thread_;
    Reader* reader_ = nullptr; ///< lives on thread_, deleted when it ends
    Receiver receive_;
    std::deque<std::shared_ptr<RecordingPiece>> arrived_; ///< sent, not yet taken
    QTimer turn_;                                         ///< takes pieces a few at a time
    QSemaphore inFlight_{kAhead};                         ///< pieces sent but not yet taken: bounds the rows held twice
    std::mutex spareLock_;
    std::vector<RecordingData> spare_; ///< arrays taken, room kept, for the reading thread
    std::atomic<int> sent_{0};
    std::atomic<int> taken_{0};
    std::atomic<bool> waiting_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> readQueued_{false};
    std::atomic<bool> finishQueued_{false};
    std::atomic<quint64> memoryLimit_{0};
    quint64 requested_ = 0;
    quint64 delivered_ = 0;
};
