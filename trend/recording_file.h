#pragma once

#include <QFile>
#include <QString>

#include <optional>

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

/// Bytes of memory the program can still take: the least of what the machine has free without
/// swapping (free memory and what the system can drop, such as its file cache), what the
/// process's memory cgroup leaves it, and what its address-space limit (RLIMIT_AS, ulimit -v)
/// leaves beside what it has mapped already; 0 when none of them tells.
quint64 availableMemory();
#ifdef Q_OS_LINUX
/// What the memory cgroup of the process leaves it, the tightest of its group and the groups
/// above: the limit (v2 memory.max, v1 memory.limit_in_bytes) less what the group uses and
/// cannot drop (its inactive file cache can). root is where /proc and /sys are ("/"); nullopt
/// where no group has a limit.
std::optional<quint64> cgroupMemoryRoom(const QString& root);
#endif
/// Asks for large pages for a long array that is about to be written (Linux's transparent huge
/// pages, where the system leaves it to the program): a page fault then brings 2 MB, not 4 KB.
/// Nothing where the system does not offer them.
void adviseLargePages(const void* data, std::size_t bytes);
/// The processor time the calling thread has used, in ns: what it cost, whoever else runs.
qint64 threadCpuNs();
/// Whether standard error is a terminal, where a line of progress may be rewritten in place.
bool stderrIsTerminal();

} // namespace Trend
