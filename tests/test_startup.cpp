// Start-up, port discovery, the port dialog, "Change COM Port" and shutdown.
#include "link/fixed_port_catalogue.h"
#include "link/serial_connection.h"
#include "panel/startup_error.h"
#include "panel/startup_splash.h"
#include "protocol/laser_indicator.h"
#include "support/panel.h"
#include "support/test_main.h"
#include "support/transcript.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QSplashScreen>
#include <QTemporaryDir>

#include <optional>

namespace {

// Collects the visible top-level panels. The failure tests use it to check that no window was left
// showing, and the run-loop test uses it to learn when the panel is up.
QList<MyWindow*> visiblePanels()
{
    QList<MyWindow*> panels;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // The cast skips splashes, message boxes and other top-level widgets. The visibility check
        // leaves out a panel that exists but was never shown or has been closed.
        if (auto* panel = qobject_cast<MyWindow*>(widget); panel && panel->isVisible())
            panels.append(panel);
    }
    return panels;
}

/// What the start-up splash did, each step with the number of commands the unit had received
/// by then (-1: never happened).
class SplashWatch : public QObject
{
public:
    // The filter is installed on the application, so it sees events for every object, including
    // the splash and window that are created inside PanelWindow's constructor. The watch must
    // therefore be built before that constructor runs. The clock starts here, so shownAfterMs
    // counts from this point. With no unit, every recorded step reads 0 commands.
    explicit SplashWatch(const PtyServer* unit = nullptr) : unit_(unit)
    {
        clock_.start();
        qApp->installEventFilter(this);
    }
    // Removing the filter here keeps a watch that goes out of scope from being called for events
    // after it is gone.
    ~SplashWatch() override { qApp->removeEventFilter(this); }

    // Each step field keeps -1 until its event arrives, so a test can tell "never happened" apart
    // from "happened after 0 commands".
    int shown = -1;
    int painted = -1;
    int hidden = -1;
    int windowShown = -1;
    // Counts every Show event on any splash, so a splash shown twice, or two splashes, gives more
    // than 1.
    int splashes = 0;
    qint64 shownAfterMs = -1; ///< since the watch began
    QString title;
    // True when a modal dialog, such as the port dialog, was still open as the splash appeared.
    bool dialogOpenWhenShown = false;
    // Sticky through |=: once any visible splash is seen while the window shows, it stays true.
    bool splashVisibleWithWindow = false;

protected:
    // Records each splash's show, first paint and hide, and the window's show, each against the
    // number of commands the unit had received at that moment.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (auto* splash = qobject_cast<QSplashScreen*>(watched)) {
            if (event->type() == QEvent::Show) {
                ++splashes;
                shown = commands();
                shownAfterMs = clock_.elapsed();
                title = splash->windowTitle();
                dialogOpenWhenShown = QApplication::activeModalWidget() != nullptr;
            } else if (event->type() == QEvent::Paint && painted < 0) {
                painted = commands();
            } else if (event->type() == QEvent::Hide) {
                // Overwritten on each hide, so it holds the last one.
                hidden = commands();
            }
        } else if (qobject_cast<MyWindow*>(watched) && event->type() == QEvent::Show) {
            // Every top-level widget is scanned at the moment the window shows, to catch a splash
            // still on screen beside it.
            windowShown = commands();
            for (QWidget* widget : QApplication::topLevelWidgets())
                splashVisibleWithWindow |= qobject_cast<QSplashScreen*>(widget) && widget->isVisible();
        }
        // Always false, so every event still reaches its target and the watch changes no
        // behaviour.
        return false;
    }

private:
    // The unit's command log is read at event time. For example, a splash shown after the unit has
    // received 3 commands records shown = 3.
    int commands() const { return unit_ ? static_cast<int>(unit_->commands().size()) : 0; }
    const PtyServer* unit_;
    QElapsedTimer clock_;
};

} // namespace

// Drives PanelWindow through scripted ports, and runs the built programs as child processes for
// behaviour that shows only outside the test process.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void noCandidateEndsStartup_data();
    void noCandidateEndsStartup();
    void oneCandidateFillsWindowBeforeShowing();
    void severalCandidatesAskForPort_data();
    void severalCandidatesAskForPort();
    void cancelledDialogEndsStartup();
    void linuxNameInDialog_data();
    void linuxNameInDialog();
    void unknownNameKeepsPrefix();
    void splashWhileReadingOut_data();
    void splashWhileReadingOut();
    void noSplashWithoutPort_data();
    void noSplashWithoutPort();
    void changePortOpensAndReadsOut();
    void changePortFailureKeepsConnection();
    void sameDeviceChosenAgainIsReopened_data();
    void sameDeviceChosenAgainIsReopened();
    void changePortCancelChangesNothing();
    void closingClosesPort();
    void runSetsTitleAndReturnsLoopCode();
    void panelWithoutUnitExitsWithStatus1();
    void severalCandidatesWarnOnStandardError();
    void helpWithoutDisplay_data();
    void helpWithoutDisplay();
};

