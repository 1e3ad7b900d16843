/*
 * Connects this program to a unit through the recorder process that holds its port, over a local
 * socket that carries line-based messages decoded into JSON objects. attach() finds the recorder's
 * endpoint, connects, checks that the peer is the endpoint's holder, and sends a hello whose
 * answer must carry the same protocol version. After that, every request goes through ask(): it
 * tags the message with a fresh id, then alternates takeLines() and waitForBytes() until it gets
 * the answer with that id, a refusal, a loss, a stop or the deadline. Events read along the way
 * are queued as unitEvent signals. markLost() is the single place that sets lost_ and emits
 * connectionLost. asking_ keeps the readyRead handler from taking lines while ask() is reading
 * them itself.
 */
#include "link/attached_unit.h"

#include "link/attach_protocol.h"
#include "link/termination_signals.h"

#include <QCoreApplication>
#include <QJsonValue>

#include <algorithm>

using Link::ExchangeOutcome;
using Link::ExchangeResult;
namespace Wire = Link::Attach;

AttachedUnit::AttachedUnit(const QString& name, QObject* parent) : UnitChannel(parent), name_(name)
{
    // Starting the clock here means that the first call to betweenWaits_ comes only after a full
    // kHookInterval.
    sinceHook_.start();
}

AttachedUnit::~AttachedUnit()
{
    // Dropping the handlers that attach() connected means abort() cannot reach markLost() or the
    // line reading on an object that is being destroyed.
    disconnect(&socket_, nullptr, this, nullptr);
    socket_.abort();
}

AttachedUnit::Attach AttachedUnit::attach(const QString& name, const QString& device, const QString& program,
                                          std::unique_ptr<AttachedUnit>* unit, QString* why)
{
    Link::UnitEndpoint endpoint;
    QString reason;
    const Link::EndpointLookup found = Link::findUnitEndpoint(device, &endpoint, &reason);
    // A recorder that opens its own port again after a loss is no client of itself.
    if (found == Link::EndpointLookup::NotServed || endpoint.holder == QCoreApplication::applicationPid())
        return Attach::NotServed;
    // Every refusal goes through this lambda, which writes *why, so why must point somewhere on
    // every path that can refuse.
    const auto refused = [&](const QString& text) {
        *why = QStringLiteral("Cannot attach to the recording of %1: %2").arg(name, text);
        return Attach::Refused;
    };
    if (found == Link::EndpointLookup::Untrusted)
        return refused(reason);
    // unit is assigned only at the end, when attaching succeeds; on every earlier return the new
    // object and its socket are destroyed here.
    std::unique_ptr<AttachedUnit> attached(new AttachedUnit(name));
    QLocalSocket& socket = attached->socket_;
    socket.connectToServer(endpoint.name);
    // Connecting and the greeting each get their own kGreetingBound, so attaching can take up to
    // twice 5000 ms.
    if (!socket.waitForConnected(static_cast<int>(kGreetingBound.count()))) {
        // A recorder that serves only its own user and group: the socket's folder is closed to others.
        if (socket.error() == QLocalSocket::SocketAccessError)
            return refused(
                QStringLiteral("its recorder (process %1) serves only its own user and group").arg(endpoint.holder));
        // A recorder killed without its endpoint removed: the port is free or held by no server.
        return Attach::NotServed;
    }
    if (!Link::peerIsHolder(socket.socketDescriptor(), endpoint, &reason))
        return refused(reason);
    QJsonObject answer;
    bool stopped = false;
    const QJsonObject hello{{QStringLiteral("type"), QStringLiteral("hello")},
                            {QStringLiteral("version"), Wire::kVersion},
                            {QStringLiteral("program"), program},
                            {QStringLiteral("pid"), QCoreApplication::applicationPid()}};
    // ask() also returns false on a "refused" answer; answer is filled in that case, so its reason
    // can be passed on.
    if (!attached->ask(hello, &answer, kGreetingBound, &stopped)) {
        if (answer.value(QStringLiteral("type")).toString() == QLatin1String("refused"))
            return refused(answer.value(QStringLiteral("reason")).toString());
        return refused(stopped ? QStringLiteral("interrupted") : QStringLiteral("its recorder did not answer"));
    }
    // A missing version reads as 0, which differs from Wire::kVersion and so leads to a refusal.
    const int version = answer.value(QStringLiteral("version")).toInt();
    if (version != Wire::kVersion) {
        return refused(QStringLiteral("its recorder speaks protocol version %1, this program version %2")
                           .arg(version)
                           .arg(Wire::kVersion));
    }
    attached->recorderProgram_ = answer.value(QStringLiteral("program")).toString();
    // JSON numbers arrive as doubles, so the pid is read that way and then cast. A missing pid
    // reads as 0.
    attached->recorderPid_ = static_cast<qint64>(answer.value(QStringLiteral("pid")).toDouble());
    attached->recording_ = answer.value(QStringLiteral("output")).toString();
    connect(&socket, &QLocalSocket::disconnected, attached.get(), [raw = attached.get()] {
        // The lines before the close first: a recording that ended says so in its last one, which
        // an exchange's answer, read just before, may have left unread.
        QJsonObject none;
        // ids start at 1, so id 0 matches no answer. Only events are handed on, plus a stray
        // refusal, which lands in none.
        raw->takeLines(0, &none);
        raw->markLost(QStringLiteral("the recorder of %1 went away").arg(raw->name_));
    });
    // Events that came while no exchange ran; waitForReadyRead() emits readyRead inside one too.
    connect(&socket, &QLocalSocket::readyRead, attached.get(), [raw = attached.get()] {
        QJsonObject none;
        // While ask() is waiting, waitForReadyRead() emits readyRead inside the loop; taking lines
        // here as well would consume the answer that ask() expects.
        if (!raw->asking_)
            raw->takeLines(0, &none);
    });
    *unit = std::move(attached);
    return Attach::Attached;
}

