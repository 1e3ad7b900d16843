#pragma once

#include "my_window.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <memory>

/// Lists the ports given as (name, device) with "USB Serial Port (NAME)" descriptions.
void listPorts(const QList<QPair<QString, QString>>& ports);

/// Lists device as the one port "COM7" and starts the window on it.
std::unique_ptr<MyWindow> startPanel(const QString& device);

template <typename Widget = QLabel>
Widget* widget(QWidget* window, const char* name)
{
    auto* found = window->findChild<Widget*>(QLatin1String(name));
    if (!found)
        qFatal("no widget %s", name);
    return found;
}

QTimer* pollTimer(QWidget* window);
QString labelText(QWidget* window, const char* name);
