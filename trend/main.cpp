// vorl-trend: the readings of a vorl recording over time.
#include "panel/failure_box.h"
#include "panel/platform_context.h"
#include "trend/stats_command.h"
#include "trend/trend_window.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QSaveFile>
#include <QTextStream>
#include <QTimer>

#include <cstring>

#ifdef Q_OS_WIN
#include "windows_console/windows_console.h"
#endif

namespace {

/// An error that ends the program. Built for Windows it has no console of its own: the reason
/// is also shown in a box, as the panel shows its start-up failure.
int fail(int status, const QString& text)
{
#ifdef Q_OS_WIN
    FailureBox::report(QStringLiteral("vorl-trend: ") + text, QStringLiteral("vorl-trend"), text);
#else
    QTextStream(stderr) << "vorl-trend: " << text << '\n';
#endif
    return status;
}

/// Why the picture may not be written to out, or empty. A recording is never lost to a slip of
/// the arguments: the input, or any file that is not a picture, stays unless --force.
QString pictureTargetProblem(const QString& out, const QString& input)
{
    const QFileInfo target(out);
    if (!target.exists())
        return QString();
    if (target.isDir())
        return QStringLiteral("%1 is a directory; give a file name for the picture").arg(out);
    const QFileInfo source(input);
    if (source.exists() && (target.canonicalFilePath() == source.canonicalFilePath()))
        return QStringLiteral("%1 is the recording itself; nothing was written (give another name for the picture)")
            .arg(out);
    QFile existing(out);
    static const char signature[] = "\x89PNG\r\n\x1a\n";
    if (!existing.open(QIODevice::ReadOnly) || existing.read(8) != QByteArray(signature, 8))
        return QStringLiteral("%1 exists and is not a PNG picture; nothing was written (add --force to replace it)")
            .arg(out);
    return QString();
}

/// The picture through a file beside it, renamed over out when whole: a failed write leaves
/// what stood there.
bool writePicture(const QImage& picture, const QString& out)
{
    QSaveFile file(out);
    // Charts are flat colour: zlib's fastest level packs them nearly as small, in a fraction of
    // the time. Qt's PNG writer takes 0 to 100 and maps it to zlib's 0 to 9 (v * 9 / 91); 11 is 1.
    QImageWriter writer(&file, "png");
    writer.setCompression(11);
    return file.open(QIODevice::WriteOnly) && writer.write(picture) && file.commit();
}

} // namespace

