// The main window form and the port dialog form, against their widget tables; every text
// they show, measured against the room its widget gives it.
#include "link/serial_connection.h"
#include "panel/my_dialog.h"
#include "panel/status_text.h"
#include "protocol/laser_indicator.h"
#include "protocol/reply_cleaning.h"
#include "support/test_main.h"
#include "ui_VORL_interface.h"
#include "ui_com_dialog.h"

#include <QDialogButtonBox>
#include <QGlyphRun>
#include <QGroupBox>
#include <QMainWindow>
#include <QSizeGrip>
#include <QStyleOptionGroupBox>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>

#include <algorithm>

// Qt Test runs each private slot as a test function. A slot ending in `_data` fills a table, and
// its partner slot of the same name without the suffix runs once per row, reading the row's
// columns by name through QFETCH.
class TestForm : public QObject
{
    Q_OBJECT

private slots:
    void mainWindowWidgets_data();
    void mainWindowWidgets();
    void mainWindowFrame();
    void groupFonts_data();
    void groupFonts();
    void tabOrder();
    void portDialog();
    void portDialogReadyToType();
    void formFont();
    void textsFit_data();
    void textsFit();
    void statusMessagesFit_data();
    void statusMessagesFit();
    void controlSignsDrawnApart();
};

// The exact markup the form gives laser_status. mainWindowWidgets compares it verbatim, so any
// change to the form's markup, even whitespace, fails that row.
static const QString kStatusText
    = QStringLiteral("<html><head/><body><p><span style=\" color:#ff0000;\">LASER STATUS</span></p></body></html>");

