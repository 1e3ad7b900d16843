// vorl-trend: the readings of a vorl recording over time.
#include "panel/platform_context.h"
#include "trend/trend_window.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileDialog>
#include <QImage>
#include <QPixmap>
#include <QTextStream>

#include <cstring>

#ifdef Q_OS_WIN
#include "windows_console.h"
#endif

namespace {

int fail(int status, const QString& text)
{
    QTextStream(stderr) << "vorl-trend: " << text << '\n';
    return status;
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
    }
    if (windowless && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif

    // As the panel: scaled with the desktop, in the face built into the program.
    PlatformContext context(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vorl-trend"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VORL_VERSION));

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
    parser.addOption(pngOption);
    parser.addOption(sizeOption);
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("A recording of vorl record."),
                                 QStringLiteral("FILE.csv"));
    if (!parser.parse(QCoreApplication::arguments()))
        return fail(2, parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        QTextStream(stdout) << parser.helpText();
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        QTextStream(stdout) << "vorl-trend " << QCoreApplication::applicationVersion() << '\n';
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
    if (files.size() != 1)
        return fail(2, QStringLiteral("give one recording, FILE.csv; see vorl-trend --help"));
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

    const QString path = files.first();
    TrendWindow window(path);
    // A window fits the screen it opens on unless a size is asked for; a picture is 1100x900.
    if (parser.isSet(pngOption) || parser.isSet(sizeOption))
        window.resize(size);
    const bool complete = window.load(parser.isSet(pngOption));
    if (!complete)
        fail(1, window.problem());
    // A file that is not a recording from its first line (or none at all) has nothing to draw.
    if (!window.hasHeader())
        return 1;
    if (window.rows() == 0)
        QTextStream(stderr) << "vorl-trend: " << path << ": the recording has no rows yet; the charts are empty\n";
    if (parser.isSet(pngOption)) {
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.show();
        QCoreApplication::processEvents();
        // Drawn at its size in pixels, whatever density the offscreen screen claims.
        QImage picture(window.size(), QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::white);
        window.render(&picture);
        if (!picture.save(parser.value(pngOption), "PNG"))
            return fail(1, QStringLiteral("cannot write %1").arg(parser.value(pngOption)));
        return complete ? 0 : 1;
    }
    window.show();
    return context.exec();
}
