// Every text the forms, the indicator and the window show goes through the translation
// lookup under "MainWindow" or "COM_dialog". With no translator the lookup returns its
// input whatever the context, so a translator that answers only under those two tells.
#include "protocol/laser_indicator.h"
#include "support/panel.h"
#include "support/test_main.h"
#include "support/transcript.h"
#include "ui_VORL_interface.h"
#include "ui_com_dialog.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QTranslator>

namespace {

/// Marks every text it translates with its context, and knows no other context.
class ContextMarker : public QTranslator
{
public:
    QString translate(const char* context, const char* sourceText, const char* /*disambiguation*/,
                      int /*n*/) const override
    {
        const QByteArray name(context);
        if (name != "MainWindow" && name != "COM_dialog")
            return QString();
        return QStringLiteral("[%1]%2").arg(QLatin1String(context), QString::fromUtf8(sourceText));
    }
    bool isEmpty() const override { return false; }
};

/// The texts of every label, button and group under root that show one, by object name.
QMap<QString, QString> shownTexts(QWidget* root)
{
    QMap<QString, QString> texts;
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (!label->text().isEmpty())
            texts.insert(label->objectName(), label->text());
    }
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        // The button box's buttons and the menu bar's extension button are Qt's own.
        if (!button->objectName().isEmpty() && !button->objectName().startsWith(QLatin1String("qt_")))
            texts.insert(button->objectName(), button->text());
    }
    for (QGroupBox* group : root->findChildren<QGroupBox*>())
        texts.insert(group->objectName(), group->title());
    texts.insert(QStringLiteral("window title"), root->windowTitle());
    return texts;
}

} // namespace

class TestTranslation : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(QCoreApplication::installTranslator(&marker_)); }
    void cleanup() { QCoreApplication::removeTranslator(&marker_); }
    void formTexts_data();
    void formTexts();
    void indicatorTexts();
    void textsSetByTheWindow();

private:
    ContextMarker marker_;
};

void TestTranslation::formTexts_data()
{
    QTest::addColumn<QString>("context");
    QTest::newRow("main window") << "MainWindow";
    QTest::newRow("port dialog") << "COM_dialog";
}

void TestTranslation::formTexts()
{
    QFETCH(QString, context);
    QMap<QString, QString> texts;
    if (context == QLatin1String("MainWindow")) {
        QMainWindow window;
        Ui_MainWindow ui;
        ui.setupUi(&window);
        texts = shownTexts(&window);
        QCOMPARE(texts.value(QStringLiteral("change_COM")), QStringLiteral("[MainWindow]Change COM Port"));
        // 33 captions and values, the indicator, 5 buttons, 4 group titles and the title.
        QCOMPARE(texts.size(), 44);
    } else {
        QDialog dialog;
        Ui_COM_dialog ui;
        ui.setupUi(&dialog);
        texts = shownTexts(&dialog);
        QCOMPARE(texts.value(QStringLiteral("label")), QStringLiteral("[COM_dialog]COM Port:"));
        QCOMPARE(texts.size(), 2); // the caption and the title
    }
    const QString mark = QStringLiteral("[%1]").arg(context);
    for (auto it = texts.cbegin(); it != texts.cend(); ++it)
        QVERIFY2(it.value().startsWith(mark), qPrintable(it.key() + QStringLiteral(": ") + it.value()));
}

void TestTranslation::indicatorTexts()
{
    for (LaserIndicator state :
         {LaserIndicator::Status, LaserIndicator::On, LaserIndicator::Off, LaserIndicator::Error}) {
        const QString text = Protocol::indicatorText(state);
        QVERIFY2(text.startsWith(QLatin1String("[MainWindow]<html>")), qPrintable(text));
    }
}

void TestTranslation::textsSetByTheWindow()
{
    Transcript unit(healthyStartup());
    auto window = startPanel(unit.devicePath());
    QCOMPARE(labelText(window.get(), "VORL_SN"), QStringLiteral("[MainWindow] unknown"));
    QCOMPARE(labelText(window.get(), "VORL_model"), QStringLiteral("[MainWindow]VORL 2.4"));
    QCOMPARE(labelText(window.get(), "laser_status"), Protocol::indicatorText(LaserIndicator::Off));
    QVERIFY(labelText(window.get(), "laser_status").startsWith(QLatin1String("[MainWindow]")));
}

VORL_TEST_MAIN(TestTranslation)
#include "test_translation.moc"