// Each row's tag is a widget's objectName. mainWindowWidgets finds the widget through
// QTest::currentDataTag(), so a tag must match the form's name exactly.
void TestForm::mainWindowWidgets_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("pointSize");

    // The point size is 9 for most widgets, 8 for the two "(max: …)" hints and 12 for
    // laser_status.
    auto row = [](const char* name, const char* kind, const char* parent, QRect geometry, QString text, int pt) {
        QTest::newRow(name) << QString::fromLatin1(kind) << QString::fromLatin1(parent) << geometry << text << pt;
    };
    const char* info = "infoGroup";
    row("label", "QLabel", info, {20, 20, 111, 16}, "Device found at ", 9);
    row("label_2", "QLabel", info, {20, 44, 51, 16}, "VORL S/N:", 9);
    row("label_3", "QLabel", info, {20, 94, 61, 16}, "Laser S/N:", 9);
    row("label_4", "QLabel", info, {20, 108, 101, 16}, "Laser model:", 9);
    row("label_7", "QLabel", info, {20, 122, 91, 16}, "Laser firmware:", 9);
    row("label_5", "QLabel", info, {20, 58, 71, 16}, "VORL model:", 9);
    row("label_6", "QLabel", info, {20, 72, 91, 16}, "VORL firmware:", 9);
    row("VORL_SN", "QLabel", info, {72, 44, 95, 16}, "VORL_SN", 9);
    row("VORL_model", "QLabel", info, {86, 58, 91, 16}, "VORL_model", 9);
    row("VORL_firm", "QLabel", info, {100, 72, 79, 16}, "VORL_firm", 9);
    row("laser_SN", "QLabel", info, {78, 94, 91, 16}, "laser_SN", 9);
    row("laser_model", "QLabel", info, {90, 108, 83, 16}, "laser_model", 9);
    row("laser_firm", "QLabel", info, {106, 122, 69, 16}, "laser_firm", 9);
    row("laser_time", "QLabel", info, {20, 136, 155, 16}, "Laser_time", 9);
    row("laser_uses", "QLabel", info, {20, 150, 155, 16}, "Laser_uses", 9);
    row("COM_port", "QLabel", info, {110, 20, 67, 16}, "COM_port", 9);

    const char* readings = "groupBox";
    row("body_temp", "QLabel", readings, {106, 44, 67, 16}, "body_temp", 9);
    row("label_11", "QLabel", readings, {16, 24, 81, 16}, "LD Current", 9);
    row("laser_curr", "QLabel", readings, {108, 24, 53, 16}, "laser_curr", 9);
    row("label_28", "QLabel", readings, {16, 44, 67, 16}, "Body Temp.", 9);

    const char* settings = "groupBox_2";
    row("laser_save", "QPushButton", settings, {42, 94, 97, 31}, "Save Settings", 9);
    row("max_current", "QLabel", settings, {24, 38, 75, 16}, "(max: 120 mA )", 8);
    row("laser_DAC_set", "QLineEdit", settings, {100, 60, 69, 20}, "", 9);
    row("max_DAC", "QLabel", settings, {24, 72, 77, 16}, "(max: 8191)", 8);
    row("laser_curr_set", "QLineEdit", settings, {100, 26, 69, 20}, "", 9);
    row("label_27", "QLabel", settings, {16, 26, 71, 16}, "LD Current", 9);
    row("label_26", "QLabel", settings, {16, 60, 81, 16}, "Optical Power", 9);

    const char* temp = "tempGroup";
    row("label_18", "QLabel", temp, {16, 24, 81, 16}, "Voltage", 9);
    row("label_19", "QLabel", temp, {16, 52, 81, 16}, "Current", 9);
    row("label_20", "QLabel", temp, {16, 80, 81, 16}, "Temperature", 9);
    row("label_21", "QLabel", temp, {16, 136, 81, 16}, "New Set Point", 9);
    row("temp_save", "QPushButton", temp, {50, 162, 97, 31}, "Save Settings", 9);
    row("VORL_volt", "QLabel", temp, {106, 24, 57, 16}, "VORL_volt", 9);
    row("VORL_curr", "QLabel", temp, {106, 52, 57, 16}, "VORL_curr", 9);
    row("VORL_temp", "QLabel", temp, {106, 80, 61, 16}, "VORL_temp", 9);
    row("VORL_temp_set", "QLineEdit", temp, {102, 136, 69, 20}, "", 9);
    row("label_8", "QLabel", temp, {16, 108, 71, 16}, "Set Point", 9);
    row("VORL_set", "QLabel", temp, {106, 108, 65, 16}, "VORL_set", 9);

    // The central widgets' expected size is the application font's point size as it stands when
    // the table is built, so these rows follow whatever application font is in effect.
    const int appFont = QApplication::font().pointSize();
    const char* central = "centralwidget";
    row("laser_status", "QLabel", central, {236, 220, 132, 37}, kStatusText, 12);
    row("laser_on", "QPushButton", central, {29, 220, 75, 37}, "START", appFont);
    row("laser_off", "QPushButton", central, {116, 220, 75, 37}, "STOP", appFont);
    // The logo carries no text, so its "text" property reads back as an empty string.
    row("logo", "QLabel", central, {428, 220, 132, 37}, "", appFont);
    row("change_COM", "QPushButton", central, {55, 190, 111, 23}, "Change COM Port", appFont);
}

// Builds a fresh window for every row. className() must match exactly, so a subclass fails. The
// parent check looks at the direct parent only, so moving a widget into another container breaks
// the row. QLabel, QPushButton and QLineEdit all have a "text" property, which lets one property
// read serve every row.
void TestForm::mainWindowWidgets()
{
    QFETCH(QString, kind);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(int, pointSize);

    QMainWindow window;
    Ui_MainWindow ui;
    ui.setupUi(&window);
    // findChild searches the whole tree under the window, so a widget is found at any depth.
    auto* w = window.findChild<QWidget*>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(w);
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), kind);
    QCOMPARE(w->parentWidget()->objectName(), parent);
    QCOMPARE(w->geometry(), geometry);
    QCOMPARE(w->property("text").toString(), text);
    // pointSize() is -1 for a font sized in pixels, so a form that switched to pixel sizes would
    // fail here.
    QCOMPARE(w->font().pointSize(), pointSize);
}

