#pragma once

#include "sim/pty_server.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

/// One expected command (without its CR LF) and the unit's reply.
struct Step
{
    std::string command;
    std::optional<std::string> reply; ///< none: the unit stays silent
    bool raw = false;                 ///< reply sent as given, with no CR LF added
    int delayMs = 0;
    /// Sent in its own time, without holding up the replies to the commands after it.
    bool detached = false;
    /// The reply sent again this long after it, in a write of its own; negative: once.
    int copyAfterMs = -1;
};

inline Step says(std::string command, std::string reply)
{
    return {std::move(command), std::move(reply)};
}
inline Step saysRaw(std::string command, std::string bytes)
{
    return {std::move(command), std::move(bytes), true};
}
inline Step silent(std::string command)
{
    return {std::move(command), std::nullopt};
}
inline Step late(std::string command, std::string reply, int delayMs)
{
    return {std::move(command), std::move(reply), false, delayMs};
}
/// Answered delayMs after the command, whatever the unit is still to send for earlier ones.
inline Step timed(std::string command, std::string reply, int delayMs)
{
    return {std::move(command), std::move(reply), false, delayMs, true};
}
/// As timed, and the reply sent a second time copyAfterMs after the first.
inline Step twice(std::string command, std::string reply, int delayMs, int copyAfterMs)
{
    return {std::move(command), std::move(reply), false, delayMs, true, copyAfterMs};
}

/// A scripted unit on a real pseudo-terminal. It answers the expected commands in order and
/// records a problem for a command it did not expect and for steps left unused. When it goes,
/// at the latest at the end of the test that made it, any problem fails that test.
class Transcript
{
public:
    explicit Transcript(std::vector<Step> steps = {}, ServerOptions options = {});
    ~Transcript();

    void append(const std::vector<Step>& steps);
    QString devicePath() const { return QString::fromStdString(server_.devicePath()); }
    PtyServer& server() { return server_; }

    /// Unexpected commands so far, and the steps not yet used.
    QStringList problems() const;

private:
    std::optional<Reply> respond(const std::string& line);

    mutable std::mutex mutex_;
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    QStringList unexpected_;
    PtyServer server_;
};

/// The start-up traffic against a healthy unit: the read-out, then ":PLAC".
std::vector<Step> healthyStartup();

/// What the labels show after the healthy read-out, each reply where it belongs.
inline const QList<QPair<const char*, QString>> kHealthyReadOutShown = {
    {"VORL_firm", "<FW 3.12>"}, {"laser_SN", "LD-40417"},   {"laser_model", "LDM-405"}, {"laser_firm", "1.08"},
    {"laser_time", "1287 h"},   {"laser_uses", "412 uses"}, {"laser_curr", "0.0"},      {"body_temp", "27.50"},
    {"VORL_volt", "1.200"},     {"VORL_curr", "0.550"},     {"VORL_temp", "24.10"},     {"VORL_set", "25.00"},
};

/// A healthy poll tick's five queries with their replies; volt is the TEC voltage.
std::vector<Step> tickSteps(const std::string& volt = "1.300");