void TestStartup::noCandidateEndsStartup_data()
{
    QTest::addColumn<QStringList>("descriptions");
    QTest::addColumn<QStringList>("seen"); ///< the box's list of the ports seen
    // With no ports at all, the seen paragraph is a single sentence instead of a list.
    QTest::newRow("no ports") << QStringList() << QStringList{"No serial port was seen."};
    // Matching is case-sensitive: neither spelling here counts as a candidate.
    QTest::newRow("other letter case") << QStringList{"usb serial port", "USB SERIAL PORT (COM3)"}
                                       << QStringList{"Serial ports seen:", "    COM1: usb serial port",
                                                      "    COM2: USB SERIAL PORT (COM3)"};
    // An empty description is listed as "-", and non-ASCII text is kept as it is.
    QTest::newRow("other adapters") << QStringList{"ttyS0", "", "USB Serial µ"}
                                    << QStringList{"Serial ports seen:", "    COM1: ttyS0", "    COM2: -",
                                                   "    COM3: USB Serial µ"};
    // Markup in a description must come back literally, which the plain-text check below also
    // guards.
    QTest::newRow("markup in a description") << QStringList{"<b>FTDI</b> <img src=x>"}
                                             << QStringList{"Serial ports seen:", "    COM1: <b>FTDI</b> <img src=x>"};
}

void TestStartup::noCandidateEndsStartup()
{
    QFETCH(QStringList, descriptions);
    QFETCH(QStringList, seen);
    // Ports are named COM1, COM2 and so on in order, all on /dev/null, so none of them could
    // answer as a unit.
    QList<PortEntry> entries;
    for (int i = 0; i < descriptions.size(); ++i)
        entries.append({QStringLiteral("COM%1").arg(i + 1), descriptions[i], QStringLiteral("/dev/null")});
    // Filled only by the catch. If the constructor returns, QFAIL ends the test before failure is
    // read.
    std::optional<StartupError> failure;
    try {
        PanelWindow window(entries);
        QFAIL("start-up went on without a candidate port");
    } catch (const StartupError& error) {
        failure = error;
    }
    QCOMPARE(QString::fromLatin1(failure->what()), QStringLiteral("No VORL found"));
    QVERIFY(visiblePanels().isEmpty());

    // The box the shipped panel shows: the message, then what was looked for, what was seen and
    // what to check.
    QString text, informative;
    bool plain = false;
    // showStartupError shows the box and does not return until it is closed. The check therefore
    // runs from a 10 ms timer that fires inside the box's own loop, reads the texts and accepts
    // the box so the call can return.
    QTimer reader;
    QObject::connect(&reader, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            text = box->text();
            informative = box->informativeText();
            // This is the object name Qt gives the informative-text label inside a QMessageBox.
            // Both the main text and this label must be plain text.
            const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
            plain = box->textFormat() == Qt::PlainText && label && label->textFormat() == Qt::PlainText;
            box->accept();
        }
    });
    reader.start(10);
    testContext().showStartupError(*failure);
    QCOMPARE(text, QStringLiteral("No VORL found"));
    QVERIFY2(plain, "the box may show a port's description as markup");
    // The informative text holds three paragraphs separated by a blank line: what was looked for,
    // what was seen and what to check.
    const QStringList paragraphs = informative.split(QStringLiteral("\n\n"));
    QCOMPARE(paragraphs.size(), 3);
    QVERIFY2(paragraphs[0].contains(QLatin1String("described \"USB Serial Port\"")), qPrintable(paragraphs[0]));
    // The seen paragraph is compared line by line, so its indentation and the order of ports
    // count.
    QCOMPARE(paragraphs[1].split(QLatin1Char('\n')), seen);
    // The hints to check differ by platform: Device Manager and the driver on Windows, the dialout
    // group and /dev/ttyUSB elsewhere.
    for (const char* hint : {"cable", "switched on",
#ifdef Q_OS_WIN
                             "Device Manager", "driver"
#else
                             "dialout", "/dev/ttyUSB"
#endif
         })
        QVERIFY2(paragraphs[2].contains(QLatin1String(hint)), qPrintable(paragraphs[2]));
}

