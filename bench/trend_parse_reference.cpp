// The plainest reader of a recording, as the yardstick for vorl-trend's load: std::from_chars
// for every number, the rows into columns, nothing else (no checks beyond the format, no
// drawing, no Qt).
//   trend-parse-reference FILE.csv
// prints: rows processor_seconds
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Counts the days from 1970-01-01 to a Gregorian date by treating March as the year's first month,
// so the leap day falls last. For 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080,
// and 4·146097 + 135080 − 719468 = 0.
long long daysFromCivil(int y, int m, int d)
{
    y -= m <= 2 ? 1 : 0;
    // Floors the division for negative years, where plain integer division would round toward
    // zero.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097LL + doe - 719468;
}

// Reads a fixed-width decimal field; if from_chars finds no digits, value stays 0, so a malformed
// field counts as zero.
int number(const char* p, int width)
{
    int value = 0;
    std::from_chars(p, p + width, value);
    return value;
}

/// "2026-12-01T00:00:00.000+01:00" as ms since the epoch.
long long timeMs(const char* p, const char* end)
{
    // Anything shorter than the full pattern with its offset (29 characters) gives time 0.
    if (end - p < 29)
        return 0;
    const long long day = daysFromCivil(number(p, 4), number(p + 5, 2), number(p + 8, 2));
    const long long ms = ((day * 24 + number(p + 11, 2)) * 60 + number(p + 14, 2)) * 60000 + number(p + 17, 2) * 1000
                         + number(p + 20, 3);
    // The offset's sign comes from p[23]; "+01:00" is 60 minutes, taken off below, so local
    // midnight becomes 23:00 UTC the day before.
    const int offset = (number(p + 24, 2) * 60 + number(p + 27, 2)) * (p[23] == '-' ? -1 : 1);
    return ms - offset * 60000LL;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: trend-parse-reference FILE.csv\n");
        return 2;
    }
    const std::clock_t start = std::clock();
    std::FILE* file = std::fopen(argv[1], "rb");
    if (!file) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<long long> times;
    std::vector<std::vector<float>> columns;
    std::vector<char> buffer(1 << 20);
    std::string carry;
    bool header = false;
    std::size_t fields = 0;
    // Handles one line without its newline: blank and '#' lines are skipped, and the first other
    // line is the header.
    auto line = [&](const char* p, const char* end) {
        if (p == end || *p == '#')
            return;
        if (!header) {
            header = true;
            fields = std::size_t(std::count(p, end, ',')) + 1;
            columns.resize(fields - 2); // after the time and the seconds since the start
            return;
        }
        // A row with no comma has no time field and is dropped.
        const char* comma = static_cast<const char*>(std::memchr(p, ',', std::size_t(end - p)));
        if (!comma)
            return;
        times.push_back(timeMs(p, comma));
        p = comma + 1;
        // Field 1, the seconds since the start, is parsed but not kept; p == end still runs, so a
        // trailing comma yields a 0.
        for (std::size_t field = 1; field < fields && p <= end; ++field) {
            const char* stop = static_cast<const char*>(std::memchr(p, ',', std::size_t(end - p)));
            if (!stop)
                stop = end;
            double value = 0;
            std::from_chars(p, stop, value);
            if (field >= 2)
                columns[field - 2].push_back(float(value));
            p = stop + 1;
        }
    };
    // Reads 1 MiB chunks; a line cut by a chunk's end waits in carry until its newline arrives.
    for (;;) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
        if (got == 0)
            break;
        const char* p = buffer.data();
        const char* const end = p + got;
        while (p < end) {
            const char* newline = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
            if (!newline) {
                carry.append(p, end);
                break;
            }
            // A non-empty carry means this newline ends a line begun in an earlier chunk.
            if (!carry.empty()) {
                carry.append(p, newline);
                line(carry.data(), carry.data() + carry.size());
                carry.clear();
            } else {
                line(p, newline);
            }
            p = newline + 1;
        }
    }
    std::fclose(file);
    // The processor time counts from before the open, so it includes the read and the parse.
    std::printf("%zu %.4f\n", times.size(), double(std::clock() - start) / CLOCKS_PER_SEC);
    return 0;
}
