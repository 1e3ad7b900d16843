#include "panel.h"

#include "fixed_port_catalogue.h"
#include "my_dialog.h"
#include "test_main.h"

#include <QDialogButtonBox>
#include <QPointer>

static QPointer<QWidget> g_lastDialog;

void listPorts(const QList<QPair<QString, QString>>& ports)
{
    QList<PortEntry> entries;
    for (const auto& port : ports)
        entries.append({port.first, QStringLiteral("USB Serial Port (%1)").arg(port.first), port.second});
    testContext().setPortCatalogue(std::make_unique<FixedPortCatalogue>(entries));
}

std::unique_ptr<MyWindow> startPanel(const QString& device)
{
    listPorts({{QStringLiteral("COM7"), device}});
    return std::make_unique<MyWindow>(testContext());
}

QTimer* pollTimer(QWidget* window)
{
    auto* timer = window->findChild<QTimer*>(QStringLiteral("my_timer"));
    if (!timer)
        qFatal("no poll timer");
    return timer;
}

QString labelText(QWidget* window, const char* name)
{
    return widget<QLabel>(window, name)->text();
}

void answerPortDialog(const std::optional<QString>& entry)
{
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, qApp, [poll, entry] {
        auto* dialog = qobject_cast<MyDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll->stop();
        poll->deleteLater();
        g_lastDialog = dialog;
        if (entry)
            QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("new_COM_port")), *entry);
        auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        QTest::mouseClick(buttons->button(entry ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel), Qt::LeftButton);
    });
    poll->start(10);
}

QWidget* lastAnsweredDialog()
{
    return g_lastDialog;
}

void emitTick(QWidget* window)
{
    QMetaObject::invokeMethod(pollTimer(window), "timeout");
}

int repliesSent(const PtyServer& server)
{
    int n = 0;
    for (const WireEvent& event : server.wireLog())
        n += event.fromPanel ? 0 : 1;
    return n;
}
