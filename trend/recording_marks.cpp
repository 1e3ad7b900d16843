/*
 * Recognises the recording's "#" lines that tell of something that happened, either a note that
 * starts with its time or one of a few fixed events, and turns them into marks. markLabel() then
 * shortens a mark's text to the label drawn beside it on the time axis.
 */
#include "trend/recording_marks.h"

#include "protocol/reply_cleaning.h"
#include "trend/recording_parser.h"

#include <cstring>

namespace {

// The recorder's own lines that tell of an event, without a time of their own (but "ended: TIME").
const char* const kEvents[] = {"connection lost", "reconnected", "unit changed", "ended"};
constexpr int kLabelLength = 24;

} // namespace

bool Trend::readMark(const char* begin, const char* end, std::size_t nextRow, RecordingMark* mark)
{
    if (begin == end || *begin != '#')
        return false;
    const char* p = begin + 1;
    while (p < end && *p == ' ')
        ++p;
    const QString text = Protocol::displayText(QString::fromUtf8(p, int(end - p)).trimmed());
    // A time first, then the text.
    const char* space = static_cast<const char*>(std::memchr(p, ' ', std::size_t(end - p)));
    qint64 ms = 0;
    // A timed note has at least 19 characters before its first space and a dash as the fifth one,
    // as a date-time does; only then is the time parsed.
    if (space && space - p >= 19 && p[4] == '-' && parseRowTime(p, space, &ms)) {
        *mark = RecordingMark{nextRow, ms, text};
        return true;
    }
    // Event names match as prefixes, so "ended: TIME" is an "ended" mark that takes its time from
    // the part after ": ".
    for (const char* event : kEvents) {
        const std::size_t length = std::strlen(event);
        if (std::size_t(end - p) < length || std::memcmp(p, event, length) != 0)
            continue;
        *mark = RecordingMark{nextRow, RecordingMark::kNoTime, text};
        const char* rest = p + length;
        if (rest + 2 < end && rest[0] == ':' && rest[1] == ' ' && parseRowTime(rest + 2, end, &ms))
            mark->ms = ms;
        return true;
    }
    return false;
}

QString Trend::markLabel(const RecordingMark& mark)
{
    QString text = mark.text;
    // A timed mark's label starts after its time, is cut at its first colon, and past 24
    // characters keeps 23 and an ellipsis.
    if (mark.ms != RecordingMark::kNoTime && text.indexOf(QLatin1Char(' ')) > 0 && text.at(4) == QLatin1Char('-'))
        text = text.mid(text.indexOf(QLatin1Char(' ')) + 1);
    const int colon = text.indexOf(QLatin1Char(':'));
    if (colon > 0)
        text = text.left(colon);
    return text.size() > kLabelLength ? text.left(kLabelLength - 1) + QChar(0x2026) : text;
}