// Of three ports, only COM7's description matches. With one candidate no dialog is shown, and
// every label must already be filled by the time the window is visible.
void TestStartup::oneCandidateFillsWindowBeforeShowing()
{
    Transcript unit(healthyStartup());
    // Only the description with "USB Serial Port" in it, text after it allowed, is a candidate.
    PanelWindow panel({{QStringLiteral("ttyS0"), QStringLiteral("n/a"), QStringLiteral("/dev/null")},
                       {QStringLiteral("COM7"), QStringLiteral("USB Serial Port (COM7)"), unit.devicePath()},
                       {QStringLiteral("COM9"), QStringLiteral("usb serial port"), QStringLiteral("/dev/null")}});
    MyWindow& window = *panel.get();
    QCOMPARE(unit.problems(), QStringList());
    QVERIFY(window.isVisible());
    QCOMPARE(window.windowTitle(), QStringLiteral("VORL 2 Control"));
    QCOMPARE(labelText(&window, "COM_port"), QStringLiteral("COM7"));
    // The leading space is part of the expected text.
    QCOMPARE(labelText(&window, "VORL_SN"), QStringLiteral(" unknown"));
    QCOMPARE(labelText(&window, "VORL_model"), QStringLiteral("VORL 2.4"));
    QCOMPARE(labelText(&window, "VORL_firm"), QStringLiteral("<FW 3.12>"));
    QCOMPARE(labelText(&window, "laser_SN"), QStringLiteral("LD-40417"));
    QCOMPARE(labelText(&window, "VORL_set"), QStringLiteral("25.00"));
    QCOMPARE(labelText(&window, "laser_status"), Protocol::indicatorText(LaserIndicator::Off));
    QVERIFY(!widget<QLabel>(&window, "logo")->pixmap(Qt::ReturnByValue).isNull());
    // The poll timer runs at 1000 ms once start-up is over.
    QVERIFY(pollTimer(&window)->isActive());
    QCOMPARE(pollTimer(&window)->interval(), 1000);
}

// The typed entry and the port it must resolve to. Here the dialog tries "COM" + entry first when
// that name is listed, so "COM3" resolves to the listed COMCOM3.
void TestStartup::severalCandidatesAskForPort_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("port");
    QTest::newRow("bare number") << "3"
                                 << "COM3";
    QTest::newRow("full name gets the prefix twice") << "COM3"
                                                     << "COMCOM3";
    // An empty entry resolves to "COM", which is listed in this test.
    QTest::newRow("empty entry") << ""
                                 << "COM";
}

// Only the transcript for the expected port gets the start-up steps; the other two hold none.
// Every transcript's problems are then checked.
void TestStartup::severalCandidatesAskForPort()
{
    QFETCH(QString, entry);
    QFETCH(QString, port);
    // Three adapters; the name the dialog builds decides which one is opened.
    Transcript com3, comcom3, com;
    QMap<QString, Transcript*> units{{"COM3", &com3}, {"COMCOM3", &comcom3}, {"COM", &com}};
    // Every port in the data is a key of units, so operator[] never inserts a null pointer here.
    units[port]->append(healthyStartup());
    QList<PortEntry> entries;
    for (auto it = units.cbegin(); it != units.cend(); ++it)
        entries.append({it.key(), QStringLiteral("USB Serial Port"), it.value()->devicePath()});

    // The answer is constructed before the window, so it is in place when the constructor opens
    // the dialog. It also keeps the dialog it answered for the checks below.
    const PortDialogAnswer answer(entry);
    PanelWindow window(entries);
    QVERIFY(answer.dialog());
    // The dialog has no parent because it is shown before any panel window exists.
    QVERIFY(!answer.dialog()->parent());
    QCOMPARE(labelText(window.get(), "COM_port"), port);
    QCOMPARE(window->connection()->name(), port);
    for (Transcript* unit : units)
        QCOMPARE(unit->problems(), QStringList());
}

// Cancelling the dialog throws StartupCancelled from the constructor. No panel is shown and no
// byte is written to either port.
void TestStartup::cancelledDialogEndsStartup()
{
    Transcript a, b;
    const PortDialogAnswer answer(std::nullopt);
    QVERIFY_EXCEPTION_THROWN(
        PanelWindow window({{QStringLiteral("COM3"), QStringLiteral("USB Serial Port"), a.devicePath()},
                            {QStringLiteral("COM4"), QStringLiteral("USB Serial Port"), b.devicePath()}}),
        StartupCancelled);
    QVERIFY(visiblePanels().isEmpty());
    QVERIFY(a.server().wireLog().empty());
    QVERIFY(b.server().wireLog().empty());
}