void TestForm::mainWindowFrame()
{
    QMainWindow window;
    Ui_MainWindow ui;
    ui.setupUi(&window);
    QCOMPARE(window.objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(window.size(), QSize(604, 279));
    QVERIFY(!window.acceptDrops());
    QCOMPARE(window.windowTitle(), QStringLiteral("VORL 2 Control"));
    QCOMPARE(window.centralWidget(), ui.centralwidget);
    QCOMPARE(window.statusBar(), ui.statusbar);
    // menuBar() returns a QWidget pointer, so the form's menu bar is cast to make both QCOMPARE
    // arguments the same type.
    QCOMPARE(window.menuBar(), static_cast<QWidget*>(ui.menubar));
    QCOMPARE(ui.menubar->geometry(), QRect(0, 0, 604, 21));
    QVERIFY(ui.menubar->actions().isEmpty());

    // With Qt::AutoText, a reply that looked like HTML would be drawn as markup. Only laser_status
    // needs rich text, for the colour span in kStatusText.
    QCOMPARE(ui.laser_status->textFormat(), Qt::RichText);
    // The labels the unit's replies and the port's name go into take them as plain text.
    for (QLabel* value : {ui.VORL_SN, ui.VORL_model, ui.VORL_firm, ui.laser_SN, ui.laser_model, ui.laser_firm,
                          ui.laser_time, ui.laser_uses, ui.COM_port, ui.body_temp, ui.laser_curr, ui.VORL_volt,
                          ui.VORL_curr, ui.VORL_temp, ui.VORL_set})
        QVERIFY2(value->textFormat() == Qt::PlainText, qPrintable(value->objectName()));
    QCOMPARE(ui.laser_status->alignment(), Qt::AlignCenter);
    QVERIFY(ui.laser_status->font().bold());
    // weight() returns QFont::Weight in Qt 6 and int in Qt 5, so both sides are compared as int.
    QCOMPARE(int(ui.laser_status->font().weight()), int(QFont::Bold)); // 75 in Qt 5's scale
    QVERIFY(ui.logo->hasScaledContents());
    // These captions wrap. textsFit checks that each still fits on one line, because a second line
    // would be cut off at 16 px high.
    for (QLabel* wrapped : {ui.label_2, ui.label_3, ui.label_4, ui.label_5, ui.label_6, ui.label_7})
        QVERIFY2(wrapped->wordWrap(), qPrintable(wrapped->objectName()));
    // The "Device found at " caption ends in a space and must not wrap.
    QVERIFY(!ui.label->wordWrap());
    QVERIFY(!ui.VORL_temp_set->isReadOnly());
}

// regularWeight marks the groups whose font sets its weight itself rather than inheriting it.
void TestForm::groupFonts_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("regularWeight");
    QTest::newRow("tempGroup") << "Temperature Control" << true;
    QTest::newRow("infoGroup") << "Device Information" << true;
    QTest::newRow("groupBox") << "Laser Readings" << false;
    QTest::newRow("groupBox_2") << "Laser Settings" << false;
}

void TestForm::groupFonts()
{
    QFETCH(QString, title);
    QFETCH(bool, regularWeight);
    QMainWindow window;
    Ui_MainWindow ui;
    ui.setupUi(&window);
    auto* group = window.findChild<QGroupBox*>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(group);
    QCOMPARE(group->title(), title);
    QCOMPARE(group->parentWidget(), ui.centralwidget);
    QCOMPARE(group->font().pointSize(), 9);
    // Whether the weight is set or inherited, the title must not come out bold.
    QVERIFY(!group->font().bold());
    // The regular weight is set explicitly on two groups only.
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const auto resolved = group->font().resolveMask();
#else
    // Qt 5 exposes the font's resolve mask as resolve(), and Qt 6 as resolveMask(). The
    // WeightResolved bit is set only when the weight was given on this font.
    const auto resolved = group->font().resolve();
#endif
    QCOMPARE(bool(resolved & QFont::WeightResolved), regularWeight);
}

// Key clicks only move focus in an active window, so the test waits for activation first.
// QTRY_COMPARE polls because focus can arrive after activation. The loop starts at 1 because the
// first widget is focused directly, so eight widgets take seven Tab presses. Wrap-around from
// laser_off is not checked.
void TestForm::tabOrder()
{
    QMainWindow window;
    Ui_MainWindow ui;
    ui.setupUi(&window);
    const QList<QWidget*> expected = {ui.laser_curr_set, ui.laser_DAC_set, ui.laser_save, ui.VORL_temp_set,
                                      ui.temp_save,      ui.change_COM,    ui.laser_on,   ui.laser_off};
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    ui.laser_curr_set->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), expected.first());
    for (int i = 1; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), expected[i]);
    }
}

