// The window, the port dialog and a message box at the screen's scale, on a real X server
// whose density scaling/run_scaling.sh sets as a desktop does. VORL_EXPECT_SCALE is the
// scale that density stands for: 1, 1.25 or 1.5.
#include "panel/my_dialog.h"
#include "sim/simulated_unit.h"
#include "support/panel.h"
#include "support/recording.h"
#include "support/test_main.h"

#include <QGroupBox>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QWindow>

#include <cmath>

namespace {

qreal expectedScale()
{
    return qEnvironmentVariable("VORL_EXPECT_SCALE", QStringLiteral("0")).toDouble();
}

/// The window's size in the X server's own pixels, as a desktop's tools see it.
QSize nativeSize(const QWidget* window)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::number(window->winId())});
    if (!xdotool.waitForFinished(10000) || xdotool.exitCode() != 0)
        return {};
    QSize size;
    for (const QByteArray& line : xdotool.readAllStandardOutput().split('\n')) {
        if (line.startsWith("WIDTH="))
            size.setWidth(line.mid(6).toInt());
        else if (line.startsWith("HEIGHT="))
            size.setHeight(line.mid(7).toInt());
    }
    return size;
}

/// Logical size times the scale, give or take the pixel Qt rounds to.
bool scaledFrom(const QSize& native, const QSize& logical, qreal scale)
{
    return std::abs(native.width() - logical.width() * scale) <= 1
           && std::abs(native.height() - logical.height() * scale) <= 1;
}

/// The bounding box of the indicator's red text in the window as the X server holds it.
QRect redInk(const QWidget* window)
{
    const QImage image = window->screen()->grabWindow(window->winId()).toImage();
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 90 && c.blue() < 90)
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

/// Where a one-line label's text is drawn, in its parent: left-aligned, cut at its edge.
QRect drawnText(const QLabel* label)
{
    const QRect contents = label->contentsRect().translated(label->pos());
    return {contents.topLeft(), QSize(std::min(label->fontMetrics().horizontalAdvance(label->text()), contents.width()),
                                      contents.height())};
}

} // namespace

class TestScaling : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void windowGrowsWithTheScreen();
    void dialogsGrowWithTheScreen();
    void sharedPortReadsWhole();
};

void TestScaling::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QVERIFY2(expectedScale() > 0, "VORL_EXPECT_SCALE is not set");
}

void TestScaling::windowGrowsWithTheScreen()
{
    const qreal scale = expectedScale();
    SimulatedUnit unit;
    QVERIFY(unit.start());
    auto window = startPanel(QString::fromStdString(unit.devicePath()));
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    pollTimer(window.get())->stop();

    // The form keeps its geometry; the screen shows all of it larger, in one proportion.
    QCOMPARE(window->size(), QSize(604, 279));
    QCOMPARE(window->devicePixelRatioF(), scale);
    const QSize native = nativeSize(window.get());
    QVERIFY2(scaledFrom(native, window->size(), scale),
             qPrintable(QStringLiteral("%1 x %2 on the screen").arg(native.width()).arg(native.height())));
    if (qFuzzyCompare(scale, 1.5)) {
        QCOMPARE(native.width(), 906);
        QVERIFY(native.height() == 418 || native.height() == 419);
    }

    // The text grows with its widget: the indicator's red words, as the server shows them,
    // are as wide as the font makes them at this scale and sit in the label's scaled place.
    auto* indicator = widget<QLabel>(window.get(), "laser_status");
    const QRect label(indicator->mapTo(window.get(), QPoint(0, 0)), indicator->size());
    const QRectF scaledLabel(label.x() * scale, label.y() * scale, label.width() * scale, label.height() * scale);
    const QString text = QTextDocumentFragment::fromHtml(indicator->text()).toPlainText();
    const qreal inkWidth = QFontMetricsF(indicator->font()).tightBoundingRect(text).width() * scale;
    QRect ink;
    QTRY_VERIFY((ink = redInk(window.get())).isValid());
    QVERIFY2(scaledLabel.contains(QRectF(ink)) && std::abs(ink.width() - inkWidth) <= 2 * scale + 1,
             qPrintable(QStringLiteral("\"%1\" %2 px wide at %3,%4, expected %5 px in %6,%7 %8 x %9")
                            .arg(text)
                            .arg(ink.width())
                            .arg(ink.x())
                            .arg(ink.y())
                            .arg(inkWidth)
                            .arg(scaledLabel.x())
                            .arg(scaledLabel.y())
                            .arg(scaledLabel.width())
                            .arg(scaledLabel.height())));
    window->close();
}

void TestScaling::dialogsGrowWithTheScreen()
{
    const qreal scale = expectedScale();
    MyDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.size(), QSize(268, 97));
    QSize native = nativeSize(&dialog);
    QVERIFY2(scaledFrom(native, dialog.size(), scale),
             qPrintable(QStringLiteral("port dialog %1 x %2 on the screen").arg(native.width()).arg(native.height())));

    QMessageBox box(QMessageBox::Warning, QStringLiteral("Change COM Port"),
                    QStringLiteral("Cannot open COM9: No such file or directory"), QMessageBox::Ok);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    native = nativeSize(&box);
    QVERIFY2(scaledFrom(native, box.size(), scale), qPrintable(QStringLiteral("message box %1 x %2 for %3 x %4")
                                                                   .arg(native.width())
                                                                   .arg(native.height())
                                                                   .arg(box.width())
                                                                   .arg(box.height())));
}

void TestScaling::sharedPortReadsWhole()
{
    // The port a recorder holds: the label says so whole, inside its group, clear of the
    // captions and values beside it, at this scale's font.
    SimulatedUnit unit;
    QVERIFY(unit.start());
    const QString device = QString::fromStdString(unit.devicePath());
    QTemporaryDir work;
    Recording recording(device, work.filePath(QStringLiteral("run.csv")));
    QVERIFY(recording.start());
    auto window = startPanel(device);
    QVERIFY(window->attachedUnit());
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    pollTimer(window.get())->stop();

    auto* port = widget<QLabel>(window.get(), "COM_port");
    QCOMPARE(port->text(), QStringLiteral("COM7 (recorded)"));
    QCOMPARE(port->toolTip(), QStringLiteral("COM7 (recorded by vorl, process %1)").arg(recording.pid()));
    const int advance = port->fontMetrics().horizontalAdvance(port->text());
    QVERIFY2(advance <= port->contentsRect().width(), qPrintable(QStringLiteral("\"%1\" is %2 px wide in %3 px")
                                                                     .arg(port->text())
                                                                     .arg(advance)
                                                                     .arg(port->contentsRect().width())));
    auto* group = widget<QGroupBox>(window.get(), "infoGroup");
    QCOMPARE(port->parentWidget(), group);
    // Within the group's frame; the row sits beside the title's band, which the group's
    // contents rectangle leaves out at the top.
    const QRect inside = group->contentsRect();
    QVERIFY2(port->x() >= inside.left() && port->geometry().right() <= inside.right(),
             qPrintable(QStringLiteral("at %1 to %2, the group's inside %3 to %4")
                            .arg(port->x())
                            .arg(port->geometry().right())
                            .arg(inside.left())
                            .arg(inside.right())));
    const QRect text = drawnText(port);
    for (const QLabel* other : group->findChildren<QLabel*>()) {
        if (other != port)
            QVERIFY2(!drawnText(other).intersects(text),
                     qPrintable(QStringLiteral("\"%1\" runs into %2").arg(port->text(), other->objectName())));
    }
    window->close();
}

VORL_TEST_MAIN(TestScaling)
#include "test_scaling.moc"
