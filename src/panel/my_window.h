#pragma once

#include "protocol/laser_indicator.h"

#include <QMainWindow>
#include <QRect>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class AttachedUnit;
class InputHold;
class QLabel;
class MyDialog;
class SerialConnection;
class UnitChannel;
class PortCatalogue;
class StartupSplash;
class StatusBoard;
class QTimer;
class Ui_MainWindow;
struct Query;

/// The control window: connects to the unit, polls its readings and runs every operator
/// action. One command, then one reply, on the GUI thread: an exchange waits up to the 2 s
/// read timeout, and the handlers and the poll tick below all wait for theirs.
///
/// While it waits the window keeps answering the system (paint, resize, the window manager's
/// pings; on Windows its message queue) at least every 50 ms, but the operator's input is held
/// back (InputHold) and runs after the operation, in order: no handler, tick or second
/// exchange ever starts inside an exchange. An action that starts by another path (a timer,
/// an accessibility tool) is queued with that input, and a poll tick that falls due meanwhile
/// runs after the operation, as an overdue timer did. An operation reads the fields once, as
/// it starts. A close during an exchange ends it at once, as a termination signal does:
/// nothing more is sent, the port is closed.
///
/// The window deletes itself when closed (Qt::WA_DeleteOnClose): whoever starts it keeps
/// at most a QPointer to it.
class MyWindow : public QMainWindow
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kPollInterval{1000};
    /// Turns a bundled resource's file name into a path; empty when it is not bundled.
    using ResourceLookup = std::function<QString(const QString& fileName)>;

    /// Runs the whole start-up and shows the window; throws StartupError when no port can
    /// be opened, StartupCancelled when the operator cancels the port dialog. When reading the
    /// unit out takes a while (StartupSplash::kShowAfter), a splash says so until the window
    /// shows.
    /// ports must outlive the window.
    MyWindow(const PortCatalogue& ports, ResourceLookup resources, QWidget* parent = nullptr);
    ~MyWindow() override;

    /// The connection in use; null before a port was opened.
    const SerialConnection* connection() const { return ser.get(); }
    /// The recorder the window is attached to; null when it holds the port itself.
    const AttachedUnit* attachedUnit() const { return attached_.get(); }
    /// An operation (a handler, a tick or the read-out) is under way.
    bool isBusy() const { return busy_ > 0; }

public slots:
    /// Start-up discovery; throws StartupError (it only runs during start-up).
    void findCOM();
    /// The port dialog; during start-up a failed open throws StartupError, afterwards a
    /// warning box tells the operator and the old port stays in use.
    void dialogbox();
    void initializeValues();
    void updateTEC();
    void updateLaser();
    void laserON();
    void laserOFF();
    /// Laser off, changed values sent, ":PLSV", laser on: a save always ends with the laser
    /// switched on, even when it was off before. "PLDC?" reads the optical power back while
    /// ":PLDC" sets the LD current; that is the unit's naming, not a slip.
    void setlaser();
    void setTEC();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    /// Marks an operation for its scope: the operator's input is held from the first until the
    /// last one ends.
    class Busy
    {
    public:
        explicit Busy(MyWindow* window);
        ~Busy();
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        MyWindow* window_;
    };

    void initUI();
    /// Called by the exchange while it waits: the window answers the system; false when the
    /// exchange is to end (the window closes, or start-up was dismissed).
    bool keepAnswering();
    /// An action asked for while an operation runs is queued with the held input and runs
    /// after it: a press by a timer or an accessibility tool (animateClick, AT-SPI's doAction,
    /// UI Automation's Invoke) reaches the slot with no input event to hold. True when queued.
    bool deferredWhileBusy(void (MyWindow::*action)());
    /// The operation ended: held input and a tick that fell due run now, from the loop.
    void endOperation();
    /// The program is to end: a close, or the splash dismissed during start-up.
    bool ending() const;
    /// Restarts the poll timer, unless the window is closing.
    void restartPollTimer();
    void pollTick();
    bool openPort(const QString& name, QString* error);
    /// Before start-up reads the unit on name: a splash that shows if the read-out is slow.
    void showSplashIfSlow(const QString& name);
    /// The port in use beside "Device found at "; a long device path is shortened in the
    /// middle, whole in the tool tip. A recorder's port says so: "COM7 (recorded)", and the
    /// tool tip who records it: "COM7 (recorded by vorl, process 4242)".
    void showPortName(const QString& name);
    QString exchange(const QString& command);
    void flushInput();
    void runQuery(const Query& query);
    /// The label a query fills, found by its object name once and then kept.
    QLabel* labelFor(const Query& query);
    void showIndicator(LaserIndicator state);
    /// One switching command; the indicator shows done when the unit acknowledges it.
    void switchLaser(const char* command, LaserIndicator done);
    /// Refuses values that hold CR or LF: either would end the command early and let the
    /// rest run as a command of its own. Returns true when something was refused.
    bool refuseLineBreaks(const QList<QPair<QString, QString>>& fields);
    void showWarning(const QString& title, const QString& text);
    void onConnectionLost(const QString& name, const QString& reason);

    /// Names the port when a whole tick or read-out went unanswered on an open link.
    void reportSilence(int repliesBefore, int unplacedBefore);
    /// A set command's reply that does not take the value: an error line, or no reply.
    static bool unconfirmed(const QString& reply);

    const PortCatalogue& ports_;
    ResourceLookup resources_;
    std::unique_ptr<Ui_MainWindow> ui;
    std::unique_ptr<SerialConnection> ser;
    /// The unit through the recorder that holds its port, instead of ser.
    std::unique_ptr<AttachedUnit> attached_;
    /// ser, or attached_: the one in use.
    UnitChannel* channel() const;
    QRect portGeometry_; ///< the port label's place in the form, for a port that is not shared
    QString last_DAC;
    QString last_curr;
    QTimer* my_timer = nullptr;
    std::unique_ptr<MyDialog> myDialog;
    std::unique_ptr<StartupSplash> splash_; ///< while start-up reads the unit out
    bool startingUp_ = true;
    std::unique_ptr<StatusBoard> status_; ///< posts to the status bar; the ranking is its own
    int replies_ = 0;                     ///< exchanges that got any reply, on any port
    int unplaced_ = 0;                    ///< exchanges whose lines the link could not place, on any port
    std::vector<std::pair<const char*, QLabel*>> labels_; ///< by the queries' field names
    std::unique_ptr<InputHold> hold_;                     ///< the operator's input while busy
    int busy_ = 0;                                        ///< operations under way, nested
    bool tickDue_ = false;                                ///< the poll timer fired while busy
    bool closing_ = false;                                ///< the window was closed
};
