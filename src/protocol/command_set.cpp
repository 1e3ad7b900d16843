/*
 * Formats setting commands and judges replies: an acknowledgement is matched on the raw reply, a
 * refusal only after the terminators are cleaned off.
 */
#include "protocol/command_set.h"

#include "protocol/reply_cleaning.h"

QString Protocol::withValue(const char* command, const QString& value)
{
    return QLatin1String(command) + QLatin1Char(' ') + value;
}

// A reply lacking its CR LF is no acknowledgement, and "<ERR 2>" counts both here and as a
// refusal.
bool Protocol::isAcknowledgement(const QString& reply)
{
    // "<ERR 2>": the laser already was in the state asked for, so the switch did what was meant.
    return reply == QLatin1String("<ACK>") + QLatin1String(termByte)
           || reply == QLatin1String("<ERR 2>") + QLatin1String(termByte);
}

bool Protocol::isRefusal(const QString& reply)
{
    return Protocol::cleanTerminator(reply).startsWith(QLatin1String("<ERR"));
}

bool Protocol::maySend(const QString& value)
{
    return !value.contains(QLatin1Char('\r')) && !value.contains(QLatin1Char('\n'));
}

QString Protocol::lineBreakProblem(const QStringList& names)
{
    // One name takes "holds", two or more take "hold".
    return QStringLiteral("%1 %2 a line break")
        .arg(names.join(QStringLiteral(" and ")), names.size() > 1 ? QStringLiteral("hold") : QStringLiteral("holds"));
}