// Uses the generated form on a plain QDialog, so only the connections setupUi makes are exercised.
void TestForm::portDialog()
{
    QDialog dialog;
    Ui_COM_dialog ui;
    ui.setupUi(&dialog);
    QCOMPARE(dialog.objectName(), QStringLiteral("COM_dialog"));
    QCOMPARE(dialog.size(), QSize(268, 97));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Dialog"));
    QCOMPARE(ui.buttonBox->geometry(), QRect(30, 54, 221, 32));
    QCOMPARE(ui.buttonBox->orientation(), Qt::Horizontal);
    QCOMPARE(ui.buttonBox->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QCOMPARE(ui.label->geometry(), QRect(42, 22, 67, 16));
    QCOMPARE(ui.label->text(), QStringLiteral("COM Port:"));
    QCOMPARE(ui.label->font().pointSize(), 10);
    QCOMPARE(ui.new_COM_port->geometry(), QRect(108, 20, 113, 20));
    QVERIFY(ui.new_COM_port->text().isEmpty());

    QSignalSpy accepted(&dialog, &QDialog::accepted);
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    // The box's signals are emitted directly, without clicks, and each must reach the dialog's own
    // signal exactly once.
    emit ui.buttonBox->accepted();
    emit ui.buttonBox->rejected();
    QCOMPARE(accepted.count(), 1);
    QCOMPARE(rejected.count(), 1);
}

// Unlike portDialog, this uses MyDialog. Once it opens, the port field must already hold focus,
// with no click needed.
void TestForm::portDialogReadyToType()
{
    MyDialog dialog;
    auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("new_COM_port"));
    auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    // open() shows the dialog window-modally and returns at once, so the test can go on sending
    // keys.
    dialog.open();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(field));

    // Then the buttons, in the box's own order, and round again to the field.
    const QList<QAbstractButton*> order = buttons->buttons();
    for (QAbstractButton* button : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(button));
    }
    // One Tab past the last button must bring focus back to the field.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(field));

    // Typed at once, wherever the keys go: "3" and Enter accept "3".
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("3"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(accepted.count(), 1);
    QCOMPARE(dialog.portEntry(), QStringLiteral("3"));
}

// QFontInfo reports the font that was actually matched. If its family differs from the requested
// one, a substitute was used.
void TestForm::formFont()
{
    // The shipped face is what the forms get, not a substitute the system picked for its name.
    const QFont font = QApplication::font();
    QCOMPARE(QFontInfo(font).family(), font.family());
    QMainWindow window;
    Ui_MainWindow ui;
    ui.setupUi(&window);
    // The sample covers each size the form uses: 9 pt captions, the 8 pt hint, the bold 12 pt
    // status, a button at the application size and the status bar.
    const QList<QWidget*> widgets = {ui.label_2, ui.max_DAC, ui.laser_status, ui.change_COM, ui.statusbar};
    for (QWidget* w : widgets)
        QVERIFY2(QFontInfo(w->font()).family() == font.family(), qPrintable(w->objectName()));
    // The matched face must itself be bold, not only requested as bold.
    QVERIFY(QFontInfo(ui.laser_status->font()).bold());
}

