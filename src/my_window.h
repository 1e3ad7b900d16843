#pragma once

#include "laser_indicator.h"
#include "serial_connection.h"

#include <QMainWindow>
#include <QString>

#include <chrono>
#include <memory>

class AppContext;
class MyDialog;
class QTimer;
class Ui_MainWindow;
struct Query;

/// The control window: connects to the unit, polls its readings and runs every operator
/// action. Every exchange blocks the GUI thread, by design: one command, then one reply.
class MyWindow : public QMainWindow
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kPollInterval{1000};

    /// Runs the whole start-up; throws StartupError when no port can be opened.
    explicit MyWindow(AppContext& context, QWidget* parent = nullptr);
    ~MyWindow() override;

    /// The connection in use; null before a port was opened.
    const SerialConnection* connection() const { return ser.get(); }

public slots:
    void findCOM();
    void dialogbox();
    void initializeValues();
    void updateTEC();
    void updateLaser();
    void laserON();
    void laserOFF();
    void setlaser();
    void setTEC();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void initUI();
    void pollTick();
    bool openPort(const QString& name, QString* error);
    QString exchange(const QString& command);
    void flushInput();
    void runQuery(const Query& query);
    void showIndicator(LaserIndicator state);
    /// Refuses values that hold CR or LF: either would end the command early and let the
    /// rest run as a command of its own. Returns true when something was refused.
    bool refuseLineBreaks(const QList<QPair<QString, QString>>& fields);
    void showWarning(const QString& title, const QString& text);
    void onConnectionLost(const QString& name, const QString& reason);

    /// What the status bar shows. A lost link outranks a refused value (a line break, or one
    /// the unit did not accept), which outranks silence: a lower-ranked message never
    /// replaces a higher-ranked one.
    enum class Status { None,
                        Silence,
                        Refusal,
                        NotAccepted,
                        Lost };
    void showStatus(Status kind, const QString& text);
    /// Clears the status bar if it shows a message of this kind.
    void clearStatus(Status kind);
    /// Names the port when a whole tick or read-out went unanswered on an open link.
    void reportSilence(int repliesBefore);
    /// A set command's reply that does not take the value: an error line, or no reply.
    static bool isRefusal(const QString& reply);

    AppContext& context_;
    std::unique_ptr<Ui_MainWindow> ui;
    std::unique_ptr<SerialConnection> ser;
    QString last_DAC;
    QString last_curr;
    QTimer* my_timer = nullptr;
    std::unique_ptr<MyDialog> myDialog;
    bool startingUp_ = true;
    Status status_ = Status::None;
    int replies_ = 0; ///< exchanges that got any reply, on any port
};
