#pragma once

#include <QFile>
#include <QString>

/// Which file a name stood for when it was opened: a file put in its place (a new recording,
/// one moved over it) has another identity.
struct FileIdentity
{
    quint64 device = 0;
    quint64 file = 0;

    bool operator==(const FileIdentity& other) const { return device == other.device && file == other.file; }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

namespace Trend {
/// Opens a recording for reading. Only a regular file is opened: a FIFO, a device, a socket or
/// a directory is refused at once, without waiting for a writer or reading a byte. Empty when
/// open; otherwise what is wrong, in words ("no such file", "a directory, not a file").
QString openRecording(QFile* file, const QString& path, FileIdentity* identity);

/// Bytes of memory the program can still take without the machine swapping (free memory and
/// what the system can drop, such as its file cache); 0 when it cannot tell.
quint64 availableMemory();
/// The processor time the calling thread has used, in ns: what it cost, whoever else runs.
qint64 threadCpuNs();
/// Whether standard error is a terminal, where a line of progress may be rewritten in place.
bool stderrIsTerminal();

} // namespace Trend