namespace {

/// What a text takes from its left edge: its advance, or its ink where that reaches further.
int textWidth(const QFontMetrics& fm, const QString& text)
{
    // boundingRect().right() is inclusive, hence the +1. For example, an advance of 40 with ink
    // ending at right() == 41 gives 42.
    return std::max(fm.horizontalAdvance(text), fm.boundingRect(text).right() + 1);
}

/// Whether the text's ink stays inside a line of the given height, centred vertically as a
/// label and a button draw it.
bool inkFitsHeight(const QFont& font, const QString& text, int height)
{
    const QFontMetricsF fm(font);
    // The line box of fm.height() is centred in the given height. With height 16, line height 14
    // and ascent 11, the baseline is 1 + 11 = 12.
    const qreal baseline = (height - fm.height()) / 2 + fm.ascent();
    const QRectF ink = fm.tightBoundingRect(text);
    // The tight rect's top is negative above the baseline. With the baseline at 12, ink from -10
    // to 3 spans 2 to 15, which fits in 16.
    return baseline + ink.top() >= 0 && baseline + ink.bottom() <= height;
}

QString plainText(const QString& text)
{
    // Markup is reduced to the words actually drawn, so kStatusText is measured as "LASER STATUS".
    // mightBeRichText is only a heuristic, and text it does not flag passes unchanged.
    return Qt::mightBeRichText(text) ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
}

/// The room a push button gives its text: what the style adds around a text to size a
/// button for it (QCommonStyle's CT_PushButton) comes off its width.
int buttonRoom(const QAbstractButton* button)
{
    // For example, a button 75 px wide, in a style with a margin of 6 and a frame of 2, leaves 75
    // - 6 - 4 = 65 px.
    const QStyle* style = button->style();
    return button->width() - style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button)
           - 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
}

/// The room a line edit gives its text: its width less the frame and the edit's own 2 px a side.
int lineEditRoom(const QLineEdit* edit)
{
    // A frameless edit gives up nothing for the frame. A 69 px edit with a frame of 2 and no text
    // margins leaves 69 - 4 - 4 = 61 px.
    const int frame = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit) : 0;
    const QMargins margins = edit->textMargins();
    return edit->width() - 2 * frame - 2 * 2 - margins.left() - margins.right();
}

} // namespace

// Each row is tagged "form/name". An empty neighbour means a label is checked against its own
// width alone.
void TestForm::textsFit_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("rightNeighbour"); // the widget after a caption on its row
    QTest::addColumn<QStringList>("shown");      // texts shown besides the form's own

    auto row = [](const char* form, const char* name, const char* neighbour, const QStringList& shown = {}) {
        QTest::addRow("%s/%s", form, name)
            << QString::fromLatin1(form) << QString::fromLatin1(name) << QString::fromLatin1(neighbour) << shown;
    };
    const char* main = "MainWindow";
    // Captions, against their own width and the value beside them.
    row(main, "label", "COM_port");
    row(main, "label_2", "VORL_SN");
    row(main, "label_5", "VORL_model");
    row(main, "label_6", "VORL_firm");
    row(main, "label_3", "laser_SN");
    row(main, "label_4", "laser_model");
    row(main, "label_7", "laser_firm");
    row(main, "label_11", "laser_curr");
    row(main, "label_28", "body_temp");
    row(main, "label_27", "laser_curr_set");
    row(main, "label_26", "laser_DAC_set");
    row(main, "label_18", "VORL_volt");
    row(main, "label_19", "VORL_curr");
    row(main, "label_20", "VORL_temp");
    row(main, "label_8", "VORL_set");
    row(main, "label_21", "VORL_temp_set");
    row(main, "max_current", "");
    row(main, "max_DAC", "");

    // Values: what the simulated unit answers, and real answers of that length.
    row(main, "COM_port", "", {"COM7", "COM256", "ttyUSB0", "ttyUSB10"});
    row(main, "VORL_SN", "", {" unknown"});
    row(main, "VORL_model", "", {"VORL 2.4"});
    row(main, "VORL_firm", "", {"VORL 2.6 FW 3.12", "VORL 2.4 FW 10.8"});
    row(main, "laser_SN", "", {"LD-40417", "LD-99999"});
    row(main, "laser_model", "", {"LDM-405-50", "LDM-808-500"});
    row(main, "laser_firm", "", {"1.08.2", "10.08.12"});
    row(main, "laser_time", "", {"Laser time: 0.0 h", "Laser time: 99999.9 h"});
    row(main, "laser_uses", "", {"Laser uses: 12", "Laser uses: 999999"});
    row(main, "laser_curr", "", {"0.0", "120.0"});
    row(main, "body_temp", "", {"27.50", "28.70", "-10.25"});
    row(main, "VORL_volt", "", {"0.044", "-3.300", "-12.345"});
    row(main, "VORL_curr", "", {"0.020", "-1.500", "-12.345"});
    row(main, "VORL_temp", "", {"22.00", "44.99", "-10.25"});
    row(main, "VORL_set", "", {"25.00", "-10.25"});
    // Every LaserIndicator text is measured, so a longer indicator wording fails here instead of
    // being clipped on screen.
    row(main, "laser_status", "",
        {Protocol::indicatorText(LaserIndicator::On), Protocol::indicatorText(LaserIndicator::Off),
         Protocol::indicatorText(LaserIndicator::Error)});
    // Fields, with values an operator types.
    row(main, "laser_curr_set", "", {"120.0", "85.5"});
    row(main, "laser_DAC_set", "", {"8191", "4095"});
    row(main, "VORL_temp_set", "", {"25.00", "-10.25"});
    // Buttons and group titles.
    for (const char* name : {"laser_save", "temp_save", "change_COM", "laser_on", "laser_off", "infoGroup", "groupBox",
                             "groupBox_2", "tempGroup"})
        row(main, name, "");

    const char* dialog = "COM_dialog";
    row(dialog, "label", "new_COM_port");
    row(dialog, "new_COM_port", "", {"3", "256"});
    row(dialog, "buttonBox", "");
}

