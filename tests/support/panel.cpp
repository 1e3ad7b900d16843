#include "panel.h"

#include "fixed_port_catalogue.h"
#include "test_main.h"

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
