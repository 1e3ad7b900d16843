#pragma once

#include "link/unit_channel.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <chrono>

class QIODevice;

// The messages between a recorder that holds a unit's port and the programs attached to it:
// one compact JSON object per line (LF), each with a "type". docs/recording.md describes them.
namespace Link::Attach {

/// Raised whenever a message changes meaning; both sides refuse another version.
constexpr int kVersion = 1;

/// Clients one recorder serves at once; the next is refused.
constexpr int kMaxClients = 16;
/// The longest line a recorder takes from a client; a longer one drops the client.
constexpr int kMaxRequestBytes = 16 * 1024;
/// The longest line a client takes from the recorder (a row of replies cut at 4096 bytes each).
constexpr int kMaxMessageBytes = 1024 * 1024;
/// Requests of one client waiting to be served; one more drops it (a flood).
constexpr int kMaxPendingRequests = 32;
/// What the recorder keeps unsent for one client; a client that stops reading is dropped at it.
constexpr qint64 kMaxBacklogBytes = 256 * 1024;
/// A client that says no hello within this is dropped.
constexpr std::chrono::milliseconds kHelloBound{5000};
/// A hold ends when its client sends nothing for this long ...
constexpr std::chrono::milliseconds kHoldIdle{3000};
/// ... and at the latest this long after it began: others, and the recorder's rows, wait no longer.
constexpr std::chrono::milliseconds kHoldBound{20000};
/// The longest a client waits for the answer to one request: a row of a silent unit, another
/// client's hold, then its own exchange.
constexpr std::chrono::milliseconds kAnswerBound{kHoldBound + std::chrono::milliseconds(20000)};

/// The message as one line: compact JSON and a line feed.
QByteArray encode(const QJsonObject& message);
/// One line (with or without its line feed) as a message; false when it is no JSON object.
bool decode(const QByteArray& line, QJsonObject* message);

/// The next line that device holds whole, cut at maxBytes as QIODevice::readLine cuts it;
/// room is asked for what is buffered, not for maxBytes (a megabyte mapped and unmapped each
/// message).
QByteArray readLine(QIODevice& device, qint64 maxBytes);

/// The outcome's word on the wire: "reply", "timeout", "stopped", "lost", "unplaced".
QString outcomeWord(ExchangeOutcome outcome);
/// The outcome a word names; false for a word that names none.
bool outcomeFromWord(const QString& word, ExchangeOutcome* outcome);

/// A command that changes the unit (laser on or off, set point, laser settings, store): it
/// starts with ":". Each is noted in the recording and told to every client.
bool isWrite(const QString& command);

} // namespace Link::Attach
