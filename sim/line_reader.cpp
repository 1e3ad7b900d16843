/*
 * Turns incoming bytes into LF-ended lines: append stores them, nextLineBytes finds the first LF,
 * and takeLine copies that line out without its LF and erases it.
 */
#include "sim/line_reader.h"

void LineReader::append(const char* data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            pending_.push_back('\n');
            openLineBytes_ = 0;
        } else if (openLineBytes_ < kMaxLineBytes) {
            pending_.push_back(data[i]);
            ++openLineBytes_;
        }
    }
}

std::size_t LineReader::nextLineBytes() const
{
    const std::size_t lf = pending_.find('\n');
    return lf == std::string::npos ? 0 : lf + 1;
}

bool LineReader::takeLine(std::string* line)
{
    const std::size_t bytes = nextLineBytes();
    if (bytes == 0)
        return false;
    line->assign(pending_, 0, bytes - 1);
    pending_.erase(0, bytes);
    return true;
}
