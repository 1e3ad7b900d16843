/*
 * The vorl command line: runVorl parses the global options, looks up the command name in
 * kSubcommands, then parses the rest again with a second parser built from that command's Help,
 * and hands it to the command's run function. Each run function gets a Context that carries the
 * port catalogue, the output streams, the --port value and the termination signals. A unit command
 * checks its values before it touches the port, then goes through openLink and choosePort to a
 * UnitLink, runs its requests in turn and prints the result with printValues. record only checks
 * its options and files, then hands off to a Recorder.
 */
#include "cli/vorl_cli.h"

#include "cli/recorder.h"
#include "cli/unit_link.h"
#include "link/port_catalogue.h"
#include "link/termination_signals.h"
#include "link/unit_endpoint.h"
#include "protocol/command_set.h"
#include "protocol/laser_indicator.h"
#include "protocol/reply_cleaning.h"
#include "recording/recording_format.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTextStream>

#include <algorithm>
#include <cmath>

namespace {

// The state shared by every command run; its references are borrowed from runVorl's frame, which
// outlives the command.
struct Context
{
    const PortCatalogue& ports;
    CliStreams io;
    QString port; ///< --port as given, or empty
    // Constructed in runVorl before parsing starts, so a signal ends any exchange a command runs.
    TerminationSignals& termination;
};

/// What the help and the usage errors say of one of vorl's commands.
struct Help
{
    // Left column of the commands list; commandsHelp moves the summary to the next line when this
    // is too wide.
    QString listing; ///< the name and its arguments in the list of commands
    // May hold several lines split at '\n'; each one is indented to commandsHelp's column.
    QString summary; ///< its lines in that list
    // Follows "Usage: vorl [--port PORT] " in the command's own help.
    QString synopsis;
    // Printed right after the usage line; the texts end in "\n\n" to leave a blank line before the
    // option list.
    QString about;
    // Added to the command's parser beside --port and --help.
    QList<QCommandLineOption> options;
    // runVorl refuses the command unless exactly this many values are given.
    QList<QStringList> positionals; ///< name, description, syntax; each one required
};

// For example, "info [--json]" gives "Usage: vorl [--port PORT] info [--json]\n".
QString usageLine(const QString& synopsis)
{
    return QStringLiteral("Usage: vorl [--port PORT] %1\n").arg(synopsis);
}

/// The parser's help with our own first line: Qt would name the executable's path.
QString helpText(const QCommandLineParser& parser, const QString& synopsis, const QString& about)
{
    // Qt's first line is the usage line naming the executable, so everything up to its first
    // newline is dropped.
    QString text = parser.helpText();
    const int firstLineEnd = text.indexOf(QLatin1Char('\n'));
    QString rest = text.mid(firstLineEnd + 1);
    // The blank lines after it are dropped too, because the about text already ends in one.
    while (rest.startsWith(QLatin1Char('\n')))
        rest.remove(0, 1);
    return usageLine(synopsis) + about + rest;
}

int usageError(Context& context, const QString& text)
{
    // One sentence: Qt's parser ends its texts with a full stop.
    QString sentence = text;
    // Every trailing full stop goes, so "Unknown option 'x'." becomes "Unknown option 'x'; see
    // vorl --help".
    while (sentence.endsWith(QLatin1Char('.')))
        sentence.chop(1);
    Cli::printError(context.io.err, sentence + QStringLiteral("; see vorl --help"));
    // Status 2 in the exit statuses listed by commandsHelp.
    return Exit::kUsage;
}

/// The first argument the parser would take for an option but that reads as a negative
/// number ("-5", "-0.5", "-.5"); empty when none does.
QString negativeValue(const QStringList& arguments)
{
    // A minus followed by a digit, or by a dot and a digit: "-5", "-0.5" and "-.5" match, but
    // "--json" and "-x" do not. It is static, so it is compiled once.
    static const QRegularExpression number(QStringLiteral("^-(\\d|\\.\\d)"));
    for (const QString& argument : arguments) {
        // After "--" the parser takes every argument as a value, so nothing past it can have been
        // taken for an option.
        if (argument == QLatin1String("--"))
            break;
        if (number.match(argument).hasMatch())
            return argument;
    }
    return QString();
}

/// The port to use: --port, or the one candidate among the system's ports.
bool choosePort(Context& context, QString* name)
{
    // A given --port is used as it stands, without looking in the catalogue; opening it reports a
    // name that does not exist.
    if (!context.port.isEmpty()) {
        *name = context.port;
        return true;
    }
    const QStringList candidates = Link::candidatePorts(context.ports);
    // No candidate and several candidates are both errors: vorl never guesses among units.
    if (candidates.isEmpty()) {
        Cli::printError(context.io.err,
                        QStringLiteral("No VORL found: no serial port is described \"USB Serial Port\"; "
                                       "name the unit's port with --port"));
        return false;
    }
    if (candidates.size() > 1) {
        Cli::printError(context.io.err, QStringLiteral("several possible units (%1); choose one with --port")
                                            .arg(candidates.join(QStringLiteral(", "))));
        return false;
    }
    *name = candidates.first();
    return true;
}

/// Opens the unit's port into link; Exit::kDone or the failure's status.
int openLink(Context& context, std::unique_ptr<UnitLink>* link)
{
    // Both a port that cannot be chosen and one that cannot be opened give Exit::kNoUnit, status
    // 1. Callers return on any nonzero status, which relies on Exit::kDone being 0.
    QString name;
    if (!choosePort(context, &name))
        return Exit::kNoUnit;
    *link = std::make_unique<UnitLink>(name, context.ports, context.io.err);
    // link is filled even when open fails; the caller returns, and the unique_ptr frees it.
    return (*link)->open() ? Exit::kDone : Exit::kNoUnit;
}

using Values = QList<QPair<QString, QString>>;

// In JSON the last value for a name replaces earlier ones, and QJsonObject keeps its keys sorted,
// so the object does not follow the order of values. The text form prints every pair in order.
void printValues(Context& context, const Values& values, bool json)
{
    QTextStream& out = context.io.out;
    if (json) {
        QJsonObject object;
        for (const auto& value : values)
            object.insert(value.first, value.second);
        out << QJsonDocument(object).toJson(QJsonDocument::Indented);
    } else {
        // Shown as the panel shows them: a unit's control characters never reach the terminal.
        for (const auto& value : values)
            out << value.first << ": " << Protocol::displayText(value.second) << '\n';
    }
    // Flushed here so the output is complete before the command returns its status.
    out.flush();
}

/// Each query in turn; stops at the first that fails.
template <typename Queries> int runQueries(UnitLink& link, const Queries& queries, Values* values)
{
    // A template so that it takes kReadoutQueries, Recording::rowQueries() and a std::array alike.
    // Each reply is cleaned by its query's rule and passed through Cli::markedCut together with
    // the link's lastReplyCut().
    for (const Query& query : queries) {
        QString reply;
        // The first nonzero status stops the loop; values holds the earlier replies, but every
        // caller returns without printing them.
        if (const int status = link.request(QLatin1String(query.command), &reply))
            return status;
        values->append(
            {QLatin1String(query.name), Cli::markedCut(Protocol::clean(reply, query.cleaning), link.lastReplyCut())});
    }
    return Exit::kDone;
}

// Any state other than On and Off is shown as "error".
QString laserWord(LaserIndicator state)
{
    switch (state) {
    case LaserIndicator::On:
        return QStringLiteral("on");
    case LaserIndicator::Off:
        return QStringLiteral("off");
    default:
        return QStringLiteral("error");
    }
}

// The help's examples as each system names a port and stops a program: the one place that names them.
QString portHelp()
{
#ifdef Q_OS_WIN
    // The help texts differ by platform because port names differ.
    return QStringLiteral("The unit's port, such as COM3 (Device Manager, Ports (COM & LPT)).");
#else
    return QStringLiteral("The unit's port: a system port name (COM7, ttyUSB0) or a device path.");
#endif
}

QString usbPortHelp()
{
    // runVorl appends this to portHelp() in --port's description.
    return QStringLiteral(
        "usb:SERIAL names the port whose USB adapter has that serial number (vorl ports); a dual adapter's port "
        "is usb:SERIAL:N, N its interface (0, 1).");
}

QString stopHelp()
{
#ifdef Q_OS_WIN
    return QStringLiteral(
        "Ctrl+C or Ctrl+Break, or closing the console window, ends the recording with \"# ended\"\n"
        "and exit status 0.\n\n");
#else
    return QStringLiteral(
        "SIGINT, SIGTERM, SIGHUP, SIGQUIT or SIGPIPE (ctrl+c, a closed terminal, a reader\n"
        "that went away) ends the recording with \"# ended\" and exit status 0.\n\n");
#endif
}

QCommandLineOption jsonOption()
{
    // Each call builds a new option; info, read and ports all use --json.
    return {QStringLiteral("json"), QStringLiteral("Prints one JSON object instead of \"name: value\" lines.")};
}

/// What vorl --help and "vorl info --help" say of info.
Help infoHelp()
{
    // The braces fill Help in field order: listing, summary, synopsis, about, options,
    // positionals.
    return {QStringLiteral("info"),
            QStringLiteral("the unit's identification, readings, set point and laser state"),
            QStringLiteral("info [--json]"),
            QStringLiteral("Prints the read-out's values and the laser state, one \"name: value\" line each.\n\n"),
            {jsonOption()},
            {}};
}

// Opens the link, runs the read-out queries, then asks for the laser state.
int info(Context& context, const QCommandLineParser& parser)
{
    const bool json = parser.isSet(QStringLiteral("json"));
    std::unique_ptr<UnitLink> link;
    if (const int status = openLink(context, &link))
        return status;
    Values values;
    if (const int status = runQueries(*link, kReadoutQueries, &values))
        return status;
    QString reply;
    if (const int status = link->request(QLatin1String(Command::kLaserState), &reply))
        return status;
    // The state word is kept twice: raw as laser_state, and mapped to on, off or error as laser.
    const QString word = Protocol::cleanTerminator(reply);
    values.append({QStringLiteral("laser_state"), word});
    values.append({QStringLiteral("laser"), laserWord(Protocol::indicatorForStateWord(word))});
    printValues(context, values, json);
    return Exit::kDone;
}

/// What vorl --help and "vorl read --help" say of read.
Help readHelp()
{
    return {
        QStringLiteral("read"),
        QStringLiteral("the five readings of a poll tick and the set point"),
        QStringLiteral("read [--json]"),
        QStringLiteral("Prints the five readings of a poll tick and the set point, one \"name: value\" line each.\n\n"),
        {jsonOption()},
        {}};
}

// The same queries a recorder row uses, so its values match a row's columns.
int read(Context& context, const QCommandLineParser& parser)
{
    const bool json = parser.isSet(QStringLiteral("json"));
    std::unique_ptr<UnitLink> link;
    if (const int status = openLink(context, &link))
        return status;
    // As a poll tick: stale input goes first.
    link->flushInput();
    Values values;
    if (const int status = runQueries(*link, Recording::rowQueries(), &values))
        return status;
    printValues(context, values, json);
    return Exit::kDone;
}

/// ":PLON" or ":PLOF"; Exit::kDone when acknowledged.
int switchLaser(UnitLink& link, bool on, QTextStream& err)
{
    // switchLaser judges the reply itself rather than counting any answer as success. Only an
    // acknowledgement gives Exit::kDone. A refusal and any other reply both give Exit::kRefused,
    // with a different message each.
    const QString command = QLatin1String(on ? Command::kLaserOn : Command::kLaserOff);
    QString reply;
    if (const int status = link.exchange(command, &reply))
        return status;
    if (Protocol::isAcknowledgement(reply))
        return Exit::kDone;
    Cli::printError(
        err,
        Protocol::isRefusal(reply)
            ? UnitLink::refusal(command, reply)
            : QStringLiteral("the unit did not acknowledge \"%1\": %2").arg(command, Protocol::cleanTerminator(reply)));
    return Exit::kRefused;
}

/// What vorl --help and "vorl laser --help" say of laser.
Help laserHelp()
{
    return {QStringLiteral("laser on|off"),
            QStringLiteral("switch the laser (\":PLON\" / \":PLOF\")"),
            QStringLiteral("laser on|off"),
            QStringLiteral("Switches the laser on (\":PLON\") or off (\":PLOF\").\n\n"),
            {},
            {{QStringLiteral("state"), QStringLiteral("on or off"), QStringLiteral("on|off")}}};
}

int laser(Context& context, const QCommandLineParser& parser)
{
    // first() cannot fail: runVorl has already checked that exactly one value was given.
    const QString state = parser.positionalArguments().first();
    // The comparison is exact, so "ON" gets a usage error before any port is opened.
    if (state != QLatin1String("on") && state != QLatin1String("off"))
        return usageError(context, QStringLiteral("laser: on or off, not \"%1\"").arg(state));
    const bool on = state == QLatin1String("on");
    std::unique_ptr<UnitLink> link;
    if (const int status = openLink(context, &link))
        return status;
    if (const int status = switchLaser(*link, on, context.io.err))
        return status;
    // laser has no --json option, so the text form is always used.
    printValues(context, {{QStringLiteral("laser"), on ? QStringLiteral("on") : QStringLiteral("off")}}, false);
    return Exit::kDone;
}

/// What vorl --help and "vorl set-point --help" say of set-point.
Help setPointHelp()
{
    return {QStringLiteral("set-point VALUE"),
            QStringLiteral("send a new TEC set point and print the one the unit reports"),
            QStringLiteral("set-point VALUE"),
            QStringLiteral("Sends \":SETT VALUE\", then asks \"SETP?\" and prints the set point the unit reports.\n\n"),
            {},
            {{QStringLiteral("value"), QStringLiteral("The new set point, sent as given."), QStringLiteral("VALUE")}}};
}

// The value is sent exactly as given. Only a line break is refused, and that happens before the
// port is opened, so nothing reaches the unit.
int setPoint(Context& context, const QCommandLineParser& parser)
{
    const QString value = parser.positionalArguments().first();
    if (!Protocol::maySend(value)) {
        Cli::printError(context.io.err, Protocol::lineBreakProblem({QStringLiteral("the set point")})
                                            + QStringLiteral("; nothing was sent"));
        return Exit::kUsage;
    }
    std::unique_ptr<UnitLink> link;
    if (const int status = openLink(context, &link))
        return status;
    QString reply;
    // The reply to :SETT only decides whether to go on; what gets printed is the set point read
    // back below.
    if (const int status = link->request(Protocol::withValue(Command::kSetSetPoint, value), &reply))
        return status;
    Values values;
    if (const int status = runQueries(*link, std::array<Query, 1>{kSetPointQuery}, &values))
        return status;
    printValues(context, values, false);
    return Exit::kDone;
}

/// The panel's Save Settings with the given values: every given value counts as new, since
/// vorl keeps no record of earlier saves. A refusal does not stop the sequence, so the laser
/// still ends switched on; silence or a lost link does.
int sendLaserSettings(Context& context, const QString* power, const QString* current)
{
    // Always returns the status that stopped it, or outcome once the laser has been switched on
    // again.
    std::unique_ptr<UnitLink> link;
    if (const int status = openLink(context, &link))
        return status;
    // Through a recorder, no other client's command and no row comes between the steps.
    link->hold();
    // A unique_ptr with a deleter that only calls release(), so every return after hold() ends the
    // hold. It is declared after link, so it is destroyed first and the link still exists when
    // release() runs.
    const std::unique_ptr<UnitLink, void (*)(UnitLink*)> released(link.get(), [](UnitLink* l) { l->release(); });
    // step lets a refusal pass but remembers it in outcome. Any other failure ends the sequence.
    // For example, if :PLOF is refused the steps go on and the final status is kRefused; if :PLSV
    // times out, that status is returned and the laser stays off.
    int outcome = Exit::kDone;
    int stopped = Exit::kDone;
    const auto step = [&](int status) {
        if (status == Exit::kRefused)
            outcome = Exit::kRefused;
        stopped = status;
        return status == Exit::kDone || status == Exit::kRefused;
    };
    // Silence, a lost link or a signal, already told.
    const auto failed = [&] { return stopped; };
    if (!step(switchLaser(*link, false, context.io.err)))
        return failed();
    // A value that was given is printed as given; one not given is filled in by readBack.
    QString powerValue = power ? *power : QString();
    QString currentValue = current ? *current : QString();
    QString reply;
    // The value is taken only when the request returns Exit::kDone. After a refusal it stays
    // empty, and the steps go on.
    const auto readBack = [&](const char* command, QString* into) {
        const int status = link->request(QLatin1String(command), &reply);
        if (status == Exit::kDone)
            *into = Protocol::cleanTerminator(reply);
        return step(status);
    };
    const auto send = [&](const char* command, const QString& value) {
        return step(link->request(Protocol::withValue(command, value), &reply));
    };
    // Values not given are read before any value is sent, so the unit still reports its stored
    // settings.
    if (!power && !readBack(Command::kReadPower, &powerValue))
        return failed();
    if (!current && !readBack(Command::kReadCurrent, &currentValue))
        return failed();
    if (power && !send(Command::kSetPower, *power))
        return failed();
    if (current && !send(Command::kSetCurrent, *current))
        return failed();
    // The store command runs only after every given value has been sent.
    if (!step(link->request(QLatin1String(Command::kStoreSettings), &reply)))
        return failed();
    // Input still pending is discarded before :PLON, so only its reply is judged.
    link->flushInput();
    // on is kept apart from step, because the printed laser line depends on whether :PLON itself
    // was acknowledged.
    const int on = switchLaser(*link, true, context.io.err);
    if (!step(on))
        return failed();
    printValues(context,
                {{QStringLiteral("power"), powerValue},
                 {QStringLiteral("current"), currentValue},
                 {QStringLiteral("laser"), on == Exit::kDone ? QStringLiteral("on") : QStringLiteral("error")}},
                false);
    // kRefused when any step was refused, even though values were printed.
    return outcome;
}

/// What vorl --help and "vorl laser-settings --help" say of laser-settings.
Help laserSettingsHelp()
{
    return {QStringLiteral("laser-settings [--current V] [--power V]"),
            QStringLiteral("the panel's Save Settings: the laser is switched OFF, the values\n"
                           "are sent and stored, and the laser is switched ON again"),
            QStringLiteral("laser-settings [--current V] [--power V]"),
            QStringLiteral("The panel's Save Settings. The laser is switched OFF (\":PLOF\"), a value not given is\n"
                           "read from the unit, the given values are sent, the unit stores them (\":PLSV\"), and\n"
                           "the laser is switched ON (\":PLON\"), even if it was off before. If the unit stops\n"
                           "answering or the link is lost, nothing more is sent: the laser may then stay OFF.\n\n"),
            {{QStringLiteral("current"),
              QStringLiteral("The LD current to send (\":PLDC\"); read back with \"PLSC?\" when not given."),
              QStringLiteral("V")},
             {QStringLiteral("power"),
              QStringLiteral("The optical power to send (\":PLSD\"); read back with \"PLDC?\" when not given."),
              QStringLiteral("V")}},
            {}};
}

int laserSettings(Context& context, const QCommandLineParser& parser)
{
    // value() gives an empty string for an option that is not set; isSet below decides between a
    // value and a read-back.
    const QString current = parser.value(QStringLiteral("current"));
    const QString power = parser.value(QStringLiteral("power"));
    QStringList broken;
    // Both values are checked first, so a message names every one that holds a line break, and
    // nothing is sent.
    if (!Protocol::maySend(current))
        broken.append(QStringLiteral("the LD current"));
    if (!Protocol::maySend(power))
        broken.append(QStringLiteral("the optical power"));
    if (!broken.isEmpty()) {
        Cli::printError(context.io.err, Protocol::lineBreakProblem(broken) + QStringLiteral("; nothing was sent"));
        return Exit::kUsage;
    }
    // The pointers are to locals, and those outlive the call.
    return sendLaserSettings(context, parser.isSet(QStringLiteral("power")) ? &power : nullptr,
                             parser.isSet(QStringLiteral("current")) ? &current : nullptr);
}

// The bounds of record's times: below 0.1 s the unit cannot keep up; above them a timer or the
// elapsed milliseconds would overflow.
constexpr double kMinIntervalS = 0.1;
// A day, 86400 seconds, as record's help says.
constexpr double kMaxIntervalS = 24 * 3600.0;
// Ten years of 365.25 days is 315576000 seconds, the figure the --duration error names.
constexpr double kMaxDurationS = 10 * 365.25 * 24 * 3600.0;

/// A number of seconds within [minimum, maximum], or an error.
bool seconds(const QString& text, double minimum, double maximum, double* value)
{
    // *value is written even when the check fails; callers then return an error and never use it.
    bool ok = false;
    *value = text.toDouble(&ok);
    return ok && std::isfinite(*value) && *value >= minimum && *value <= maximum;
}

/// What vorl --help and "vorl record --help" say of record.
Help recordHelp()
{
    return {
        QStringLiteral("record"),
        QStringLiteral("readings as CSV, one row per interval, until stopped"),
        QStringLiteral("record [--interval S] [--duration S | --count N] [--output FILE [--append | --force]]\n"
                       "            [--follow-unit] [--metrics FILE.prom]"),
        QStringLiteral("Writes the readings as CSV, one row per interval: the local time (ISO 8601), the seconds\n"
                       "since the start, the five readings of a poll tick and the set point. \"#\" lines before\n"
                       "the header give the unit's identity and the start time. Each row is flushed as it is\n"
                       "written. A lost link is noted and the same port opened again every interval; the\n"
                       "unit's identity is then read again. Another unit ends the recording with exit\n"
                       "status 5 unless --follow-unit is given. An existing FILE is never replaced unless\n"
                       "--force is given, and is written by one recorder at a time.\n")
            + stopHelp(),
        {{QStringLiteral("interval"), QStringLiteral("Seconds between rows (default 1, at least 0.1, at most 86400)."),
          QStringLiteral("S")},
         {QStringLiteral("duration"), QStringLiteral("Stop after S seconds (at most 10 years)."), QStringLiteral("S")},
         {QStringLiteral("count"), QStringLiteral("Stop after N rows."), QStringLiteral("N")},
         {QStringLiteral("output"), QStringLiteral("Write to FILE instead of standard output."),
          QStringLiteral("FILE")},
         {QStringLiteral("append"),
          QStringLiteral("Add to an existing FILE: a new \"#\" block and header after its rows.")},
         {QStringLiteral("force"), QStringLiteral("Replace an existing FILE.")},
         {QStringLiteral("follow-unit"),
          QStringLiteral("When another unit answers after a reconnect, start a new recording (its own \"#\" "
                         "block and header) instead of stopping.")},
         {QStringLiteral("metrics"),
          QStringLiteral("After every row, write the readings to FILE.prom in Prometheus' text format, for "
                         "node_exporter's textfile collector (replaced whole each time)."),
          QStringLiteral("FILE.prom")},
         {QStringLiteral("serve-group"),
          QStringLiteral("Let the members of GROUP attach to the recording too (the panel, vorl), beside this "
                         "user."),
          QStringLiteral("GROUP")}},
        {}};
}

// Every option and file check comes before the port is chosen, so a usage problem never opens the
// unit.
int record(Context& context, const QCommandLineParser& parser)
{
    Recorder::Options options;
    const QString interval = parser.value(QStringLiteral("interval"));
    const QString duration = parser.value(QStringLiteral("duration"));
    // When --interval is not given, options.intervalS keeps the default from Recorder::Options.
    if (parser.isSet(QStringLiteral("interval"))
        && !seconds(interval, kMinIntervalS, kMaxIntervalS, &options.intervalS))
        return usageError(
            context,
            QStringLiteral("record: --interval needs seconds, at least 0.1 and at most 86400 (a day), not \"%1\"")
                .arg(interval));
    // The exclusion is checked before either value is parsed.
    if (parser.isSet(QStringLiteral("duration")) && parser.isSet(QStringLiteral("count")))
        return usageError(context, QStringLiteral("record: --duration and --count exclude each other"));
    // The minimum of 0 lets zero pass seconds(); the <= 0 test then refuses it with the
    // positive-number message.
    if (parser.isSet(QStringLiteral("duration"))
        && (!seconds(duration, 0, kMaxDurationS, &options.durationS) || options.durationS <= 0))
        return usageError(
            context,
            QStringLiteral(
                "record: --duration needs a positive number of seconds, at most 315576000 (10 years), not \"%1\"")
                .arg(duration));
    if (parser.isSet(QStringLiteral("count"))) {
        bool ok = false;
        // toInt fails on "2.5" and on numbers beyond int's range, and both are refused.
        options.count = parser.value(QStringLiteral("count")).toInt(&ok);
        if (!ok || options.count < 1)
            return usageError(context,
                              QStringLiteral("record: --count needs a whole number of rows, at least 1, not \"%1\"")
                                  .arg(parser.value(QStringLiteral("count"))));
    }
    const bool append = parser.isSet(QStringLiteral("append"));
    const bool force = parser.isSet(QStringLiteral("force"));
    if (append && force)
        return usageError(context, QStringLiteral("record: --append and --force exclude each other"));
    options.output = parser.value(QStringLiteral("output"));
    // Both flags only make sense for a file, not for standard output.
    if ((append || force) && options.output.isEmpty())
        return usageError(context, QStringLiteral("record: --%1 needs --output")
                                       .arg(append ? QStringLiteral("append") : QStringLiteral("force")));
    // --append gives Append, --force gives Replace, and neither gives Refuse; the two together
    // were refused above.
    options.existing = append  ? Recorder::Existing::Append
                       : force ? Recorder::Existing::Replace
                               : Recorder::Existing::Refuse;
    options.followUnit = parser.isSet(QStringLiteral("follow-unit"));
    options.metrics = parser.value(QStringLiteral("metrics"));
    options.serveGroup = parser.value(QStringLiteral("serve-group"));
    // The group is checked only when the option is given.
    if (parser.isSet(QStringLiteral("serve-group"))) {
        QString why;
        if (!Link::mayServeGroup(options.serveGroup, &why))
            return usageError(context, QStringLiteral("record: --serve-group: %1").arg(why));
    }
    // Catches a --metrics that was given with an empty value.
    if (parser.isSet(QStringLiteral("metrics")) && options.metrics.isEmpty())
        return usageError(context, QStringLiteral("record: --metrics needs a file"));
    // A link another user put in /tmp could aim either file at any file this user may write.
    for (const QString& path : {options.output, options.metrics}) {
        const QString untrusted = path.isEmpty() ? QString() : Cli::untrustedLink(path);
        if (!untrusted.isEmpty()) {
            Cli::printError(context.io.err, untrusted);
            return Exit::kUsage;
        }
    }
    // Told before the port is opened; the open itself refuses a file made in between.
    if (!options.output.isEmpty()) {
        const QString unfit = Cli::unfitOutput(options.output, true);
        if (!unfit.isEmpty()) {
            Cli::printError(context.io.err, unfit);
            return Exit::kUsage;
        }
    }
    // Without --append or --force, an existing file stops the command here, before the port is
    // opened.
    if (options.existing == Recorder::Existing::Refuse && Cli::wouldDestroy(options.output)) {
        Cli::printError(context.io.err, Cli::existsMessage(options.output));
        return Exit::kUsage;
    }
    if (!options.metrics.isEmpty()) {
        // Replaced by a rename at every row: only a file may be, never a device or the recording.
        const QString unfit = Cli::unfitOutput(options.metrics, false);
        if (!unfit.isEmpty()) {
            Cli::printError(context.io.err, QStringLiteral("--metrics: ") + unfit);
            return Exit::kUsage;
        }
        // Refused because each metrics write replaces the metrics file whole, and here that would
        // be the recording.
        if (!options.output.isEmpty() && Cli::sameFile(options.metrics, options.output))
            return usageError(context, QStringLiteral("record: --metrics and --output name the same file"));
    }
    if (!options.output.isEmpty()) {
        const QString inUse = Cli::outputInUse(options.output);
        if (!inUse.isEmpty()) {
            Cli::printError(context.io.err, inUse);
            // Status 1, not 2: the file itself cannot be used now.
            return Exit::kNoUnit;
        }
    }
    QString name;
    if (!choosePort(context, &name))
        return Exit::kNoUnit;
    // From here the recorder owns the run and its exit status.
    Recorder recorder(name, context.ports, options, context.io, context.termination);
    return recorder.run();
}

/// What vorl --help and "vorl ports --help" say of ports.
Help portsHelp()
{
    return {QStringLiteral("ports [--json]"),
            QStringLiteral("the serial ports with their descriptions and USB serial numbers"),
            QStringLiteral("ports [--json]"),
            QStringLiteral("Lists the serial ports the system enumerates: the name, the description and the USB\n"
                           "adapter's serial number, which --port usb:SERIAL finds again under any name; for a\n"
                           "port of an adapter with several, SERIAL:N with its interface N. No port is opened.\n\n"),
            {jsonOption()},
            {}};
}

int ports(Context& context, const QCommandLineParser& parser)
{
    // Only the catalogue is read; no port is opened.
    const QList<PortEntry> entries = context.ports.ports();
    QTextStream& out = context.io.out;
    if (parser.isSet(QStringLiteral("json"))) {
        QJsonArray array;
        for (const PortEntry& entry : entries)
            array.append(QJsonObject{{QStringLiteral("name"), entry.name},
                                     {QStringLiteral("description"), entry.description},
                                     {QStringLiteral("serial_number"), entry.serialNumber},
                                     {QStringLiteral("usb_interface"),
                                      entry.usbInterface >= 0 ? QJsonValue(entry.usbInterface) : QJsonValue()},
                                     {QStringLiteral("device"), entry.device}});
        out << QJsonDocument(array).toJson(QJsonDocument::Indented);
    } else {
        // Driver texts may hold anything: shown as the panel shows a reply.
        QList<QStringList> rows = {{QStringLiteral("NAME"), QStringLiteral("SERIAL"), QStringLiteral("DESCRIPTION")}};
        // The serial column is what --port usb: takes: ":N" names one port of a dual adapter.
        for (int i = 0; i < entries.size(); ++i) {
            const PortEntry& entry = entries.at(i);
            // usbName gives the form --port usb: takes, with ":N" for one port of a dual adapter;
            // an empty result falls back to the plain serial number, and a port without one shows
            // "-".
            const QString usb = Link::usbName(entries, i);
            rows.append({Protocol::displayText(entry.name),
                         entry.serialNumber.isEmpty() ? QStringLiteral("-")
                                                      : Protocol::displayText(usb.isEmpty() ? entry.serialNumber : usb),
                         Protocol::displayText(entry.description)});
        }
        int nameWidth = 0;
        int serialWidth = 0;
        // The header row counts toward the widths, and two spaces separate the columns. For
        // example, names "COM3" and "COM10" make the NAME column 5 + 2 = 7 wide.
        for (const QStringList& row : rows) {
            nameWidth = std::max(nameWidth, static_cast<int>(row.at(0).size()));
            serialWidth = std::max(serialWidth, static_cast<int>(row.at(1).size()));
        }
        for (const QStringList& row : rows)
            out << row.at(0).leftJustified(nameWidth + 2) << row.at(1).leftJustified(serialWidth + 2) << row.at(2)
                << '\n';
        // The header is printed even when no port was found.
        if (entries.isEmpty())
            out << "(no serial port found)\n";
    }
    out.flush();
    return Exit::kDone;
}

/// vorl's commands, as git lists its own: a name, what runs it, and its help.
struct Subcommand
{
    const char* name;
    // Gets the command's own parser, holding only its options and values.
    int (*run)(Context&, const QCommandLineParser&);
    // Called both for the commands list and for a command's own parser.
    Help (*help)();
};

// Their order is the order of vorl --help; runVorl finds a command by exact name.
constexpr Subcommand kSubcommands[] = {
    {"info", info, infoHelp},
    {"read", read, readHelp},
    {"laser", laser, laserHelp},
    {"set-point", setPoint, setPointHelp},
    {"laser-settings", laserSettings, laserSettingsHelp},
    {"record", record, recordHelp},
    {"ports", ports, portsHelp},
};

/// The list of commands in vorl --help, and what follows it.
QString commandsHelp()
{
    // A listing shorter than this is padded to the column; a longer one, such as laser-settings',
    // takes a line of its own and the summary starts indented on the next line.
    constexpr int kColumn = 23;
    QString text = QStringLiteral("Commands:\n");
    for (const Subcommand& command : kSubcommands) {
        const Help help = command.help();
        const QStringList summary = help.summary.split(QLatin1Char('\n'));
        const QString first = QStringLiteral("  ") + help.listing;
        const QString indent(kColumn, QLatin1Char(' '));
        if (first.size() < kColumn)
            text += first.leftJustified(kColumn, QLatin1Char(' '));
        else
            text += first + QLatin1Char('\n') + indent;
        // The summary's later lines are indented to the same column.
        text += summary.join(QLatin1Char('\n') + indent) + QLatin1Char('\n');
    }
    text += QStringLiteral(
        "Run \"vorl COMMAND --help\" for a command's options.\n"
        "\n"
        "Without --port, vorl takes the one serial port described \"USB Serial Port\", as the\n"
        "panel does. Values are sent exactly as given; one holding a line break is refused.\n"
        "Put -- before a value that starts with a minus sign: vorl set-point -- -5\n"
        "\n"
        "Exit status: 0 done; 1 no unit, or the port or output file cannot be opened, or the\n"
        "link was lost; 2 usage; 3 the unit refused (its \"<ERR n>\" on standard error);\n"
        "4 no reply within the timeout; 5 record: another unit answered after a reconnect;\n"
        "128 + the signal's number (130 for ctrl+c) when a signal ended a command.\n"
        "Messages go to standard error, starting with \"vorl:\".\n");
    return text;
}

} // namespace

