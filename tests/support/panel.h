#pragma once

#include "my_window.h"
#include "pty_server.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <memory>
#include <optional>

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

/// Runs one poll tick now, through the timer's own timeout connection.
void emitTick(QWidget* window);

/// Replies the unit has sent so far.
int repliesSent(const PtyServer& server);

/// Answers the next port dialog as an operator would: types entry and presses OK, or presses
/// Cancel when there is no entry. Returns at once; the answer comes once the dialog runs.
void answerPortDialog(const std::optional<QString>& entry);

/// The dialog answered last, null when none was seen.
QWidget* lastAnsweredDialog();
QString labelText(QWidget* window, const char* name);