int main(int argc, char** argv)
{
#ifdef Q_OS_WIN
    WindowsConsole::attachStandardStreamsToParentConsole();
#endif
#ifdef Q_OS_LINUX
    // A picture or the help needs no display; without one Qt would end the program at start.
    // Windows always has its desktop, and its zip ships no offscreen plugin.
    bool windowless = false;
    for (int i = 1; i < argc; ++i) {
        for (const char* option : {"--png", "--help", "-h", "--version"})
            windowless = windowless || std::strcmp(argv[i], option) == 0;
        windowless = windowless || std::strncmp(argv[i], "--png=", 6) == 0;
    }
    if (windowless && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const bool noDisplay = !windowless && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")
                           && qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
#endif

    QCoreApplication::setApplicationName(QStringLiteral("vorl-trend"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VORL_VERSION));
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Draws a recording of vorl record over time: the TEC temperature with its set point, the TEC\n"
                       "current and voltage, the LD current and the body temperature. The window follows the file\n"
                       "while it grows, and reads it afresh when another file takes its name. Drag across a chart\n"
                       "to zoom in, use the wheel to zoom around the pointer, right-click to zoom out, the arrow\n"
                       "keys or shift and the wheel to move along, and double-click to see the whole recording.\n"
                       "Each chart draws per pixel column the lowest and the highest value there, so no spike is\n"
                       "lost; a value that is not a number is a gap in its line. A file holding several recordings\n"
                       "(vorl record --append) shows them one after another. Only regular files are read.\n"
                       "Up to 8 files are drawn together, each file's lines in a shade of their own, with a legend\n"
                       "naming each file and its laser, on the wall clock or from each file's start (--align).\n"
                       "Exit status: 0 done (a recording with no rows yet gives empty charts); 1 the file is refused\n"
                       "(missing, or no regular file: a FIFO, a device, a directory), is not a recording, has rows\n"
                       "that were left out or ends in the middle of a row (a picture of the other rows is still\n"
                       "written), or the picture cannot be written; 2 usage."));
    const QCommandLineOption pngOption(QStringLiteral("png"),
                                       QStringLiteral("Write the picture to OUT.png instead of showing a window."),
                                       QStringLiteral("OUT.png"));
    const QCommandLineOption sizeOption(QStringLiteral("size"),
                                        QStringLiteral("The picture's size in pixels (default 1100x900)."),
                                        QStringLiteral("WxH"));
    const QCommandLineOption forceOption(
        QStringLiteral("force"),
        QStringLiteral("Let --png replace an existing file that is no PNG picture, or the recording itself."));
    parser.addOption(pngOption);
    parser.addOption(sizeOption);
    parser.addOption(forceOption);
    const QCommandLineOption alignOption(
        QStringLiteral("align"),
        QStringLiteral("With several files: lay their times over each other on the wall clock (clock, the\n"
                       "default), or from each file's start (elapsed: runs made days apart lie over each other)."),
        QStringLiteral("clock|elapsed"));
    parser.addOption(alignOption);
    const QCommandLineOption statsOption(
        QStringLiteral("stats"),
        QStringLiteral("Print each file's numbers over the range without a window: per column the values, gaps,\n"
                       "mean, lowest, highest, peak to peak, standard deviation and drift per hour, then the set\n"
                       "point's steps with the TEC temperature's settling."));
    const QCommandLineOption fromOption(
        QStringLiteral("from"),
        QStringLiteral("The range's start: an ISO 8601 time, or seconds from the first row (negative: back from\n"
                       "the last row)."),
        QStringLiteral("T"));
    const QCommandLineOption toOption(QStringLiteral("to"), QStringLiteral("The range's end, as --from."),
                                      QStringLiteral("T"));
    const QCommandLineOption bandOption(
        QStringLiteral("band"),
        QStringLiteral("The TEC temperature is settled within this many °C of the set point (default 0.1)."),
        QStringLiteral("C"));
    const QCommandLineOption jsonOption(QStringLiteral("json"), QStringLiteral("--stats as JSON."));
    const QCommandLineOption exportOption(
        QStringLiteral("export"),
        QStringLiteral("Write the rows from --from to --to, with the file's \"#\" block and header, to OUT.csv."),
        QStringLiteral("OUT.csv"));
    for (const QCommandLineOption& option : {statsOption, fromOption, toOption, bandOption, jsonOption, exportOption})
        parser.addOption(option);
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    parser.addPositionalArgument(
        QStringLiteral("file"),
        QStringLiteral("A recording of vorl record; up to 8, drawn together, each file's lines in a shade of its own."),
        QStringLiteral("FILE.csv..."));
    // Read before the application starts: a usage error or the version needs no display, and
    // Qt would end the program without one.
    if (!parser.parse(arguments))
        return fail(2, parser.errorText());
    if (parser.isSet(versionOption)) {
        QTextStream(stdout) << "vorl-trend " << QCoreApplication::applicationVersion() << '\n';
        return 0;
    }
    if (parser.isSet(statsOption) || parser.isSet(exportOption)) {
        // Numbers, without a window or a display.
        if (parser.isSet(statsOption) && parser.isSet(exportOption))
            return fail(2, QStringLiteral("--stats and --export are two runs; see vorl-trend --help"));
        if (parser.isSet(pngOption))
            return fail(2, QStringLiteral("--png draws, --stats and --export do not; give one of them"));
        if (parser.isSet(alignOption))
            return fail(2, QStringLiteral("--align goes with the charts; --stats gives each file's numbers on its own "
                                          "clock"));
        Trend::StatsOptions options;
        options.files = parser.positionalArguments();
        options.from = parser.value(fromOption);
        options.to = parser.value(toOption);
        options.json = parser.isSet(jsonOption);
        options.exportTo = parser.value(exportOption);
        options.force = parser.isSet(forceOption);
        if (parser.isSet(bandOption)) {
            bool ok = false;
            options.band = parser.value(bandOption).toDouble(&ok);
            if (!ok)
                return fail(2, QStringLiteral("--band needs a width in °C, such as 0.05, not \"%1\"")
                                   .arg(parser.value(bandOption)));
        }
        return Trend::runStats(options);
    }
    for (const QCommandLineOption& option : {fromOption, toOption, bandOption, jsonOption}) {
        if (parser.isSet(option))
            return fail(2, QStringLiteral("--%1 goes with --stats or --export; see vorl-trend --help")
                               .arg(option.names().first()));
    }
    QSize size(1100, 900);
    if (parser.isSet(sizeOption)) {
        const QStringList parts = parser.value(sizeOption).split(QLatin1Char('x'));
        bool okW = false, okH = false;
        if (parts.size() == 2)
            size = QSize(parts.at(0).toInt(&okW), parts.at(1).toInt(&okH));
        if (!okW || !okH || size.width() < 300 || size.height() < 300 || size.width() > 8000 || size.height() > 8000)
            return fail(2, QStringLiteral("--size needs WIDTHxHEIGHT in pixels, 300 to 8000, not \"%1\"")
                               .arg(parser.value(sizeOption)));
    }
    const bool png = parser.isSet(pngOption);
    if (parser.isSet(forceOption) && !png)
        return fail(2, QStringLiteral("--force goes with --png; see vorl-trend --help"));
    Trend::Alignment alignment = Trend::Alignment::Clock;
    if (parser.isSet(alignOption)) {
        if (parser.value(alignOption) == QLatin1String("elapsed"))
            alignment = Trend::Alignment::Elapsed;
        else if (parser.value(alignOption) != QLatin1String("clock"))
            return fail(2, QStringLiteral("--align needs clock or elapsed, not \"%1\"").arg(parser.value(alignOption)));
    }
    if (parser.positionalArguments().size() > Trend::kMostRuns)
        return fail(2, QStringLiteral("at most %1 recordings are drawn together, not %2; see vorl-trend --help")
                           .arg(Trend::kMostRuns)
                           .arg(parser.positionalArguments().size()));