// Parsing happens twice: the first pass takes only the global options and the command name, and
// the second takes the command's own options.
int Cli::runVorl(const QStringList& arguments, const PortCatalogue& ports, CliStreams io)
{
    // From the start: a signal during any exchange ends the command at once, port closed.
    TerminationSignals termination;
    Context context{ports, io, QString(), termination};
    const QCommandLineOption portOption(QStringLiteral("port"), portHelp() + QLatin1Char(' ') + usbPortHelp(),
                                        QStringLiteral("PORT"));
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Displays this help."));
    const QCommandLineOption versionOption(QStringLiteral("version"), QStringLiteral("Displays the version."));

    QCommandLineParser parser;
    // Everything after the command name stays positional, so "vorl record --interval 2" leaves
    // ["record", "--interval", "2"] for the second parser.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    parser.addOption(portOption);
    parser.addOption(helpOption);
    parser.addOption(versionOption);
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("What to do; see Commands below."),
                                 QStringLiteral("COMMAND …"));
    const QString about = QStringLiteral(
        "The VORL unit from the command line: read it, switch its laser, change its\n"
        "settings, record its readings.\n\n");
    // Catches unknown options placed before the command.
    if (!parser.parse(arguments))
        return usageError(context, parser.errorText());
    // --help before a command shows the global help, even if a command follows.
    if (parser.isSet(helpOption)) {
        io.out << helpText(parser, QStringLiteral("COMMAND …"), about) << '\n' << commandsHelp();
        io.out.flush();
        return Exit::kDone;
    }
    if (parser.isSet(versionOption)) {
        io.out << "vorl " << QCoreApplication::applicationVersion() << '\n';
        io.out.flush();
        return Exit::kDone;
    }
    context.port = parser.value(portOption);
    QStringList rest = parser.positionalArguments();
    if (rest.isEmpty())
        return usageError(context, QStringLiteral("no command given"));
    // rest now holds only the command's own arguments.
    const QString name = rest.takeFirst();
    const auto command = std::find_if(std::begin(kSubcommands), std::end(kSubcommands),
                                      [&](const Subcommand& c) { return name == QLatin1String(c.name); });
    if (command == std::end(kSubcommands))
        return usageError(context, QStringLiteral("unknown command \"%1\"").arg(name));

    // Each command has its own options; --port may stand after the command too.
    QCommandLineParser sub;
    sub.addOption(portOption);
    sub.addOption(helpOption);
    const Help help = command->help();
    sub.addOptions(help.options);
    for (const QStringList& positional : help.positionals)
        sub.addPositionalArgument(positional.at(0), positional.at(1), positional.at(2));
    // The program name goes first because parse() skips the first argument.
    if (!sub.parse(QStringList{arguments.value(0)} + rest)) {
        // "-5" is taken for the options -5; the value needs "--" before it.
        const QString negative = help.positionals.isEmpty() ? QString() : negativeValue(rest);
        if (!negative.isEmpty())
            return usageError(context, QStringLiteral("%1: put -- before a value that starts with a minus sign: "
                                                      "vorl %1 -- %2")
                                           .arg(name, negative));
        return usageError(context, QStringLiteral("%1: %2").arg(name, sub.errorText()));
    }
    // "vorl COMMAND --help" prints that command's help without opening a port.
    if (sub.isSet(helpOption)) {
        io.out << helpText(sub, help.synopsis, help.about);
        io.out.flush();
        return Exit::kDone;
    }
    // A --port after the command replaces one given before it.
    if (sub.isSet(portOption))
        context.port = sub.value(portOption);
    // The comparison is exact: "usb:" with nothing after it names no adapter.
    if (context.port == QLatin1String("usb:"))
        return usageError(context, QStringLiteral("--port usb: needs the adapter's serial number (vorl ports)"));
    const QStringList values = sub.positionalArguments();
    const int wanted = help.positionals.size();
    // For example, "vorl laser" is missing a value, and "vorl info extra" reports "extra", the
    // first value beyond those wanted.
    if (values.size() != wanted)
        return usageError(context, values.size() < wanted
                                       ? QStringLiteral("%1: a value is missing").arg(name)
                                       : QStringLiteral("%1: unexpected \"%2\"").arg(name, values.value(wanted)));
    return command->run(context, sub);
}