// Builds both forms for every row but shows only the one named by form.
void TestForm::textsFit()
{
    QFETCH(QString, form);
    QFETCH(QString, name);
    QFETCH(QString, rightNeighbour);
    QFETCH(QStringList, shown);

    // Shown, so that layouts (the dialog's buttons) have placed their widgets.
    QMainWindow window;
    Ui_MainWindow ui;
    ui.setupUi(&window);
    MyDialog dialog;
    QWidget* top = form == QLatin1String("MainWindow") ? static_cast<QWidget*>(&window) : &dialog;
    top->show();
    QVERIFY(QTest::qWaitForWindowExposed(top));
    // Both forms have a widget named "label", so the search is made under the shown top-level
    // widget to get the right one.
    auto* w = top->findChild<QWidget*>(name);
    QVERIFY(w);

    // (widget, its text, room across, room down)
    struct Piece
    {
        QWidget* widget;
        QString text;
        int width;
        int height;
    };
    QList<Piece> pieces;
    if (auto* label = qobject_cast<QLabel*>(w)) {
        // contentsRect already excludes the frame, and the margin comes off each side.
        int room = label->contentsRect().width() - 2 * label->margin();
        if (!rightNeighbour.isEmpty()) {
            auto* next = top->findChild<QWidget*>(rightNeighbour);
            // Both widgets must share a parent, or their x values would lie in different
            // coordinate systems.
            QVERIFY(next && next->parentWidget() == label->parentWidget());
            // A neighbour starting before the label's right edge narrows the room. For "label",
            // with width 111 at x 20 and COM_port at x 110, the room is 90, not 111.
            room = std::min(room, next->x() - label->x());
        }
        // The label's own text comes first, then every shown text, all with the same room. The
        // COM_port row measures "COM_port" and four port names.
        for (const QString& text : QStringList(label->text()) + shown)
            pieces.append({label, plainText(text), room, label->contentsRect().height()});
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        // An edit's own text is empty, so only the typed values are measured.
        for (const QString& text : shown)
            pieces.append({edit, text, lineEditRoom(edit), edit->height()});
    } else if (auto* button = qobject_cast<QPushButton*>(w)) {
        pieces.append({button, button->text(), buttonRoom(button), button->height()});
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
        // Builds the option as the group box draws itself, so the style returns the title
        // rectangle it really uses.
        QStyleOptionGroupBox option;
        option.initFrom(group);
        option.text = group->title();
        option.lineWidth = 1;
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        option.textAlignment = group->alignment();
        const QRect title
            = group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
        // The title starts where the style puts it and must end as far inside the frame.
        pieces.append({group, group->title(), group->width() - 2 * title.left(), title.height()});
    } else if (auto* box = qobject_cast<QDialogButtonBox*>(w)) {
        // A button outside the box's rect would mean the layout has not placed it, which the room
        // computed from its size relies on.
        for (QAbstractButton* button : box->buttons()) {
            QVERIFY(box->rect().contains(button->geometry()));
            pieces.append({button, button->text(), buttonRoom(button), button->height()});
        }
    } else {
        // A row naming any other kind of widget fails here rather than passing unmeasured.
        QFAIL("no text to measure");
    }

    // An edit row with no shown texts would produce nothing to measure.
    QVERIFY(!pieces.isEmpty());
    for (const Piece& piece : pieces) {
        const QFont font = piece.widget->font();
        const QFontMetrics fm(font);
        // Mnemonic markers are not drawn, so they must not count toward the width.
        const QString text = QString(piece.text).remove(QLatin1Char('&')); // mnemonics
        const int width = textWidth(fm, text);
        const QString what = QStringLiteral("\"%1\" in %2 (%3 %4 pt): %5 px wide, room %6 x %7")
                                 .arg(text, piece.widget->objectName(), QFontInfo(font).family())
                                 .arg(font.pointSize())
                                 .arg(width)
                                 .arg(piece.width)
                                 .arg(piece.height);
        QVERIFY2(width <= piece.width, qPrintable(what));
        // One line: a wrapping label would otherwise break it and cut off the second line.
        const int wrapped = fm.boundingRect(QRect(0, 0, piece.width, 1000), Qt::TextWordWrap, text).height();
        QVERIFY2(wrapped <= fm.height(), qPrintable(what + QStringLiteral(", wraps to %1 px").arg(wrapped)));
        QVERIFY2(inkFitsHeight(font, text, piece.height),
                 qPrintable(what + QStringLiteral(", ink cut at top or bottom")));
    }
}

