/*
 * Test helpers that start the panel window on a fixed port list, find its children by object name,
 * fire its poll timer and answer its port dialog. PanelWindow owns the port catalogue and holds
 * the window through a QPointer, so it notices when the window deletes itself; reset() closes the
 * window and flushes deferred deletions before the catalogue can be freed. PortDialogAnswer polls
 * every 10 ms for a modal MyDialog and presses OK or Cancel on it.
 */
#include "support/panel.h"

#include "panel/my_dialog.h"
#include "support/test_main.h"

#include <QDialogButtonBox>

QList<PortEntry> usbPorts(const QList<QPair<QString, QString>>& ports)
{
    QList<PortEntry> entries;
    for (const auto& port : ports)
        entries.append({port.first, QStringLiteral("USB Serial Port (%1)").arg(port.first), port.second});
    return entries;
}

// The resource loader asks the test process's AppContext, so VORL_TEST_MAIN must have set that
// context up before any window is made.
PanelWindow::PanelWindow(QList<PortEntry> ports) : ports_(std::make_unique<FixedPortCatalogue>(std::move(ports)))
{
    window_ = new MyWindow(*ports_, [](const QString& name) { return testContext().getResource(name); });
}

PanelWindow::PanelWindow(PanelWindow&& other) noexcept : ports_(std::move(other.ports_)), window_(other.window_)
{
    // Clearing the moved-from pointer keeps that handle's destructor from closing the window the
    // new handle now holds.
    other.window_.clear();
}

PanelWindow::~PanelWindow()
{
    reset();
}

void PanelWindow::reset()
{
    // A window that has already gone leaves the QPointer null, and close() is skipped.
    if (window_)
        window_->close();
    // The window deletes itself once deferred deletions run; run them now, before the port
    // list it holds goes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

PanelWindow startPanel(const QString& device)
{
    // COM7 is the only name the window can find; device is the path opened behind it.
    return PanelWindow(usbPorts({{QStringLiteral("COM7"), device}}));
}

QTimer* pollTimer(QWidget* window)
{
    // The timer is found by the object name "my_timer". On a miss the test fails and a new timer
    // parented to the window is returned, so callers still get a non-null pointer.
    if (auto* timer = window->findChild<QTimer*>(QStringLiteral("my_timer")))
        return timer;
    QTest::qFail("no poll timer", __FILE__, __LINE__);
    return new QTimer(window);
}

QString labelText(QWidget* window, const char* name)
{
    return widget<QLabel>(window, name)->text();
}

PortDialogAnswer::PortDialogAnswer(std::optional<QString> entry) : entry_(std::move(entry))
{
    // The lambda captures this; the QTimer member makes the class neither copyable nor movable, so
    // that pointer stays valid while the timer runs.
    QObject::connect(&poll_, &QTimer::timeout, &poll_, [this] { answerIfShown(); });
    // Polling, rather than waiting, lets the test go on to call the code that opens the modal
    // dialog; the dialog's own event loop runs this timer.
    poll_.start(10);
}

void PortDialogAnswer::answerIfShown()
{
    // Past the 10 s deadline the watch stops for good and dialog() stays null.
    if (deadline_.hasExpired()) {
        poll_.stop();
        return;
    }
    // Any other modal widget, or none at all, is ignored and polling goes on.
    auto* dialog = qobject_cast<MyDialog*>(QApplication::activeModalWidget());
    if (!dialog)
        return;
    poll_.stop();
    dialog_ = dialog;
    // With an entry, it is typed into the field named "new_COM_port" before OK is pressed; without
    // one, nothing is typed and Cancel is pressed.
    if (entry_)
        QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("new_COM_port")), *entry_);
    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QTest::mouseClick(buttons->button(entry_ ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel), Qt::LeftButton);
}

void emitTick(QWidget* window)
{
    // The signal is invoked by name from the timer's own thread, so every slot connected to it
    // runs before this returns.
    QMetaObject::invokeMethod(pollTimer(window), "timeout");
}

int repliesSent(const PtyServer& server)
{
    // Every wire event not marked fromPanel counts as one reply.
    int n = 0;
    for (const WireEvent& event : server.wireLog())
        n += event.fromPanel ? 0 : 1;
    return n;
}
