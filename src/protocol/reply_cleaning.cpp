/*
 * Strips terminators or brackets off the ends of a reply and renders invisible characters visibly,
 * so a reply is shown as the unit sent it.
 */
#include "protocol/reply_cleaning.h"

namespace {

// Drops characters found in strip from both ends only; a reply made up only of them becomes empty.
QString stripEnds(const QString& text, const QString& strip)
{
    int begin = 0;
    int end = text.size();
    while (begin < end && strip.contains(text.at(begin)))
        ++begin;
    while (end > begin && strip.contains(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

QString Protocol::cleanTerminator(const QString& reply)
{
    return stripEnds(reply, QStringLiteral("\r\n"));
}

QString Protocol::cleanBrackets(const QString& reply)
{
    // "<ERR 2>\r\n" becomes "ERR 2" here and "<ERR 2>" under cleanTerminator.
    return stripEnds(reply, QStringLiteral("<>\r\n"));
}

QString Protocol::displayText(const QString& reply)
{
    QString shown;
    shown.reserve(reply.size());
    for (int i = 0; i < reply.size(); ++i) {
        const QChar c = reply.at(i);
        // TAB (U+0009) becomes U+2409: each C0 code maps to U+2400 plus its value.
        if (c.unicode() < 0x20) {
            shown.append(QChar(0x2400 + c.unicode()));
            continue;
        }
        if (c.unicode() == 0x7F) {
            shown.append(QChar(0x2421));
            continue;
        }
        uint code = c.unicode();
        int length = 1;
        // A surrogate pair is tested as one code point and copied whole; i then skips its low
        // half.
        if (c.isHighSurrogate() && i + 1 < reply.size() && reply.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(c, reply.at(i + 1));
            length = 2;
        }
        const QChar::Category category = QChar::category(code);
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            shown.append(QChar(QChar::ReplacementCharacter));
        else
            shown.append(reply.mid(i, length));
        i += length - 1;
    }
    return shown;
}

QString Protocol::clean(const QString& reply, Cleaning cleaning)
{
    return cleaning == Cleaning::Bracket ? Protocol::cleanBrackets(reply) : Protocol::cleanTerminator(reply);
}
