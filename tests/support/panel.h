#pragma once

#include "link/fixed_port_catalogue.h"
#include "panel/my_window.h"
#include "sim/pty_server.h"

#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <optional>

/// The ports given as (name, device), each described "USB Serial Port (NAME)".
QList<PortEntry> usbPorts(const QList<QPair<QString, QString>>& ports);

/// A window started on a port list of its own. The handle closes the window, which then
/// deletes itself, when it goes; the port list lives as long as the handle.
class PanelWindow
{
public:
    /// Runs the window's start-up; throws StartupError as the window does.
    explicit PanelWindow(QList<PortEntry> ports);
    PanelWindow(PanelWindow&& other) noexcept;
    ~PanelWindow();

    MyWindow* get() const { return window_.data(); }
    MyWindow* operator->() const { return window_.data(); }
    /// The list the window discovers and opens ports in; tests change it as a system would.
    FixedPortCatalogue& ports() { return *ports_; }
    /// Closes the window now.
    void reset();

private:
    std::unique_ptr<FixedPortCatalogue> ports_;
    QPointer<MyWindow> window_;
};

/// Lists device as the one port "COM7" and starts the window on it.
PanelWindow startPanel(const QString& device);

/// The child widget of that name; a test failure (and a stand-in widget) when there is none.
template <typename Widget = QLabel> Widget* widget(QWidget* window, const char* name)
{
    if (auto* found = window->findChild<Widget*>(QLatin1String(name)))
        return found;
    QTest::qFail(qPrintable(QStringLiteral("no widget %1").arg(QLatin1String(name))), __FILE__, __LINE__);
    return new Widget(window);
}

QTimer* pollTimer(QWidget* window);

/// Runs one poll tick now, through the timer's own timeout connection.
void emitTick(QWidget* window);

/// Replies the unit has sent so far.
int repliesSent(const PtyServer& server);

QString labelText(QWidget* window, const char* name);

/// Answers the next port dialog as an operator would: types the entry and presses OK, or
/// presses Cancel when there is no entry. Watches for the dialog for as long as the test holds
/// it, and gives up after 10 s.
class PortDialogAnswer
{
public:
    explicit PortDialogAnswer(std::optional<QString> entry);

    /// The dialog answered, null when none was seen.
    QWidget* dialog() const { return dialog_.data(); }

private:
    void answerIfShown();

    std::optional<QString> entry_;
    QDeadlineTimer deadline_{10000};
    QTimer poll_;
    QPointer<QWidget> dialog_;
};
