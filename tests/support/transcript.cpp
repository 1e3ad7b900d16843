/*
 * A scripted unit on a pseudo-terminal. The PtyServer calls respond() for each line it reads, and
 * respond() matches the line against the next Step, returning that step's reply or recording a
 * mismatch. The steps, the cursor and the problem list are all guarded by one mutex, so a test may
 * append() steps while the server runs. The destructor stops the server before it collects
 * problems, so no command can arrive after the check. healthyStartup() and tickSteps() are
 * ready-made scripts.
 */
#include "support/transcript.h"

#include "sim/wire_escape.h"

#include <QtTest>

Transcript::Transcript(std::vector<Step> steps, ServerOptions options)
    : steps_(std::move(steps)),
      server_([this](const std::string& line) { return respond(line); }, std::move(options))
{
    std::string error;
    // If the server does not start, the test fails at once; the object still exists and its
    // destructor still runs.
    if (!server_.start(&error))
        QTest::qFail(
            qPrintable(QStringLiteral("cannot start the scripted unit: %1").arg(QString::fromStdString(error))),
            __FILE__, __LINE__);
}

Transcript::~Transcript()
{
    // The server is stopped first, so respond() cannot add a problem while the problems are being
    // read.
    server_.stop();
    const QStringList left = problems();
    if (!left.isEmpty())
        QTest::qFail(qPrintable(QStringLiteral("the scripted unit saw: %1").arg(left.join(QStringLiteral("; ")))),
                     __FILE__, __LINE__);
}

void Transcript::append(const std::vector<Step>& steps)
{
    std::lock_guard<std::mutex> lock(mutex_);
    steps_.insert(steps_.end(), steps.begin(), steps.end());
}

std::optional<Reply> Transcript::respond(const std::string& line)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The LF the line lost is put back for messages, so they show every byte that arrived,
    // escaped.
    const QString got = QString::fromStdString(Sim::escapeWireBytes(line + "\n"));
    if (next_ >= steps_.size()) {
        unexpected_.append(QStringLiteral("unexpected command %1 after the transcript ended").arg(got));
        return std::nullopt;
    }
    const Step& step = steps_[next_];
    // The line arrives without its LF but with its CR: step "FIRM?" matches only "FIRM?\r". A
    // mismatch does not advance next_, so the same step waits for the next line.
    if (line != step.command + "\r") {
        unexpected_.append(QStringLiteral("expected %1, got %2")
                               .arg(QString::fromStdString(Sim::escapeWireBytes(step.command + "\r\n")), got));
        return std::nullopt;
    }
    ++next_;
    // A silent step is used up even though nothing is sent.
    if (!step.reply)
        return std::nullopt;
    // Unless the step is raw, CR LF is appended: says("VOLT?", "1.200") sends "1.200\r\n", while
    // saysRaw("FIRM?", "FW 3") sends "FW 3" with no line end.
    return Reply{step.raw ? *step.reply : *step.reply + "\r\n", step.delayMs, step.detached, step.copyAfterMs};
}

QStringList Transcript::problems() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    QStringList all = unexpected_;
    // Every step from next_ onwards is reported by its command, so a program that stopped early
    // shows which queries it never sent.
    for (std::size_t i = next_; i < steps_.size(); ++i)
        all.append(QStringLiteral("unused step %1").arg(QString::fromStdString(steps_[i].command)));
    return all;
}

std::vector<Step> healthyStartup()
{
    // Fourteen steps: the twelve read-out queries, then PLST?, then :PLAC, in the only order the
    // Transcript accepts.
    return {
        says("FIRM?", "<FW 3.12>"), says("PLID?", "<LD-40417>"), says("PLMD?", "<LDM-405>"), says("PLFM?", "1.08"),
        says("PLOH?", "1287 h"),    says("PLTO?", "412 uses"),   says("PLCR?", "0.0"),       says("PLBT?", "27.50"),
        says("VOLT?", "1.200"),     says("CURR?", "0.550"),      says("TEMP?", "24.10"),     says("SETP?", "25.00"),
        says("PLST?", "OFF"),       says(":PLAC", "<ACK>"),
    };
}

std::vector<Step> tickSteps(const std::string& volt)
{
    // Five steps without SETP?; only the TEC voltage changes from one call to the next.
    return {says("VOLT?", volt), says("CURR?", "0.600"), says("TEMP?", "24.50"), says("PLCR?", "0.0"),
            says("PLBT?", "27.60")};
}
