/*
 * Builds the status bar sentences from port names, values and replies, each cut by shortened() to
 * its fixed length so the bar stays readable; an empty reply reads as "no reply".
 */
#include "panel/status_text.h"

#include "protocol/command_set.h"

#include <QCoreApplication>

namespace StatusText {

namespace {

QString replyText(const QString& reply)
{
    return reply.isEmpty() ? QStringLiteral("no reply") : shortened(reply, kMaxReplyChars);
}

} // namespace

QString shortened(const QString& text, int maxChars)
{
    if (text.size() <= maxChars)
        return text;
    // Keeps maxChars - 1 characters plus "…", so the result is exactly maxChars long: a
    // 21-character port with kMaxPortChars 20 keeps its first 19.
    return text.left(maxChars - 1) + QChar(0x2026);
}

QString connectionLost(const QString& port, const QString& reason)
{
    return QStringLiteral("Connection to %1 lost (%2). Use \"Change COM Port\" to reconnect.")
        .arg(shortened(port, kMaxPortChars), reason);
}

QString lineBreakRefused(const QStringList& fields)
{
    QStringList quoted;
    // Each caption is quoted before lineBreakProblem joins them, giving for example "Power" and
    // "Current" hold a line break.
    for (const QString& field : fields)
        quoted.append(QStringLiteral("\"%1\"").arg(field));
    return QStringLiteral("Nothing was sent: %1. Remove it and save again.").arg(Protocol::lineBreakProblem(quoted));
}

QString notAccepted(const QString& field, const QString& value, const QString& reply)
{
    return QStringLiteral("%1 \"%2\" was not accepted: %3")
        .arg(field, shortened(value, kMaxValueChars), replyText(reply));
}

QString notStored(const QString& reply)
{
    return QStringLiteral("The unit did not store the settings: %1").arg(replyText(reply));
}

QString firstOf(const QStringList& problems)
{
    // No problems gives an empty string and one gives it alone; three give the first followed by
    // "(and 2 more)".
    if (problems.size() <= 1)
        return problems.value(0);
    return QStringLiteral("%1 (and %2 more)").arg(problems.first()).arg(problems.size() - 1);
}

QString noReply(const QString& port)
{
    return QStringLiteral("No reply from the unit on %1").arg(shortened(port, kMaxPortChars));
}

QString unplaced(const QString& port)
{
    return QCoreApplication::translate("MainWindow", "A late reply from the unit on %1 left a field empty")
        .arg(shortened(port, kMaxPortChars));
}

} // namespace StatusText
