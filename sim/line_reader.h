#pragma once

#include <cstddef>
#include <string>

/// The simulated unit's command line buffer, shared by its servers: bytes in, complete lines
/// out. A line whose LF has not come is kept to its first kMaxLineBytes and the rest dropped up
/// to its LF, as a unit's line buffer would, so a peer that never sends one cannot fill the memory.
class LineReader
{
public:
    static constexpr std::size_t kMaxLineBytes = 4096;

    void append(const char* data, std::size_t size);
    /// The bytes of the first complete line, its LF included; 0 while there is none.
    std::size_t nextLineBytes() const;
    /// Takes the first complete line, without its LF; false while there is none.
    bool takeLine(std::string* line);
    bool empty() const { return pending_.empty(); }

private:
    std::string pending_;
    std::size_t openLineBytes_ = 0; ///< bytes kept of the line after the last LF
};
