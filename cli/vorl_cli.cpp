#include "vorl_cli.h"

#include "command_set.h"
#include "laser_indicator.h"
#include "port_catalogue.h"
#include "recorder.h"
#include "recording_format.h"
#include "reply_cleaning.h"
#include "unit_link.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <cmath>

namespace {

// The help's examples as each system names a port and stops a program.
#ifdef Q_OS_WIN
constexpr char kPortHelp[] = "The unit's port, such as COM3 (Device Manager, Ports (COM & LPT)).";
constexpr char kStopHelp[] = "Ctrl+C or Ctrl+Break, or closing the console window, ends the recording with exit status 0.\n\n";
#else
constexpr char kPortHelp[] = "The unit's port: a system port name (COM7, ttyUSB0) or a device path.";
constexpr char kStopHelp[] = "SIGINT or SIGTERM (ctrl+c) ends the recording with exit status 0.\n\n";
#endif

constexpr char kCommands[] =
    "Commands:\n"
    "  info                 the unit's identification, readings, set point and laser state\n"
    "  read                 the five readings of a poll tick and the set point\n"
    "  laser on|off         switch the laser (\":PLON\" / \":PLOF\")\n"
    "  set-point VALUE      send a new TEC set point and print the one the unit reports\n"
    "  laser-settings [--current V] [--power V]\n"
    "                       the panel's Save Settings: the laser is switched OFF, the values\n"
    "                       are sent and stored, and the laser is switched ON again\n"
    "  record               readings as CSV, one row per interval, until stopped\n"
    "Run \"vorl COMMAND --help\" for a command's options.\n"
    "\n"
    "Without --port, vorl takes the one serial port described \"USB Serial Port\", as the\n"
    "panel does. Values are sent exactly as given; one holding a line break is refused.\n"
    "Put -- before a value that starts with a minus sign: vorl set-point -- -5\n"
    "\n"
    "Exit status: 0 done; 1 no unit, or the port or output file cannot be opened, or the\n"
    "link was lost; 2 usage; 3 the unit refused (its \"<ERR n>\" on standard error);\n"
    "4 no reply within the timeout. Messages go to standard error, starting with \"vorl:\".\n";

struct Context
{
    const PortCatalogue& ports;
    CliStreams io;
    QString port; ///< --port as given, or empty
};

QString usageLine(const QString& synopsis)
{
    return QStringLiteral("Usage: vorl [--port PORT] %1\n").arg(synopsis);
}

/// The parser's help with our own first line: Qt would name the executable's path.
QString helpText(const QCommandLineParser& parser, const QString& synopsis, const QString& about)
{
    QString text = parser.helpText();
    const int firstLineEnd = text.indexOf(QLatin1Char('\n'));
    QString rest = text.mid(firstLineEnd + 1);
    while (rest.startsWith(QLatin1Char('\n')))
        rest.remove(0, 1);
    return usageLine(synopsis) + about + rest;
}

int usageError(Context& context, const QString& text)
{
    tell(context.io.err, text + QStringLiteral("; see vorl --help"));
    return Exit::kUsage;
}

/// The port to use: --port, or the one candidate among the system's ports.
bool choosePort(Context& context, QString* name)
{
    if (!context.port.isEmpty()) {
        *name = context.port;
        return true;
    }
    const QStringList candidates = candidatePorts(context.ports);
    if (candidates.isEmpty()) {
        tell(context.io.err, QStringLiteral("No VORL found: no serial port is described \"USB Serial Port\"; "
                                            "name the unit's port with --port"));
        return false;
    }
    if (candidates.size() > 1) {
        tell(context.io.err, QStringLiteral("several possible units (%1); choose one with --port").arg(candidates.join(QStringLiteral(", "))));
        return false;
    }
    *name = candidates.first();
    return true;
}

/// Opens the unit's port into link; Exit::kDone or the failure's status.
int openLink(Context& context, std::unique_ptr<UnitLink>* link)
{
    QString name;
    if (!choosePort(context, &name))
        return Exit::kNoUnit;
    *link = std::make_unique<UnitLink>(name, context.ports, context.io.err);
    return (*link)->open() ? Exit::kDone : Exit::kNoUnit;
}

using Values = QList<QPair<QString, QString>>;

void printValues(Context& context, const Values& values, bool json)
{
    QTextStream& out = context.io.out;
    if (json) {
        QJsonObject object;
        for (const auto& value : values)
            object.insert(value.first, value.second);
        out << QJsonDocument(object).toJson(QJsonDocument::Indented);
    } else {
        for (const auto& value : values)
            out << value.first << ": " << value.second << '\n';
    }
    out.flush();
}

/// Each query in turn; stops at the first that fails.
template <typename Queries>
int runQueries(UnitLink& link, const Queries& queries, Values* values)
{
    for (const Query& query : queries) {
        QString reply;
        if (const int status = link.request(QLatin1String(query.command), &reply))
            return status;
        values->append({QLatin1String(query.name), clean(reply, query.cleaning)});
    }
    return Exit::kDone;
}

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

int info(Context& context, bool json)
{
    std::unique_ptr<UnitLink> link;
    if (const int status = openLink(context, &link))
        return status;
    Values values;
    if (const int status = runQueries(*link, kReadoutQueries, &values))
        return status;
    QString reply;
    if (const int status = link->request(QLatin1String(Command::kLaserState), &reply))
        return status;
    const QString word = cleanTerminator(reply);
    values.append({QStringLiteral("laser_state"), word});
    values.append({QStringLiteral("laser"), laserWord(indicatorForStateWord(word))});
    printValues(context, values, json);
    return Exit::kDone;
}

int read(Context& context, bool json)
{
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
    const QString command = QLatin1String(on ? Command::kLaserOn : Command::kLaserOff);
    QString reply;
    if (const int status = link.exchange(command, &reply))
        return status;
    if (isAcknowledgement(reply))
        return Exit::kDone;
    tell(err, isRefusal(reply) ? UnitLink::refusal(command, reply)
                               : QStringLiteral("the unit did not acknowledge \"%1\": %2").arg(command, cleanTerminator(reply)));
    return Exit::kRefused;
}

int laser(Context& context, bool on)
{
    std::unique_ptr<UnitLink> link;
    if (const int status = openLink(context, &link))
        return status;
    if (const int status = switchLaser(*link, on, context.io.err))
        return status;
    printValues(context, {{QStringLiteral("laser"), on ? QStringLiteral("on") : QStringLiteral("off")}}, false);
    return Exit::kDone;
}

int setPoint(Context& context, const QString& value)
{
    std::unique_ptr<UnitLink> link;
    if (const int status = openLink(context, &link))
        return status;
    QString reply;
    if (const int status = link->request(withValue(Command::kSetSetPoint, value), &reply))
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
int laserSettings(Context& context, const QString* power, const QString* current)
{
    std::unique_ptr<UnitLink> link;
    if (const int status = openLink(context, &link))
        return status;
    int outcome = Exit::kDone;
    const auto step = [&](int status) {
        if (status == Exit::kRefused)
            outcome = Exit::kRefused;
        return status == Exit::kDone || status == Exit::kRefused;
    };
    // Silence or a lost link, already told.
    const auto failed = [&] { return link->isOpen() ? Exit::kNoReply : Exit::kNoUnit; };
    if (!step(switchLaser(*link, false, context.io.err)))
        return failed();
    QString powerValue = power ? *power : QString();
    QString currentValue = current ? *current : QString();
    QString reply;
    const auto readBack = [&](const char* command, QString* into) {
        const int status = link->request(QLatin1String(command), &reply);
        if (status == Exit::kDone)
            *into = cleanTerminator(reply);
        return step(status);
    };
    const auto send = [&](const char* command, const QString& value) {
        return step(link->request(withValue(command, value), &reply));
    };
    if (!power && !readBack(Command::kReadPower, &powerValue))
        return failed();
    if (!current && !readBack(Command::kReadCurrent, &currentValue))
        return failed();
    if (power && !send(Command::kSetPower, *power))
        return failed();
    if (current && !send(Command::kSetCurrent, *current))
        return failed();
    if (!step(link->request(QLatin1String(Command::kStoreSettings), &reply)))
        return failed();
    link->flushInput();
    const int on = switchLaser(*link, true, context.io.err);
    if (!step(on))
        return failed();
    printValues(context,
                {{QStringLiteral("power"), powerValue},
                 {QStringLiteral("current"), currentValue},
                 {QStringLiteral("laser"), on == Exit::kDone ? QStringLiteral("on") : QStringLiteral("error")}},
                false);
    return outcome;
}

/// A positive number of seconds, or an error.
bool seconds(const QString& text, double minimum, double* value)
{
    bool ok = false;
    *value = text.toDouble(&ok);
    return ok && std::isfinite(*value) && *value >= minimum;
}

} // namespace

int runVorl(const QStringList& arguments, const PortCatalogue& ports, CliStreams io)
{
    Context context{ports, io, QString()};
    const QCommandLineOption portOption(QStringLiteral("port"), QString::fromUtf8(kPortHelp), QStringLiteral("PORT"));
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Displays this help."));
    const QCommandLineOption versionOption(QStringLiteral("version"), QStringLiteral("Displays the version."));

    QCommandLineParser parser;
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    parser.addOption(portOption);
    parser.addOption(helpOption);
    parser.addOption(versionOption);
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("What to do; see Commands below."),
                                 QStringLiteral("COMMAND …"));
    const QString synopsis = QStringLiteral("COMMAND …");
    const QString about = QStringLiteral(
        "The VORL unit from the command line: read it, switch its laser, change its\n"
        "settings, record its readings.\n\n");
    if (!parser.parse(arguments))
        return usageError(context, parser.errorText());
    if (parser.isSet(helpOption)) {
        io.out << helpText(parser, synopsis, about) << '\n'
               << kCommands;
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
    const QString command = rest.takeFirst();

    // Each command has its own options; --port may stand after the command too.
    QCommandLineParser sub;
    sub.addOption(portOption);
    sub.addOption(helpOption);
    const QCommandLineOption jsonOption(QStringLiteral("json"), QStringLiteral("Prints one JSON object instead of \"name: value\" lines."));
    const QCommandLineOption currentOption(QStringLiteral("current"), QStringLiteral("The LD current to send (\":PLDC\"); read back with \"PLSC?\" when not given."), QStringLiteral("V"));
    const QCommandLineOption powerOption(QStringLiteral("power"), QStringLiteral("The optical power to send (\":PLSD\"); read back with \"PLDC?\" when not given."), QStringLiteral("V"));
    const QCommandLineOption intervalOption(QStringLiteral("interval"), QStringLiteral("Seconds between rows (default 1, at least 0.1)."), QStringLiteral("S"));
    const QCommandLineOption durationOption(QStringLiteral("duration"), QStringLiteral("Stop after S seconds."), QStringLiteral("S"));
    const QCommandLineOption countOption(QStringLiteral("count"), QStringLiteral("Stop after N rows."), QStringLiteral("N"));
    const QCommandLineOption outputOption(QStringLiteral("output"), QStringLiteral("Write to FILE instead of standard output."), QStringLiteral("FILE"));

    QString subSynopsis;
    QString subAbout;
    int positionals = 0;
    if (command == QLatin1String("info") || command == QLatin1String("read")) {
        sub.addOption(jsonOption);
        subSynopsis = command + QStringLiteral(" [--json]");
        subAbout = command == QLatin1String("info")
                       ? QStringLiteral("Prints the read-out's values and the laser state, one \"name: value\" line each.\n\n")
                       : QStringLiteral("Prints the five readings of a poll tick and the set point, one \"name: value\" line each.\n\n");
    } else if (command == QLatin1String("laser")) {
        sub.addPositionalArgument(QStringLiteral("state"), QStringLiteral("on or off"), QStringLiteral("on|off"));
        subSynopsis = QStringLiteral("laser on|off");
        subAbout = QStringLiteral("Switches the laser on (\":PLON\") or off (\":PLOF\").\n\n");
        positionals = 1;
    } else if (command == QLatin1String("set-point")) {
        sub.addPositionalArgument(QStringLiteral("value"), QStringLiteral("The new set point, sent as given."), QStringLiteral("VALUE"));
        subSynopsis = QStringLiteral("set-point VALUE");
        subAbout = QStringLiteral("Sends \":SETT VALUE\", then asks \"SETP?\" and prints the set point the unit reports.\n\n");
        positionals = 1;
    } else if (command == QLatin1String("laser-settings")) {
        sub.addOption(currentOption);
        sub.addOption(powerOption);
        subSynopsis = QStringLiteral("laser-settings [--current V] [--power V]");
        subAbout = QStringLiteral(
            "The panel's Save Settings. The laser is switched OFF (\":PLOF\"), a value not given is\n"
            "read from the unit, the given values are sent, the unit stores them (\":PLSV\"), and\n"
            "the laser is switched ON (\":PLON\"), even if it was off before. If the unit stops\n"
            "answering or the link is lost, nothing more is sent: the laser may then stay OFF.\n\n");
    } else if (command == QLatin1String("record")) {
        sub.addOption(intervalOption);
        sub.addOption(durationOption);
        sub.addOption(countOption);
        sub.addOption(outputOption);
        subSynopsis = QStringLiteral("record [--interval S] [--duration S | --count N] [--output FILE]");
        subAbout = QStringLiteral(
            "Writes the readings as CSV, one row per interval: the local time (ISO 8601), the seconds\n"
            "since the start, the five readings of a poll tick and the set point. \"#\" lines before\n"
            "the header give the unit's identity and the start time. Each row is flushed as it is\n"
            "written. A lost link is noted and the same port opened again every interval.\n");
        subAbout += QLatin1String(kStopHelp);
    } else {
        return usageError(context, QStringLiteral("unknown command \"%1\"").arg(command));
    }

    if (!sub.parse(QStringList{arguments.value(0)} + rest))
        return usageError(context, QStringLiteral("%1: %2").arg(command, sub.errorText()));
    if (sub.isSet(helpOption)) {
        io.out << helpText(sub, subSynopsis, subAbout);
        io.out.flush();
        return Exit::kDone;
    }
    if (sub.isSet(portOption))
        context.port = sub.value(portOption);
    const QStringList values = sub.positionalArguments();
    if (values.size() != positionals)
        return usageError(context, values.size() < positionals ? QStringLiteral("%1: a value is missing").arg(command)
                                                               : QStringLiteral("%1: unexpected \"%2\"").arg(command, values.value(positionals)));

    if (command == QLatin1String("info"))
        return info(context, sub.isSet(jsonOption));
    if (command == QLatin1String("read"))
        return read(context, sub.isSet(jsonOption));
    if (command == QLatin1String("laser")) {
        if (values.first() != QLatin1String("on") && values.first() != QLatin1String("off"))
            return usageError(context, QStringLiteral("laser: on or off, not \"%1\"").arg(values.first()));
        return laser(context, values.first() == QLatin1String("on"));
    }
    if (command == QLatin1String("set-point")) {
        if (!maySend(values.first())) {
            tell(io.err, lineBreakProblem({QStringLiteral("the set point")}) + QStringLiteral("; nothing was sent"));
            return Exit::kUsage;
        }
        return setPoint(context, values.first());
    }
    if (command == QLatin1String("laser-settings")) {
        const QString current = sub.value(currentOption);
        const QString power = sub.value(powerOption);
        QStringList broken;
        if (!maySend(current))
            broken.append(QStringLiteral("the LD current"));
        if (!maySend(power))
            broken.append(QStringLiteral("the optical power"));
        if (!broken.isEmpty()) {
            tell(io.err, lineBreakProblem(broken) + QStringLiteral("; nothing was sent"));
            return Exit::kUsage;
        }
        return laserSettings(context, sub.isSet(powerOption) ? &power : nullptr, sub.isSet(currentOption) ? &current : nullptr);
    }

    Recorder::Options options;
    if (sub.isSet(intervalOption) && !seconds(sub.value(intervalOption), 0.1, &options.intervalS))
        return usageError(context, QStringLiteral("record: --interval needs seconds, at least 0.1, not \"%1\"").arg(sub.value(intervalOption)));
    if (sub.isSet(durationOption) && sub.isSet(countOption))
        return usageError(context, QStringLiteral("record: --duration and --count exclude each other"));
    if (sub.isSet(durationOption) && (!seconds(sub.value(durationOption), 0, &options.durationS) || options.durationS <= 0))
        return usageError(context, QStringLiteral("record: --duration needs a positive number of seconds, not \"%1\"").arg(sub.value(durationOption)));
    if (sub.isSet(countOption)) {
        bool ok = false;
        options.count = sub.value(countOption).toInt(&ok);
        if (!ok || options.count < 1)
            return usageError(context, QStringLiteral("record: --count needs a whole number of rows, at least 1, not \"%1\"").arg(sub.value(countOption)));
    }
    options.output = sub.value(outputOption);
    QString name;
    if (!choosePort(context, &name))
        return Exit::kNoUnit;
    Recorder recorder(name, ports, options, io.out, io.err, io.statusLine);
    return recorder.run();
}