bool AttachedUnit::isOpen() const
{
    return !lost_ && socket_.state() == QLocalSocket::ConnectedState;
}

QString AttachedUnit::recorderProgram() const
{
    return recorderProgram_.isEmpty() ? QStringLiteral("vorl") : recorderProgram_;
}

QString AttachedUnit::sharedBy() const
{
    return QStringLiteral("recorded by %1, process %2").arg(recorderProgram()).arg(recorderPid_);
}

ExchangeResult AttachedUnit::exchange(const QString& command)
{
    if (!isOpen())
        return {ExchangeOutcome::Lost, {}, false};
    if (TerminationSignals::requested())
        return {ExchangeOutcome::Stopped, {}, false};
    QJsonObject answer;
    bool stopped = false;
    const QJsonObject request{{QStringLiteral("type"), QStringLiteral("exchange")},
                              {QStringLiteral("command"), command}};
    if (!ask(request, &answer, Wire::kAnswerBound, &stopped)) {
        if (stopped)
            return {ExchangeOutcome::Stopped, {}, false};
        // When the link is still open, the wait ended because the deadline passed. If it is
        // already gone, markLost has recorded why.
        if (isOpen())
            // No answer within the bound: a recorder that hangs is no unit to talk to.
            markLost(QStringLiteral("the recorder of %1 does not answer").arg(name_));
        return {ExchangeOutcome::Lost, {}, false};
    }
    // A message that is not a reply, or carries an unknown outcome word, counts as Lost without
    // marking the channel lost.
    ExchangeOutcome outcome = ExchangeOutcome::Lost;
    if (answer.value(QStringLiteral("type")).toString() != QLatin1String("reply")
        || !Wire::outcomeFromWord(answer.value(QStringLiteral("outcome")).toString(), &outcome))
        return {ExchangeOutcome::Lost, {}, false};
    return {outcome, answer.value(QStringLiteral("reply")).toString(), answer.value(QStringLiteral("cut")).toBool()};
}

bool AttachedUnit::hold()
{
    QJsonObject answer;
    bool stopped = false;
    // If the channel is not open, the short circuit sends no request and held_ ends up false.
    held_ = isOpen() && ask({{QStringLiteral("type"), QStringLiteral("hold")}}, &answer, Wire::kAnswerBound, &stopped)
            && answer.value(QStringLiteral("type")).toString() == QLatin1String("held");
    return held_;
}