void TestStartup::linuxNameInDialog_data()
{
    // "@device" and "@link" stand for an unlisted unit's device and a long link to it, as
    // /dev/serial/by-id/ holds them.
    QTest::addColumn<QString>("entry");
    // The placeholders are expanded at run time, because the device path and the temporary link
    // are known only then.
    QTest::addColumn<QString>("port");
    QTest::newRow("bare number") << "3"
                                 << "COM3";
    QTest::newRow("listed Linux name") << "ttyUSB1"
                                       << "ttyUSB1";
    QTest::newRow("listed COM name, no second prefix") << "COM3"
                                                       << "COM3";
    QTest::newRow("prefixed name listed, it wins") << "ttyUSB2"
                                                   << "COMttyUSB2";
    QTest::newRow("device path") << "@device"
                                 << "@device";
    QTest::newRow("link by id") << "@link"
                                << "@link";
}

// Four Linux-style names are listed, and one more unit is reachable only by path or by a link. The
// rows check the order of lookup: a listed "COM" + entry, then the listed entry, then the path as
// typed.
void TestStartup::linuxNameInDialog()
{
    QFETCH(QString, entry);
    QFETCH(QString, port);
    Transcript com3, ttyUSB1, comttyUSB2, ttyUSB2, unlisted;
    QTemporaryDir links;
    QVERIFY(links.isValid());
    const QString link = links.filePath(QStringLiteral("usb-FTDI_FT232R_USB_UART_A12345-if00-port0"));
    // A symbolic link in a temporary folder stands in for a by-id link to the unlisted unit's
    // device.
    QVERIFY(QFile::link(unlisted.devicePath(), link));
    const auto expand = [&](QString text) {
        return text.replace(QLatin1String("@device"), unlisted.devicePath()).replace(QLatin1String("@link"), link);
    };
    entry = expand(entry);
    port = expand(port);
    QMap<QString, Transcript*> units{
        {"COM3", &com3}, {"ttyUSB1", &ttyUSB1}, {"COMttyUSB2", &comttyUSB2}, {"ttyUSB2", &ttyUSB2}};
    (units.contains(port) ? units[port] : &unlisted)->append(healthyStartup());
    QList<PortEntry> entries;
    for (auto it = units.cbegin(); it != units.cend(); ++it)
        entries.append({it.key(), QStringLiteral("USB Serial Port (%1)").arg(it.key()), it.value()->devicePath()});

    const PortDialogAnswer answer(entry);
    PanelWindow window(entries);
    QVERIFY(answer.dialog());
    QCOMPARE(window->connection()->name(), port);
    auto* label = widget<QLabel>(window.get(), "COM_port");
    // The tooltip always holds the whole name, while the label may shorten it.
    QCOMPARE(label->toolTip(), port);
    // The label shows the name whole where it fits, else both of its ends.
    if (label->fontMetrics().horizontalAdvance(port) <= label->contentsRect().width()) {
        QCOMPARE(label->text(), port);
    } else {
        QVERIFY2(label->text().contains(QChar(0x2026)), qPrintable(label->text()));
        QVERIFY(port.startsWith(label->text().section(QChar(0x2026), 0, 0)));
        QVERIFY(port.endsWith(label->text().section(QChar(0x2026), 1)));
    }
    QCOMPARE(labelText(window.get(), "VORL_firm"), QStringLiteral("<FW 3.12>"));
    for (Transcript* unit : QList<Transcript*>{&com3, &ttyUSB1, &comttyUSB2, &ttyUSB2, &unlisted})
        QCOMPARE(unit->problems(), QStringList());
}

// "ttyACM0" is neither listed nor a path, so "COMttyACM0" is tried and fails to open. Start-up
// throws StartupError with that name, and neither listed port receives anything.
void TestStartup::unknownNameKeepsPrefix()
{
    // Neither listed nor a path: the dialog opens "COM" + the entry, as everywhere.
    Transcript a, b;
    const PortDialogAnswer answer(QStringLiteral("ttyACM0"));
    try {
        PanelWindow window(
            usbPorts({{QStringLiteral("ttyUSB0"), a.devicePath()}, {QStringLiteral("ttyUSB1"), b.devicePath()}}));
        QFAIL("start-up went on without a port");
    } catch (const StartupError& error) {
        QVERIFY2(QString::fromUtf8(error.what()).startsWith(QStringLiteral("Cannot open COMttyACM0: ")), error.what());
    }
    QVERIFY(a.server().wireLog().empty());
    QVERIFY(b.server().wireLog().empty());
}

