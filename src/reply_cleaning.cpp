/*
 * Trims a fixed set of characters from both ends of a device reply: stripEnds walks inward from
 * each end in turn, and the two public functions only choose which characters go.
 */
#include "reply_cleaning.h"

namespace {

QString stripEnds(const QString& text, const QString& strip)
{
    int begin = 0;
    int end = text.size();
    while (begin < end && strip.contains(text.at(begin)))
        ++begin;
    // The loop stops at begin, so a reply made only of stripped characters, such as "\r\n", gives
    // an empty string.
    while (end > begin && strip.contains(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

QString cleanTerminator(const QString& reply)
{
    return stripEnds(reply, QStringLiteral("\r\n"));
}

QString cleanBrackets(const QString& reply)
{
    return stripEnds(reply, QStringLiteral("<>\r\n"));
}