// Builds the widest message each StatusText builder can produce, using the worst-case port name,
// value and reply.
void TestForm::statusMessagesFit_data()
{
    QTest::addColumn<QString>("message");

    // Outside text at its longest after the caps, in the widest character the font has.
    const QFontMetrics fm(QApplication::font());
    // Scans printable ASCII from 0x21 to 0x7E. Starting from 'W', a character replaces it only if
    // it is strictly wider, so ties keep the earlier one.
    QChar widest = QLatin1Char('W');
    for (char16_t c = 0x21; c < 0x7F; ++c) {
        if (fm.horizontalAdvance(QChar(c)) > fm.horizontalAdvance(widest))
            widest = QChar(c);
    }
    auto longest = [&](int cap) {
        // Either cap characters in full, or one more, which ends in "…" instead.
        const QString full(cap, widest);
        const QString over(cap + 1, widest);
        // On equal widths the full string wins. Either way, the row gets the wider of the two
        // texts that the cap allows.
        return fm.horizontalAdvance(full) >= fm.horizontalAdvance(StatusText::shortened(over, cap)) ? full : over;
    };
    const QString port = longest(StatusText::kMaxPortChars);
    const QString value = longest(StatusText::kMaxValueChars);
    const QString reply = longest(StatusText::kMaxReplyChars);
    // The fields' captions as the window names them.
    const QStringList fields
        = {QStringLiteral("LD Current"), QStringLiteral("Optical Power"), QStringLiteral("New Set Point")};

    // Adds one row for each reason the link can report.
    for (const QString& reason : Link::connectionLossReasons())
        QTest::addRow("connectionLost %s", qPrintable(reason)) << StatusText::connectionLost(port, reason);
    // mid(0, 2) takes the two settings captions, and mid(2) takes the set point alone.
    QTest::newRow("lineBreakRefused settings") << StatusText::lineBreakRefused(fields.mid(0, 2));
    QTest::newRow("lineBreakRefused set point") << StatusText::lineBreakRefused(fields.mid(2));
    QStringList problems;
    for (const QString& field : fields) {
        const QString refused = StatusText::notAccepted(field, value, reply);
        QTest::addRow("notAccepted %s", qPrintable(field)) << refused;
        problems.append(refused);
    }
    // A refusal with no reply text is a separate case and may be worded differently.
    QTest::newRow("notAccepted no reply") << StatusText::notAccepted(fields[1], value, QString());
    QTest::newRow("notStored") << StatusText::notStored(reply);
    problems.append(StatusText::notStored(reply));
    // A save's problems: each may come first, with the others counted.
    for (int i = 0; i < problems.size(); ++i) {
        QStringList ordered = problems;
        ordered.move(i, 0);
        QTest::addRow("firstOf %d", i) << StatusText::firstOf(ordered);
    }
    QTest::newRow("noReply") << StatusText::noReply(port);
    QTest::newRow("unplaced") << StatusText::unplaced(port);
}