#ifndef Q_OS_WIN
    if (!parser.isSet(helpOption) && parser.positionalArguments().isEmpty())
        return fail(2, QStringLiteral("give one recording, FILE.csv; see vorl-trend --help"));
#endif
    if (png && !parser.isSet(forceOption)) {
        for (const QString& input : parser.positionalArguments()) {
            const QString problem = pictureTargetProblem(parser.value(pngOption), input);
            if (!problem.isEmpty())
                return fail(2, problem);
        }
    }

#ifdef Q_OS_LINUX
    if (noDisplay)
        return fail(1, QStringLiteral("no display to show the window on (DISPLAY is not set); --png OUT.png FILE.csv "
                                      "writes the picture without one"));
#endif
    // As the panel: scaled with the desktop, in the face built into the program.
    PlatformContext context(argc, argv);
    if (parser.isSet(helpOption)) {
        QTextStream(stdout) << parser.helpText();
        return 0;
    }
    QStringList files = parser.positionalArguments();
#ifdef Q_OS_WIN
    // Started from the Start menu or Explorer it has no file: it asks for one.
    if (files.isEmpty() && !parser.isSet(pngOption)) {
        const QString chosen
            = QFileDialog::getOpenFileName(nullptr, QStringLiteral("vorl-trend: open a recording"), QString(),
                                           QStringLiteral("Recordings (*.csv);;All files (*)"));
        if (chosen.isEmpty())
            return 0;
        files.append(chosen);
    }
#endif
    if (files.isEmpty())
        return fail(2, QStringLiteral("give one recording, FILE.csv; see vorl-trend --help"));

    // As the platform writes paths: the file dialog gives C:/Lab Data/run.csv on Windows.
    const QString path = QDir::toNativeSeparators(files.first());
    TrendWindow window(path);
    for (int file = 1; file < files.size(); ++file)
        window.addRun(files.at(file));
    window.setAlignment(alignment);
    // A window fits the screen it opens on unless a size is asked for; a picture is 1100x900.
    if (png || parser.isSet(sizeOption))
        window.resize(size);
    window.startLoading(png);
    if (png) {
        // On a terminal, a read that takes more than a second says how far it is.
        const bool terminal = Trend::stderrIsTerminal();
        QElapsedTimer clock;
        clock.start();
        bool told = false;
        QTimer tell;
        QObject::connect(&tell, &QTimer::timeout, [&]() {
            if (clock.elapsed() < 1000 || window.progressText().isEmpty())
                return;
            told = true;
            QTextStream(stderr) << "\rvorl-trend: reading " << QFileInfo(path).fileName() << ": "
                                << window.progressText() << "\x1b[K" << Qt::flush;
        });
        if (terminal)
            tell.start(200);
        // A loop of its own, left once the read is over: processEvents(WaitForMoreEvents) may
        // go on waiting on Windows once the last piece is in.
        QEventLoop reading;
        QTimer over;
        QObject::connect(&over, &QTimer::timeout, &reading, [&]() {
            if (!window.loading())
                reading.quit();
        });
        over.start(20);
        if (window.loading())
            reading.exec();
        if (told)
            QTextStream(stderr) << "\r\x1b[K" << Qt::flush;
    } else {
        // A file refused at once (missing, no file, not a recording from its first line) is told
        // here; any other is shown at once and fills in as it is read.
        window.waitForFirstPiece(500);
    }
    const bool complete = window.loading() || window.problem().isEmpty();
    // A file that is not a recording from its first line (or none at all) has nothing to draw.
    if (!window.loading() && !window.hasHeader())
        return window.problem().isEmpty() ? 1 : fail(1, window.problem());
    // Otherwise the rest is drawn, and the window says what was left out.
    if (!complete)
        QTextStream(stderr) << "vorl-trend: " << window.problem() << '\n';
    if (!window.loading() && window.rows() == 0)
        QTextStream(stderr) << "vorl-trend: " << path << ": the recording has no rows yet; the charts are empty\n";
    if (png) {
        // Drawn without being shown: render() lays the hidden window out, and no platform window
        // is made (the offscreen one warns about size hints it cannot pass on).
        // The picture is of the charts: the range's table is for the window.
        window.rangeTool()->hide();
        QCoreApplication::processEvents();
        // Drawn at its size in pixels, whatever density the offscreen screen claims.
        QImage picture(window.size(), QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::white);
        window.render(&picture);
        if (!writePicture(picture, parser.value(pngOption)))
            return fail(1, QStringLiteral("cannot write %1").arg(parser.value(pngOption)));
        return complete ? 0 : 1;
    }
    window.show();
    return context.exec();
}
