// Start-up, port discovery, the port dialog, "Change COM Port" and shutdown.
#include "fixed_port_catalogue.h"
#include "laser_indicator.h"
#include "panel.h"
#include "startup_error.h"
#include "system_port_catalogue.h"
#include "test_main.h"
#include "transcript.h"

#include <QMessageBox>
#include <QPointer>
#include <QProcess>

namespace {

QList<MyWindow*> visiblePanels()
{
    QList<MyWindow*> panels;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* panel = qobject_cast<MyWindow*>(widget); panel && panel->isVisible())
            panels.append(panel);
    }
    return panels;
}

} // namespace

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
    void changePortOpensAndReadsOut();
    void changePortFailureKeepsConnection();
    void changePortCancelChangesNothing();
    void closingClosesPort();
    void runSetsTitleAndReturnsLoopCode();
    void panelWithoutUnitExitsWithStatus1();
    void severalCandidatesWarnOnStandardError();
};

void TestStartup::noCandidateEndsStartup_data()
{
    QTest::addColumn<QStringList>("descriptions");
    QTest::newRow("no ports") << QStringList();
    QTest::newRow("other letter case") << QStringList{"usb serial port", "USB SERIAL PORT (COM3)"};
    QTest::newRow("other adapters") << QStringList{"ttyS0", "USB-Serial Controller", "USB Serial"};
}

void TestStartup::noCandidateEndsStartup()
{
    QFETCH(QStringList, descriptions);
    QList<PortEntry> entries;
    for (int i = 0; i < descriptions.size(); ++i)
        entries.append({QStringLiteral("COM%1").arg(i + 1), descriptions[i], QStringLiteral("/dev/null")});
    try {
        PanelWindow window(entries);
        QFAIL("start-up went on without a candidate port");
    } catch (const StartupError& error) {
        QCOMPARE(QString::fromLatin1(error.what()), QStringLiteral("No VORL found"));
    }
    QVERIFY(visiblePanels().isEmpty());
}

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
    QCOMPARE(labelText(&window, "VORL_SN"), QStringLiteral(" unknown"));
    QCOMPARE(labelText(&window, "VORL_model"), QStringLiteral("VORL 2.4"));
    QCOMPARE(labelText(&window, "VORL_firm"), QStringLiteral("<FW 3.12>"));
    QCOMPARE(labelText(&window, "laser_SN"), QStringLiteral("LD-40417"));
    QCOMPARE(labelText(&window, "VORL_set"), QStringLiteral("25.00"));
    QCOMPARE(labelText(&window, "laser_status"), indicatorText(LaserIndicator::Off));
    QVERIFY(!widget<QLabel>(&window, "logo")->pixmap(Qt::ReturnByValue).isNull());
    QVERIFY(pollTimer(&window)->isActive());
    QCOMPARE(pollTimer(&window)->interval(), 1000);
}

void TestStartup::severalCandidatesAskForPort_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("port");
    QTest::newRow("bare number") << "3"
                                 << "COM3";
    QTest::newRow("full name gets the prefix twice") << "COM3"
                                                     << "COMCOM3";
    QTest::newRow("empty entry") << ""
                                 << "COM";
}

void TestStartup::severalCandidatesAskForPort()
{
    QFETCH(QString, entry);
    QFETCH(QString, port);
    // Three adapters; the name the dialog builds decides which one is opened.
    Transcript com3, comcom3, com;
    QMap<QString, Transcript*> units{{"COM3", &com3}, {"COMCOM3", &comcom3}, {"COM", &com}};
    units[port]->append(healthyStartup());
    QList<PortEntry> entries;
    for (auto it = units.cbegin(); it != units.cend(); ++it)
        entries.append({it.key(), QStringLiteral("USB Serial Port"), it.value()->devicePath()});

    const PortDialogAnswer answer(entry);
    PanelWindow window(entries);
    QVERIFY(answer.dialog());
    QVERIFY(!answer.dialog()->parent());
    QCOMPARE(labelText(window.get(), "COM_port"), port);
    QCOMPARE(window->connection()->name(), port);
    for (Transcript* unit : units)
        QCOMPARE(unit->problems(), QStringList());
}

