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

/// What one read of the file gives the window: the rows read since the last piece and the
/// parser's state after them.
struct RecordingPiece
{
    bool fresh = false;     ///< the file was read afresh from its start: forget every row before
    RecordingParser parser; ///< the reader's state after these rows (its own arrays empty)
    RecordingData rows;     ///< the rows, numbered from the file's first row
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

    using Receiver = std::function<void(RecordingPiece&)>;
    /// receive is called on this object's thread for each piece, in order.
    RecordingLoader(const QString& path, Receiver receive, QObject* parent = nullptr);
    /// Ends a read under way and the thread, at once.
    ~RecordingLoader() override;

    /// Reads what the file holds now, from where the last read ended (from the start when the
    /// file is no longer the one read: another one moved over it, or it was rewritten or cut
    /// short). finish: the file is complete, so a last line without its end is a problem.
    /// Requests while a read is under way are taken together.
    void read(bool finish);
    /// Ends a read under way as soon as the reading thread sees it (within one chunk).
    void stop();
    /// Whether a read asked for is not yet handed over in full.
    bool busy() const { return requested_ != delivered_; }
    /// The memory a read may count on; 0 leaves the system to tell (Trend::availableMemory()).
    void setMemoryLimit(quint64 bytes) { memoryLimit_ = bytes; }

private:
    class Reader;

    void deliver(const std::shared_ptr<RecordingPiece>& piece);
    void takeSome();

    QThread thread_;
    Reader* reader_ = nullptr; ///< lives on thread_, deleted when it ends
    Receiver receive_;
    std::deque<std::shared_ptr<RecordingPiece>> arrived_; ///< sent, not yet taken
    QTimer turn_;                                         ///< takes pieces a few at a time
    QSemaphore inFlight_{3};                              ///< pieces sent but not yet taken: bounds the rows held twice
    std::atomic<bool> stopping_{false};
    std::atomic<bool> readQueued_{false};
    std::atomic<bool> finishQueued_{false};
    std::atomic<quint64> memoryLimit_{0};
    quint64 requested_ = 0;
    quint64 delivered_ = 0;
};