// The dialog rows add a second candidate, so the splash must wait until the dialog is answered.
void TestStartup::splashWhileReadingOut_data()
{
    QTest::addColumn<bool>("viaDialog");
    QTest::addColumn<int>("replyDelayMs");
    // A healthy unit answers the read-out and ":PLAC" in a few milliseconds; a slow one takes
    // 100 ms for each reply, 1.4 s in all.
    QTest::newRow("healthy unit, one candidate") << false << 0;
    QTest::newRow("healthy unit, chosen in the port dialog") << true << 0;
    QTest::newRow("slow unit, one candidate") << false << 100;
    QTest::newRow("slow unit, chosen in the port dialog") << true << 100;
}

// Each start-up reply is delayed by replyDelayMs. The watch then records, by command count, when
// the splash appeared, painted and hid.
void TestStartup::splashWhileReadingOut()
{
    QFETCH(bool, viaDialog);
    QFETCH(int, replyDelayMs);
    std::vector<Step> steps;
    for (const Step& step : healthyStartup())
        steps.push_back(late(step.command, *step.reply, replyDelayMs));
    Transcript unit(steps);
    Transcript other;
    QList<PortEntry> entries = usbPorts({{QStringLiteral("COM7"), unit.devicePath()}});
    if (viaDialog)
        entries.append(usbPorts({{QStringLiteral("COM8"), other.devicePath()}}));
    // "7" picks COM7 when the dialog is shown; without a dialog this answer is never used.
    const PortDialogAnswer answer(QStringLiteral("7"));
    QElapsedTimer startup;
    // The watch is built before the window, so its filter and clock cover the whole of start-up.
    SplashWatch watch(&unit.server());
    startup.start();
    PanelWindow window(entries);
    const qint64 startupMs = startup.elapsed();
    QCOMPARE(unit.problems(), QStringList());
    QCOMPARE(bool(answer.dialog()), viaDialog);
    QVERIFY(window->isVisible());
    const int all = static_cast<int>(healthyStartup().size());
    // The window shows only after the unit has received every start-up command.
    QCOMPARE(watch.windowShown, all);

    if (replyDelayMs == 0) {
        // A splash that would flash for a few milliseconds is never put up.
        QVERIFY2(watch.splashes == 0, qPrintable(QStringLiteral("start-up took %1 ms").arg(startupMs)));
        return;
    }
    QCOMPARE(watch.splashes, 1);
    QCOMPARE(watch.title, StartupSplash::message(QStringLiteral("COM7")));
    QCOMPARE(watch.title, QStringLiteral("Reading the unit on COM7\u2026"));
    QVERIFY(!watch.dialogOpenWhenShown);
    // Up once the read-out has run for a while, and painted before the next command, while
    // the read-out still runs; gone before the window shows.
    QVERIFY2(watch.shownAfterMs >= StartupSplash::kShowAfter.count(), qPrintable(QString::number(watch.shownAfterMs)));
    // The splash appears while the read-out is running: after at least two commands, and before
    // the last one.
    QVERIFY2(watch.shown >= 2 && watch.shown < all, qPrintable(QString::number(watch.shown)));
    // An equal count means the splash was painted before the next command went out, so it is on
    // screen during the wait rather than only afterwards.
    QCOMPARE(watch.painted, watch.shown);
    QCOMPARE(watch.hidden, all);
    QVERIFY(!watch.splashVisibleWithWindow);
}

void TestStartup::noSplashWithoutPort_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("no candidate") << "none";
    QTest::newRow("port cannot be opened") << "missing";
    QTest::newRow("dialog cancelled") << "cancel";
}

// Three ways start-up fails before any read-out: "none" leaves the port list empty, "missing"
// names a path that does not exist, and "cancel" offers two candidates and cancels the dialog.
void TestStartup::noSplashWithoutPort()
{
    QFETCH(QString, how);
    Transcript a, b;
    QList<PortEntry> entries;
    if (how == QLatin1String("missing"))
        entries = usbPorts({{QStringLiteral("COM7"), QStringLiteral("/nonexistent/vorl-port")}});
    if (how == QLatin1String("cancel"))
        entries = usbPorts({{QStringLiteral("COM3"), a.devicePath()}, {QStringLiteral("COM4"), b.devicePath()}});
    SplashWatch watch;
    const PortDialogAnswer answer(std::nullopt);
    // The cancel case expects StartupError here, while cancelledDialogEndsStartup expects
    // StartupCancelled for the same path.
    QVERIFY_EXCEPTION_THROWN(PanelWindow window(entries), StartupError);
    QCOMPARE(watch.splashes, 0);
}

