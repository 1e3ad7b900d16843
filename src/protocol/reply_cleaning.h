#pragma once

#include <QString>

/// How a reply is cleaned before it is shown.
enum class Cleaning { Terminator, Bracket };

namespace Protocol {
/// The reply cleaned as the query says.
QString clean(const QString& reply, Cleaning cleaning);

/// Removes every CR and LF from both ends of a reply; characters inside stay.
QString cleanTerminator(const QString& reply);

/// Removes every "<", ">", CR and LF from both ends of a reply.
QString cleanBrackets(const QString& reply);

/// A reply as it may be shown: a C0 control character (NUL to U+001F) becomes its sign in
/// the Control Pictures block (U+0000 shows as U+2400), DEL becomes U+2421, and the other
/// invisible controls (C1, and format characters such as the direction overrides) become
/// U+FFFD. Clean the terminators off first. "12\0 34.5" thus cannot pass for "1234.5".
QString displayText(const QString& reply);
} // namespace Protocol
