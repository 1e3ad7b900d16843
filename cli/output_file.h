#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class QFile;

// The files vorl record writes: the recording, opened and locked, and the metrics file,
// replaced whole. The system's part of each is in output_file_linux.cpp and _win.cpp.

namespace Cli {

/// What becomes of an existing recording file.
enum class Existing {
    Refuse,  ///< the recording does not start
    Append,  ///< a new "#" block and header after its rows
    Replace, ///< emptied, once it is locked
};

/// Opens path for a recording into file, unbuffered. A regular file is locked against other
/// recorders before a byte of it changes: it is emptied (Replace) only once the lock is held,
/// and one that another recorder holds is left as it is. A FIFO is waited on until a program
/// reads it or a termination signal is requested; waiting is called once when the wait
/// begins. Empty when open; otherwise the whole message.
QString openRecordingFile(QFile* file, const QString& path, Existing existing, const std::function<void()>& waiting);

/// Writing to path would destroy what it holds: it is an existing regular file. A FIFO is
/// written to as it stands.
bool wouldDestroy(const QString& path);
/// The message for an output that exists.
QString existsMessage(const QString& path);
/// Why path cannot take a recording (fifo: a FIFO may), before anything is opened: a device,
/// a directory, a socket, a link that leads nowhere. Empty when it can.
QString unfitOutput(const QString& path, bool fifo);
/// Another recorder holds path (its lock); the message naming it, or empty.
QString outputInUse(const QString& path);
/// The message for an output another process (holder, 0 when unknown) holds.
QString inUseMessage(const QString& path, qint64 holder);

/// The kernel's protected_symlinks rule, applied by vorl whatever the system's setting: a
/// symbolic link on the way to path that lies in a sticky folder anyone may write to (/tmp)
/// and belongs neither to this process's user nor to the folder's owner is not followed. The
/// refusal naming the link and its owner; empty when every link on the way may be followed.
QString untrustedLink(const QString& path);

/// Whether a and b name one file, told by its device and inode with every link followed (a
/// hard link is the same file too); where either does not exist yet, by its folder and name.
bool sameFile(const QString& a, const QString& b);

/// Writes path whole or not at all: a new temporary file in the same folder (its name does not
/// end as path's does), every write checked, then renamed over path. A link at path is
/// replaced itself, never the file it points to. On failure path keeps what it held, the
/// temporary file is removed, and *error says why.
bool replaceFile(const QString& path, const QByteArray& bytes, QString* error);

} // namespace Cli