// The second unit's read-out uses values that differ from the first unit's. Its "APC" status turns
// the indicator on, so each label shows whether it was read from COM8.
void TestStartup::changePortOpensAndReadsOut()
{
    Transcript first(healthyStartup());
    Transcript second({
        says("FIRM?", "FW 9"),
        says("PLID?", "<SN-2>"),
        says("PLMD?", "<M-2>"),
        says("PLFM?", "2.0"),
        says("PLOH?", "5 h"),
        says("PLTO?", "6"),
        says("PLCR?", "40.0"),
        says("PLBT?", "30.00"),
        says("VOLT?", "0.100"),
        says("CURR?", "0.050"),
        says("TEMP?", "20.00"),
        says("SETP?", "20.00"),
        says("PLST?", "APC"),
    });
    // Two candidates would ask at start-up; COM8 is listed without the adapter text instead.
    PanelWindow panel({{QStringLiteral("COM7"), QStringLiteral("USB Serial Port (COM7)"), first.devicePath()},
                       {QStringLiteral("COM8"), QStringLiteral("other"), second.devicePath()}});
    MyWindow& window = *panel.get();
    // Stopping the poll timer keeps ticks from sending queries that neither transcript expects
    // while the port changes.
    pollTimer(&window)->stop();

    const PortDialogAnswer answer(QStringLiteral("8"));
    QTest::mouseClick(widget<QPushButton>(&window, "change_COM"), Qt::LeftButton);
    QCOMPARE(second.problems(), QStringList());
    QCOMPARE(first.problems(), QStringList());
    QCOMPARE(labelText(&window, "COM_port"), QStringLiteral("COM8"));
    QCOMPARE(labelText(&window, "VORL_firm"), QStringLiteral("FW 9"));
    QCOMPARE(labelText(&window, "laser_model"), QStringLiteral("M-2"));
    QCOMPARE(labelText(&window, "laser_status"), Protocol::indicatorText(LaserIndicator::On));
    QCOMPARE(window.connection()->name(), QStringLiteral("COM8"));
}

void TestStartup::sameDeviceChosenAgainIsReopened_data()
{
    QTest::addColumn<bool>("byPath"); // the entry names the device, not COM7
    QTest::newRow("by its name") << false;
    QTest::newRow("by its device's path") << true;
}

// The port dialog names the port already open, either by its COM name or by its device's path. The
// panel must close and reopen the port and read it out again, not warn that the port is in use.
void TestStartup::sameDeviceChosenAgainIsReopened()
{
    QFETCH(bool, byPath);
    const std::vector<Step> startup = healthyStartup();
    Transcript unit(startup);
    PanelWindow panel = startPanel(unit.devicePath());
    MyWindow& window = *panel.get();
    pollTimer(&window)->stop();
    // Waits until the start-up steps have all been used before more are appended.
    QTRY_COMPARE(unit.problems(), QStringList());
    // The read-out once more, without the start-up command.
    unit.append(std::vector<Step>(startup.begin(), startup.end() - 1));

    const QString entry = byPath ? unit.devicePath() : QStringLiteral("7");
    const QString name = byPath ? unit.devicePath() : QStringLiteral("COM7");
    const PortDialogAnswer answer(entry);
    QTest::mouseClick(widget<QPushButton>(&window, "change_COM"), Qt::LeftButton);
    QVERIFY(answer.dialog());
    // Not "in use by" this very program: no warning, the port open again and read out.
    const QMessageBox* warning = window.findChild<QMessageBox*>(QStringLiteral("warningBox"));
    QVERIFY2(!warning, qPrintable(warning ? warning->text() : QString()));
    QCOMPARE(unit.problems(), QStringList());
    QVERIFY(window.connection() && window.connection()->isOpen());
    QCOMPARE(window.connection()->name(), name);
    // This check relies on the first entry of kHealthyReadOutShown being the firmware field's.
    QCOMPARE(labelText(&window, "VORL_firm"), kHealthyReadOutShown.first().second);
}

// A port that cannot be opened leaves the open connection and its label untouched. It raises a
// warning that names the port and gives a reason.
void TestStartup::changePortFailureKeepsConnection()
{
    Transcript unit(healthyStartup());
    PanelWindow panel = startPanel(unit.devicePath());
    MyWindow& window = *panel.get();
    pollTimer(&window)->stop();

    // "COM99" is not listed, so it goes to the system as typed and does not exist there.
    const PortDialogAnswer answer(QStringLiteral("99"));
    QTest::mouseClick(widget<QPushButton>(&window, "change_COM"), Qt::LeftButton);
    auto* box = window.findChild<QMessageBox*>(QStringLiteral("warningBox"));
    QVERIFY(box);
    QVERIFY2(box->text().startsWith(QStringLiteral("Cannot open COM99: ")), qPrintable(box->text()));
    // Something must follow the prefix, so the warning carries the system's reason and not just
    // the name.
    QVERIFY(box->text().size() > QStringLiteral("Cannot open COM99: ").size());
    QCOMPARE(labelText(&window, "COM_port"), QStringLiteral("COM7"));
    QCOMPARE(window.connection()->name(), QStringLiteral("COM7"));

    // The old connection still works.
    unit.append({says(":PLON", "<ACK>")});
    QTest::mouseClick(widget<QPushButton>(&window, "laser_on"), Qt::LeftButton);
    QCOMPARE(unit.problems(), QStringList());
    QCOMPARE(labelText(&window, "laser_status"), Protocol::indicatorText(LaserIndicator::On));
}

