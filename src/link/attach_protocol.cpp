/*
 * Turns attach messages into lines and back, reads a bounded line from a device, and maps exchange
 * outcomes to their wire words through one table so both directions agree.
 */
#include "link/attach_protocol.h"

#include <QIODevice>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<Link::ExchangeOutcome, const char*>, 5> kOutcomeWords = {{
    {Link::ExchangeOutcome::Reply, "reply"},
    {Link::ExchangeOutcome::Timeout, "timeout"},
    {Link::ExchangeOutcome::Stopped, "stopped"},
    {Link::ExchangeOutcome::Lost, "lost"},
    {Link::ExchangeOutcome::Unplaced, "unplaced"},
}};

} // namespace

QByteArray Link::Attach::encode(const QJsonObject& message)
{
    // Compact JSON has no line feed inside, so the appended one ends the message.
    return QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
}

bool Link::Attach::decode(const QByteArray& line, QJsonObject* message)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    // Valid JSON that is an array or a number is refused too.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    *message = document.object();
    return true;
}

QByteArray Link::Attach::readLine(QIODevice& device, qint64 maxBytes)
{
    // QIODevice::readLine(n) reads at most n - 1 bytes, hence the + 1: with 40 bytes buffered it
    // asks for 41.
    return device.readLine(std::min(device.bytesAvailable(), maxBytes) + 1);
}

QString Link::Attach::outcomeWord(ExchangeOutcome outcome)
{
    for (const auto& entry : kOutcomeWords) {
        if (entry.first == outcome)
            return QLatin1String(entry.second);
    }
    // A value missing from the table reads as lost.
    return QStringLiteral("lost");
}

bool Link::Attach::outcomeFromWord(const QString& word, ExchangeOutcome* outcome)
{
    for (const auto& entry : kOutcomeWords) {
        if (word == QLatin1String(entry.second)) {
            *outcome = entry.first;
            return true;
        }
    }
    return false;
}

bool Link::Attach::isWrite(const QString& command)
{
    return command.startsWith(QLatin1Char(':'));
}