void TestStartup::cancelledDialogEndsStartup()
{
    Transcript a, b;
    const PortDialogAnswer answer(std::nullopt);
    QVERIFY_EXCEPTION_THROWN(PanelWindow window({{QStringLiteral("COM3"), QStringLiteral("USB Serial Port"), a.devicePath()},
                                                 {QStringLiteral("COM4"), QStringLiteral("USB Serial Port"), b.devicePath()}}),
                             StartupError);
    QVERIFY(visiblePanels().isEmpty());
    QVERIFY(a.server().wireLog().empty());
    QVERIFY(b.server().wireLog().empty());
}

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
    pollTimer(&window)->stop();

    const PortDialogAnswer answer(QStringLiteral("8"));
    QTest::mouseClick(widget<QPushButton>(&window, "change_COM"), Qt::LeftButton);
    QCOMPARE(second.problems(), QStringList());
    QCOMPARE(first.problems(), QStringList());
    QCOMPARE(labelText(&window, "COM_port"), QStringLiteral("COM8"));
    QCOMPARE(labelText(&window, "VORL_firm"), QStringLiteral("FW 9"));
    QCOMPARE(labelText(&window, "laser_model"), QStringLiteral("M-2"));
    QCOMPARE(labelText(&window, "laser_status"), indicatorText(LaserIndicator::On));
    QCOMPARE(window.connection()->name(), QStringLiteral("COM8"));
}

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
    QVERIFY(box->text().size() > QStringLiteral("Cannot open COM99: ").size());
    QCOMPARE(labelText(&window, "COM_port"), QStringLiteral("COM7"));
    QCOMPARE(window.connection()->name(), QStringLiteral("COM7"));

    // The old connection still works.
    unit.append({says(":PLON", "<ACK>")});
    QTest::mouseClick(widget<QPushButton>(&window, "laser_on"), Qt::LeftButton);
    QCOMPARE(unit.problems(), QStringList());
    QCOMPARE(labelText(&window, "laser_status"), indicatorText(LaserIndicator::On));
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

void TestStartup::runSetsTitleAndReturnsLoopCode()
{
    Transcript unit(healthyStartup());
    testContext().setPortCatalogue(std::make_unique<FixedPortCatalogue>(
        QList<PortEntry>{{QStringLiteral("COM7"), QStringLiteral("USB Serial Port (COM7)"), unit.devicePath()}}));
    QString title;
    QTimer::singleShot(0, [&title] {
        const QList<MyWindow*> panels = visiblePanels();
        if (panels.size() == 1)
            title = panels.first()->windowTitle();
        QApplication::exit(3);
    });
    QCOMPARE(testContext().run(), 3);
    QCOMPARE(title, QStringLiteral("VORL2.4+6 User Interface"));
    QVERIFY(visiblePanels().isEmpty());
}

void TestStartup::panelWithoutUnitExitsWithStatus1()
{
    const QString binary = qEnvironmentVariable("VORL_PANEL_BIN");
    if (binary.isEmpty())
        QSKIP("VORL_PANEL_BIN is not set (run through ctest)");
    // The shipped panel lists the machine's own ports; with an adapter attached it would
    // send the unit the read-out and ":PLAC".
    const QStringList attached = candidatePorts(SystemPortCatalogue());
    if (!attached.isEmpty())
        QSKIP(qPrintable(QStringLiteral("not run: this machine lists %1 as a possible unit, and the shipped panel "
                                        "would talk to it")
                             .arg(attached.join(QStringLiteral(", ")))));
    QProcess panel;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    panel.setProcessEnvironment(env);
    panel.start(binary, QStringList());
    QVERIFY(panel.waitForFinished(10000));
    QCOMPARE(panel.exitStatus(), QProcess::NormalExit);
    QCOMPARE(panel.exitCode(), 1);
    QVERIFY(panel.readAllStandardError().contains("No VORL found\n"));
}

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

VORL_TEST_MAIN(TestStartup)
#include "test_startup.moc"