void TestStartup::changePortCancelChangesNothing()
{
    Transcript unit(healthyStartup());
    auto window = startPanel(unit.devicePath());
    pollTimer(window.get())->stop();
    // Commands, not wire events: the unit logs a reply only after the panel may have read it.
    const std::size_t before = unit.server().commands().size();
    const PortDialogAnswer answer(std::nullopt);
    QTest::mouseClick(widget<QPushButton>(window.get(), "change_COM"), Qt::LeftButton);
    QVERIFY(answer.dialog());
    QCOMPARE(unit.server().commands().size(), before);
    QCOMPARE(labelText(window.get(), "COM_port"), QStringLiteral("COM7"));
    QVERIFY(window->connection()->isOpen());
}

// Closing the window closes the port and stops polling. The window is then deleted, which QTRY
// waits for through the QPointer.
void TestStartup::closingClosesPort()
{
    Transcript unit(healthyStartup());
    auto panel = startPanel(unit.devicePath());
    const QPointer<MyWindow> window = panel.get();
    QVERIFY(window->close());
    QVERIFY(!window->connection()->isOpen());
    QVERIFY(!pollTimer(window)->isActive());
    QTRY_VERIFY(window.isNull());
    QCOMPARE(unit.problems(), QStringList());
}

// run() lists ports from the catalogue, starts the panel and returns the event loop's exit code.
// Here the code is 3, set from a timer once exactly one panel is visible.
void TestStartup::runSetsTitleAndReturnsLoopCode()
{
    Transcript unit(healthyStartup());
    testContext().setPortCatalogue(std::make_unique<FixedPortCatalogue>(
        QList<PortEntry>{{QStringLiteral("COM7"), QStringLiteral("USB Serial Port (COM7)"), unit.devicePath()}}));
    QString title;
    // Start-up answers the desktop while it waits for the unit, timers included: this ends the
    // loop only once the window is up, and then only the loop runs.
    QTimer inLoop;
    // The check repeats until exactly one panel is visible, because the timer also fires while
    // start-up is still waiting for the unit.
    QObject::connect(&inLoop, &QTimer::timeout, [&title, &inLoop] {
        const QList<MyWindow*> panels = visiblePanels();
        if (panels.size() != 1)
            return;
        title = panels.first()->windowTitle();
        inLoop.stop();
        QApplication::exit(3);
    });
    inLoop.start(10);
    QCOMPARE(testContext().run(), 3);
    // run() gives the window this title, which differs from the "VORL 2 Control" seen when
    // PanelWindow is built directly.
    QCOMPARE(title, QStringLiteral("VORL2.4+6 User Interface"));
    QVERIFY(visiblePanels().isEmpty());
}

void TestStartup::panelWithoutUnitExitsWithStatus1()
{
    // Both paths come from the test runner's environment; without them the test skips.
    const QString binary = qEnvironmentVariable("VORL_PANEL_BIN");
    const QString withoutPorts = qEnvironmentVariable("VORL_WITHOUT_PORTS");
    if (binary.isEmpty() || withoutPorts.isEmpty())
        QSKIP("VORL_PANEL_BIN or VORL_WITHOUT_PORTS is not set (run through ctest)");
    // The shipped panel lists the machine's own ports, probing each, and would send a unit it
    // found the read-out and ":PLAC": it runs where it sees none of them.
    QProcess panel;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // As root or a service runs it: no session, so no runtime folder named.
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    panel.setProcessEnvironment(env);
    // The panel is started through the wrapper given by VORL_WITHOUT_PORTS, with the panel binary
    // as its argument.
    panel.start(withoutPorts, {binary});
    QVERIFY(panel.waitForFinished(10000));
    const QByteArray err = panel.readAllStandardError();
    // Exit code 77 from the wrapper is taken as a skip, with its standard error as the reason.
    if (panel.exitCode() == 77)
        QSKIP(err.trimmed().constData());
    QCOMPARE(panel.exitStatus(), QProcess::NormalExit);
    QCOMPARE(panel.exitCode(), 1);
    QVERIFY2(err.contains("No VORL found\n"), err.constData());
    // With no runtime folder set, the panel must not print a QStandardPaths warning.
    QVERIFY2(!err.contains("QStandardPaths"), err.constData());
}