void TestForm::statusMessagesFit()
{
    QFETCH(QString, message);

    QMainWindow window;
    Ui_MainWindow ui;
    ui.setupUi(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    ui.statusbar->showMessage(message);
    // The room below depends on the bar spanning the window's designed width of 604.
    QCOMPARE(ui.statusbar->width(), 604);

    // The bar draws its message from 6 px in, up to the size grip (or 12 px short of its end).
    auto* grip = ui.statusbar->findChild<QSizeGrip*>();
    // With no visible grip, the room is 604 - 12 - 6 = 586 px.
    const int right = grip && grip->isVisible() ? grip->x() : ui.statusbar->width() - 12;
    const int room = right - 6;
    const QFontMetrics fm(ui.statusbar->font());
    const int width = textWidth(fm, message);
    QVERIFY2(width <= room, qPrintable(QStringLiteral("%1 px, room %2: %3").arg(width).arg(room).arg(message)));
}

// Checks that every control sign a reply can carry is drawn from a face that has it, and that
// these signs look different from each other and from a missing character.
void TestForm::controlSignsDrawnApart()
{
    // Every sign a reply's control character is shown as: C0, then DEL.
    QString signs;
    // Covers the 32 C0 codes, 0x00 to 0x1F. DEL is added after them.
    for (ushort c = 0; c < 0x20; ++c)
        signs += Protocol::displayText(QString(QChar(c)));
    signs += Protocol::displayText(QStringLiteral("\x7f"));
    // 33 characters must come out as 33 UTF-16 units in all.
    QCOMPARE(signs.size(), 33);

    QMainWindow window;
    Ui_MainWindow ui;
    ui.setupUi(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Each drawn from a face that has it, whatever faces the system has: none is a box.
    for (const QFont& font : {ui.VORL_SN->font(), ui.laser_status->font()}) {
        QTextLayout layout(signs, font);
        layout.beginLayout();
        // A line created without a width is unbounded, so every sign lands on that one line and in
        // its glyph runs.
        layout.createLine();
        layout.endLayout();
        int glyphs = 0;
        for (const QGlyphRun& run : layout.glyphRuns()) {
            // Glyph index 0 is a font's missing-glyph box, so a zero index means the sign is not
            // in the face.
            QCOMPARE(run.rawFont().familyName(), QStringLiteral("VORL Control Pictures"));
            for (const quint32 glyph : run.glyphIndexes())
                QVERIFY(glyph != 0);
            glyphs += run.glyphIndexes().size();
        }
        // The glyph total must equal the sign count, so no sign is dropped or merged.
        QCOMPARE(glyphs, signs.size());
    }

    // As a value label draws them: ␀, ␛ and ␍ told apart, and none drawn as a character that
    // no face has (U+0378 is unassigned).
    const auto drawn = [&](const QString& text) {
        ui.VORL_SN->setText(text);
        return ui.VORL_SN->grab().toImage();
    };
    // The image of a character that no face has serves as the reference for a missing glyph.
    const QImage none = drawn(QStringLiteral("\u0378"));
    const QList<QImage> images
        = {drawn(QStringLiteral("\u2400")), drawn(QStringLiteral("\u241B")), drawn(QStringLiteral("\u240D"))};
    for (int i = 0; i < images.size(); ++i) {
        QVERIFY2(images.at(i) != none, qPrintable(QString::number(i)));
        // Each pair is compared once, so the three images give three comparisons.
        for (int j = i + 1; j < images.size(); ++j)
            QVERIFY2(images.at(i) != images.at(j), qPrintable(QStringLiteral("%1 and %2").arg(i).arg(j)));
    }
}

VORL_TEST_MAIN(TestForm)
#include "test_form.moc"