void AttachedUnit::release()
{
    // held_ is cleared before asking, and the answer is not checked, so a release that fails still
    // leaves the unit treated as not held.
    if (!held_ || !isOpen())
        return;
    held_ = false;
    QJsonObject answer;
    bool stopped = false;
    ask({{QStringLiteral("type"), QStringLiteral("release")}}, &answer, kGreetingBound, &stopped);
}

void AttachedUnit::close()
{
    // This sets lost_ directly rather than through markLost(), so closing on purpose emits no
    // connectionLost.
    lost_ = true;
    socket_.abort();
}

bool AttachedUnit::ask(QJsonObject message, QJsonObject* answer, std::chrono::milliseconds bound, bool* stopped)
{
    // ids grow from 1 with each request, so an answer that arrives late for an earlier request
    // never matches a later one.
    const qint64 id = nextId_++;
    message.insert(QStringLiteral("id"), id);
    socket_.write(Wire::encode(message));
    socket_.flush();
    const QDeadlineTimer deadline(bound);
    asking_ = true;
    for (;;) {
        // Lines are checked before the first wait, because the answer may already be buffered.
        if (takeLines(id, answer)) {
            asking_ = false;
            return answer->value(QStringLiteral("type")).toString() != QLatin1String("refused");
        }
        if (!waitForBytes(deadline, stopped)) {
            asking_ = false;
            return false;
        }
    }
}

bool AttachedUnit::takeLines(qint64 id, QJsonObject* answer)
{
    bool answered = false;
    // Reading stops at the answer, so later lines stay buffered for readyRead or the next ask().
    while (!answered && socket_.canReadLine()) {
        QJsonObject message;
        if (!Wire::decode(Wire::readLine(socket_, Wire::kMaxMessageBytes), &message)) {
            markLost(QStringLiteral("the recorder of %1 sent what is no message").arg(name_));
            return false;
        }
        const QString type = message.value(QStringLiteral("type")).toString();
        if (type == QLatin1String("event")) {
            const QString event = message.value(QStringLiteral("event")).toString();
            // The recording ended: what the recorder held is gone, as a pulled cable's port is.
            if (event == QLatin1String("ended"))
                markLost(QStringLiteral("the recording on %1 ended").arg(name_));
            QMetaObject::invokeMethod(
                this, [this, message] { emit unitEvent(message); }, Qt::QueuedConnection);
            continue;
        }
        // A refusal ends the attachment; it may come before the greeting's answer.
        if (type == QLatin1String("refused")
            || static_cast<qint64>(message.value(QStringLiteral("id")).toDouble()) == id) {
            *answer = message;
            answered = true;
        }
    }
    // More than kMaxMessageBytes buffered with no complete line means no line can ever be read, so
    // waiting on would only run out the deadline.
    if (!answered && !socket_.canReadLine() && socket_.bytesAvailable() > Wire::kMaxMessageBytes)
        markLost(QStringLiteral("the recorder of %1 sent a line too long").arg(name_));
    return answered;
}

bool AttachedUnit::waitForBytes(const QDeadlineTimer& deadline, bool* stopped)
{
    if (lost_ || socket_.state() != QLocalSocket::ConnectedState || deadline.hasExpired())
        return false;
    if (TerminationSignals::requested()) {
        *stopped = true;
        return false;
    }
    if (betweenWaits_ && sinceHook_.elapsed() >= kHookInterval.count()) {
        const bool goOn = betweenWaits_();
        sinceHook_.start();
        if (!goOn || lost_) {
            *stopped = goOn ? false : true;
            return false;
        }
    }
    // Example: with a hook set and 10 ms since the last call, the slice is 25 − 10 = 15 ms, and
    // never less than 1. Without a hook it is 50 ms. Either way it is capped by the time left
    // before the deadline.
    const qint64 slice
        = betweenWaits_ ? std::max<qint64>(1, kHookInterval.count() - sinceHook_.elapsed()) : kTerminationSlice.count();
    socket_.waitForReadyRead(static_cast<int>(std::min<qint64>(deadline.remainingTime(), slice)));
    return true;
}

void AttachedUnit::markLost(const QString& reason)
{
    // connectionLost is emitted at most once, carrying the first reason.
    if (lost_)
        return;
    lost_ = true;
    emit connectionLost(name_, reason);
}
