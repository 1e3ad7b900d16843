#pragma once

#include <QString>
#include <QStringList>

/// Every message the window puts in its status bar. Each must fit the window's status bar
/// whatever the port name, value or reply, so outside text is shortened to a fixed length.
namespace StatusText {

/// Longest port name, typed value and unit reply quoted in full; longer ones end in "…".
constexpr int kMaxPortChars = 20;
constexpr int kMaxValueChars = 16;
constexpr int kMaxReplyChars = 16;

/// text, cut to maxChars characters with a trailing "…" when longer.
QString shortened(const QString& text, int maxChars);

/// The connection to port failed while open; reason says what failed.
QString connectionLost(const QString& port, const QString& reason);

/// Values holding a line break were refused before anything was sent; fields are their captions.
QString lineBreakRefused(const QStringList& fields);

/// A set command for field was answered with an error line, or not at all (empty reply).
QString notAccepted(const QString& field, const QString& value, const QString& reply);

/// ":PLSV" was answered with an error line, or not at all (empty reply).
QString notStored(const QString& reply);

/// The first of several problems, with how many more there were.
QString firstOf(const QStringList& problems);

/// Every exchange of a tick or read-out went unanswered.
QString noReply(const QString& port);

/// An exchange got lines the link could not tell from a late reply; its field is left empty.
QString unplaced(const QString& port);

} // namespace StatusText