// With two candidate ports, the demo must print the warning on standard error and then wait in the
// port dialog without sending anything to either port.
void TestStartup::severalCandidatesWarnOnStandardError()
{
    const QString binDir = qEnvironmentVariable("VORL_BIN_DIR");
    if (binDir.isEmpty())
        QSKIP("VORL_BIN_DIR is not set (run through ctest)");
    Transcript a, b;
    // The demo lists only the ports it is given, so no real port is touched.
    QProcess panel;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Qt's own warnings off, as in a Windows GUI program where they go to the debugger.
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("default.warning=false"));
    panel.setProcessEnvironment(env);
    panel.start(binDir + QStringLiteral("/vorl-panel-demo"),
                {QStringLiteral("--port"), QStringLiteral("COM3=") + a.devicePath(), QStringLiteral("--port"),
                 QStringLiteral("COM4=") + b.devicePath()});
    panel.setReadChannel(QProcess::StandardError);
    QVERIFY(panel.waitForStarted(10000));
    const QByteArray warning("Multiple devices found - enter COM port");
    QByteArray err;
    QDeadlineTimer deadline(10000);
    // Standard error is read until the warning appears as a whole line, the 10 s deadline passes
    // or the program exits.
    while (!err.split('\n').contains(warning) && !deadline.hasExpired() && panel.state() == QProcess::Running) {
        panel.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
        err += panel.readAllStandardError();
    }
    // The panel waits in the port dialog; nothing was sent to either port.
    const bool running = panel.state() == QProcess::Running;
    panel.kill();
    panel.waitForFinished(10000);
    QVERIFY2(err.split('\n').contains(warning), err.constData());
    QVERIFY(running);
    QVERIFY(a.server().wireLog().empty());
    QVERIFY(b.server().wireLog().empty());
}

void TestStartup::helpWithoutDisplay_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("argument"); // empty: none
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("firstLine"); // of standard output, or of standard error
    // Each of the five programs must answer --help with a usage line and --version with its name
    // and version, each with status 0.
    for (const char* name : {"vorl-panel", "vorl-panel-demo", "vorl-trend", "vorl", "vorl-sim"}) {
        const QString program = QString::fromLatin1(name);
        QTest::addRow("%s --help", name) << program << QStringLiteral("--help") << 0 << QStringLiteral("Usage: ");
        QTest::addRow("%s --version", name)
            << program << QStringLiteral("--version") << 0 << program + QStringLiteral(" 0.0.0");
    }
    // The window needs a display: one line says so, instead of Qt's abort (status 134).
    for (const char* name : {"vorl-panel", "vorl-panel-demo"})
        QTest::addRow("%s without a display", name)
            << QString::fromLatin1(name) << QString() << 1
            << QString::fromLatin1(name) + QStringLiteral(": cannot open a window: no display (DISPLAY is not set)");
}

// The built program runs with no display variables and no Qt platform set, and its status,
// standard output and standard error are compared with the row.
void TestStartup::helpWithoutDisplay()
{
    QFETCH(QString, program);
    if (qEnvironmentVariableIsEmpty("VORL_BIN_DIR"))
        QSKIP("VORL_BIN_DIR is not set (run through ctest)");
    const QString binary = QDir(qEnvironmentVariable("VORL_BIN_DIR")).filePath(program);
    // A program missing from the build folder skips its row, not the whole test.
    if (!QFileInfo::exists(binary))
        QSKIP(qPrintable(program + QStringLiteral(" is not built here")));
    // As on a console with no desktop: no display, and no platform chosen for Qt.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QLatin1String(name));
    QFETCH(QString, argument);
    QFETCH(int, status);
    QFETCH(QString, firstLine);
    QProcess process;
    process.setProcessEnvironment(environment);
    // An empty argument column starts the program with no arguments.
    process.start(binary, argument.isEmpty() ? QStringList() : QStringList{argument});
    QVERIFY(process.waitForFinished(20000));
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == status, qPrintable(QString::number(process.exitCode()) + QLatin1Char(' ') + err));
    if (status == 0) {
        // On success, standard output must begin with the expected text, and its first line must
        // name the program.
        QVERIFY2(out.startsWith(firstLine) && out.section(QLatin1Char('\n'), 0, 0).contains(program),
                 qPrintable(out + err));
    } else {
        // One line, and nothing else.
        QCOMPARE(err, firstLine + QLatin1Char('\n'));
        QCOMPARE(out, QString());
    }
}

VORL_TEST_MAIN(TestStartup)
#include "test_startup.moc"
