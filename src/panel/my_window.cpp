#include "panel/my_window.h"

#include "link/attached_unit.h"
#include "link/port_catalogue.h"
#include "link/serial_connection.h"
#include "panel/input_hold.h"
#include "panel/my_dialog.h"
#include "panel/startup_error.h"
#include "panel/startup_splash.h"
#include "panel/status_board.h"
#include "panel/status_text.h"
#include "protocol/command_set.h"
#include "protocol/reply_cleaning.h"
#include "ui_VORL_interface.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

constexpr char kLogoFile[] = "ostrevan transparent.png";

QString mainWindowText(const char* text)
{
    return QCoreApplication::translate("MainWindow", text);
}

/// The error box's help when no port is the unit's: what start-up looked for, what it saw and
/// what the operator can check.
QString noUnitHelp(const QList<PortEntry>& seen)
{
    QString text = mainWindowText(
        "The unit's USB serial adapter is looked for as a serial port described "
        "\"USB Serial Port\".");
    text += QLatin1String("\n\n");
    if (seen.isEmpty()) {
        text += mainWindowText("No serial port was seen.");
    } else {
        text += mainWindowText("Serial ports seen:");
        for (const PortEntry& port : seen)
            text += QStringLiteral("\n    %1: %2")
                        .arg(port.name, port.description.isEmpty() ? QStringLiteral("-") : port.description);
    }
    text += QLatin1String("\n\n");
#ifdef Q_OS_WIN
    text += mainWindowText(
        "Check that the USB cable is plugged in and the unit is switched on, then that the adapter's "
        "driver is installed: Device Manager lists the unit under Ports (COM & LPT) as "
        "\"USB Serial Port (COMn)\"; a device with a warning sign there needs the FTDI driver.");
#else
    text += mainWindowText(
        "Check that the USB cable is plugged in and the unit is switched on, then that this user may "
        "open the port: the adapter appears as /dev/ttyUSBn, owned by the group dialout; add the "
        "user to it (sudo adduser $USER dialout) and log in again.");
#endif
    return text;
}

} // namespace

MyWindow::MyWindow(const PortCatalogue& ports, ResourceLookup resources, QWidget* parent)
    : QMainWindow(parent),
      ports_(ports),
      resources_(std::move(resources))
{
    initUI();
}

// Out of line: the splash's and the board's types are complete only here.
MyWindow::~MyWindow() = default;

void MyWindow::initUI()
{
    // Closing schedules the deletion; the window has no other owner.
    setAttribute(Qt::WA_DeleteOnClose);
    hold_ = std::make_unique<InputHold>();
    ui = std::make_unique<Ui_MainWindow>();
    ui->setupUi(this);
    portGeometry_ = ui->COM_port->geometry();
    status_ = std::make_unique<StatusBoard>(statusBar());

    // last_DAC and last_curr start empty: nothing counts as saved yet.
    findCOM();

    const QString logo = resources_ ? resources_(QLatin1String(kLogoFile)) : QString();
    if (!logo.isEmpty())
        ui->logo->setPixmap(QPixmap(logo));

    // Only a cancelled port dialog leaves start-up without a port here.
    if (!channel())
        throw StartupCancelled("No port chosen: the port dialog was cancelled");
    // Nothing more is sent; the port closes with the window's members.
    if (ending())
        throw StartupCancelled(QStringLiteral("Start-up cancelled: the splash was closed while reading the unit on %1")
                                   .arg(channel()->name())
                                   .toStdString());
    exchange(QLatin1String(Command::kStartup));

    my_timer = new QTimer(this);
    my_timer->setObjectName(QStringLiteral("my_timer"));
    connect(my_timer, &QTimer::timeout, this, &MyWindow::pollTick);
    my_timer->start(kPollInterval);

    connect(ui->change_COM, &QPushButton::clicked, this, &MyWindow::dialogbox);
    connect(ui->temp_save, &QPushButton::clicked, this, &MyWindow::setTEC);
    connect(ui->laser_save, &QPushButton::clicked, this, &MyWindow::setlaser);
    connect(ui->laser_on, &QPushButton::clicked, this, &MyWindow::laserON);
    connect(ui->laser_off, &QPushButton::clicked, this, &MyWindow::laserOFF);

    startingUp_ = false;
    splash_.reset();
    show();
}

void MyWindow::findCOM()
{
    const QStringList candidates = Link::candidatePorts(ports_);
    if (candidates.isEmpty())
        throw StartupError("No VORL found", noUnitHelp(ports_.ports()).toStdString());
    if (candidates.size() > 1) {
        // Straight to standard error: a Windows GUI program sends qWarning to the debugger.
        std::fputs("Multiple devices found - enter COM port\n", stderr);
        std::fflush(stderr);
        dialogbox();
        return;
    }
    const QString name = candidates.first();
    ui->COM_port->setText(name);
    QString error;
    if (!openPort(name, &error))
        throw StartupError(error.toStdString());
    if (attached_)
        showPortName(name);
    showSplashIfSlow(name);
    initializeValues();
}

void MyWindow::dialogbox()
{
    if (deferredWhileBusy(&MyWindow::dialogbox))
        return;
    // A click queued while the dialog runs must not replace the dialog under its own loop.
    if (myDialog && myDialog->isVisible())
        return;
    myDialog = std::make_unique<MyDialog>();
    // The window may be closed, and deleted, while the dialog's own loop runs.
    const QPointer<MyWindow> self(this);
    const int result = myDialog->exec();
    if (!self || result != QDialog::Accepted)
        return;

    const QString name = Link::portNameForEntry(ports_, myDialog->portEntry());
    QString error;
    if (!openPort(name, &error)) {
        if (startingUp_)
            throw StartupError(error.toStdString());
        showWarning(QStringLiteral("Change COM Port"), error);
        // Reopening the port in use released it first; then no port is in use.
        if (!channel())
            ui->COM_port->clear();
        return;
    }
    // Only now: the label names the port actually in use.
    showPortName(name);
    status_->reset();
    // The values saved belong to the unit on the old port; this one gets them sent anew.
    last_DAC.clear();
    last_curr.clear();
    if (startingUp_)
        showSplashIfSlow(name);
    initializeValues();
}

bool MyWindow::openPort(const QString& name, QString* error)
{
    const QString device = ports_.deviceFor(name);
    // Reopening the port in use, by its name or another one for its device, needs it free
    // first: the system would call it busy, held by this very program.
    if (ser && (ser->name() == name || Link::realDevicePath(ser->device()) == Link::realDevicePath(device)))
        ser.reset();
    // A port a recorder holds is reached through it, never opened beside it.
    std::unique_ptr<AttachedUnit> attached;
    switch (
        AttachedUnit::attach(name, device.isEmpty() ? name : device, QStringLiteral("vorl-panel"), &attached, error)) {
    case AttachedUnit::Attach::Refused:
        return false;
    case AttachedUnit::Attach::Attached:
        attached->setBetweenWaits([this] { return keepAnswering(); });
        connect(attached.get(), &UnitChannel::connectionLost, this, &MyWindow::onConnectionLost);
        ser.reset();
        attached_ = std::move(attached);
        return true;
    case AttachedUnit::Attach::NotServed:
        break;
    }
    auto connection = std::make_unique<SerialConnection>(name, device);
    if (!connection->open(error))
        return false;
    connection->setBetweenWaits([this] { return keepAnswering(); });
    connect(connection.get(), &SerialConnection::connectionLost, this, &MyWindow::onConnectionLost);
    ser = std::move(connection);
    attached_.reset();
    return true;
}

UnitChannel* MyWindow::channel() const
{
    if (attached_)
        return attached_.get();
    return ser.get();
}

void MyWindow::showSplashIfSlow(const QString& name)
{
    // Shown by exchange() once the read-out has run for a while; start-up drops it.
    splash_ = std::make_unique<StartupSplash>(resources_ ? resources_(QLatin1String(kLogoFile)) : QString(), name);
}

void MyWindow::showPortName(const QString& name)
{
    QLabel* const port = ui->COM_port;
    const QFontMetrics metrics(port->font());
    if (!attached_) {
        // The form's place again: the port in use may have been a recorder's before.
        port->setGeometry(portGeometry_);
        port->setText(metrics.elidedText(name, Qt::ElideMiddle, port->contentsRect().width()));
        port->setToolTip(name);
        return;
    }
    // The form's 67 px hold the name only. Shared, the label takes the row from the caption's
    // end to the group's edge, so "(recorded)" reads whole; only a long name is shortened.
    const QString shown = mainWindowText("%1 (recorded)");
    const int left = ui->label->x() + ui->label->contentsRect().left()
                     + ui->label->fontMetrics().horizontalAdvance(ui->label->text());
    port->setGeometry(left, portGeometry_.y(), ui->infoGroup->contentsRect().right() + 1 - left,
                      portGeometry_.height());
    const int room = port->contentsRect().width() - metrics.horizontalAdvance(shown.arg(QString()));
    port->setText(shown.arg(metrics.elidedText(name, Qt::ElideMiddle, room)));
    port->setToolTip(mainWindowText("%1 (recorded by %2, process %3)")
                         .arg(name, attached_->recorderProgram(), QString::number(attached_->recorderPid())));
}

MyWindow::Busy::Busy(MyWindow* window) : window_(window)
{
    if (window_->busy_++ == 0) {
        window_->hold_->hold();
        // An operation starts from the event loop: the window has just answered.
        if (window_->ser)
            window_->ser->eventsServed();
        if (window_->attached_)
            window_->attached_->eventsServed();
    }
}

MyWindow::Busy::~Busy()
{
    if (--window_->busy_ == 0)
        window_->endOperation();
}

bool MyWindow::deferredWhileBusy(void (MyWindow::*action)())
{
    if (busy_ == 0)
        return false;
    hold_->defer(this, [this, action] { (this->*action)(); });
    return true;
}

void MyWindow::endOperation()
{
    // A closing window runs no more clicks; its deletion, held meanwhile, goes ahead.
    hold_->release(closing_);
    if (tickDue_ && !closing_ && my_timer && my_timer->isActive())
        QMetaObject::invokeMethod(this, &MyWindow::pollTick, Qt::QueuedConnection);
    tickDue_ = false;
}

bool MyWindow::ending() const
{
    return closing_ || (splash_ && splash_->dismissed());
}

bool MyWindow::keepAnswering()
{
    if (splash_) {
        splash_->showWhenDue();
        // The splash takes its own keys: Esc ends start-up.
        hold_->exempt(splash_->widget());
    }
    if (!ending())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    return !ending();
}

void MyWindow::restartPollTimer()
{
    if (my_timer && !closing_)
        my_timer->start(kPollInterval);
}

QString MyWindow::exchange(const QString& command)
{
    const Busy busy(this);
    // Between exchanges: a start-up still reading the unit puts its splash up once due.
    if (splash_)
        splash_->showWhenDue();
    if (ending())
        return QString();
    UnitChannel* const unit = channel();
    const Link::ExchangeResult result
        = unit ? unit->exchange(command) : Link::ExchangeResult{Link::ExchangeOutcome::Lost, {}, false};
    // A line the link could not place is shown nowhere, and said so where silence is.
    if (result.outcome == Link::ExchangeOutcome::Unplaced) {
        ++unplaced_;
        status_->post(StatusBoard::Kind::Unplaced, StatusText::unplaced(unit->name()));
        return QString();
    }
    // A timed-out read shows what part of its line came, as it always has.
    if (!result.reply.isEmpty()) {
        ++replies_;
        status_->clear(StatusBoard::Kind::Silence);
    }
    return result.reply;
}

void MyWindow::flushInput()
{
    if (channel())
        channel()->flushInput();
}

void MyWindow::runQuery(const Query& query)
{
    labelFor(query)->setText(
        Protocol::displayText(Protocol::clean(exchange(QLatin1String(query.command)), query.cleaning)));
}

QLabel* MyWindow::labelFor(const Query& query)
{
    // Every tick sets five labels; walking the form's tree for each showed in the tick's cost.
    for (const auto& [field, label] : labels_) {
        if (std::strcmp(field, query.field) == 0)
            return label;
    }
    // The form names its widgets after its members, so the table's field is the label's name.
    QLabel* label = findChild<QLabel*>(QLatin1String(query.field));
    labels_.emplace_back(query.field, label);
    return label;
}

void MyWindow::showIndicator(LaserIndicator state)
{
    ui->laser_status->setText(Protocol::indicatorText(state));
}

void MyWindow::initializeValues()
{
    const Busy busy(this);
    const int repliesBefore = replies_;
    const int unplacedBefore = unplaced_;
    ui->VORL_SN->setText(mainWindowText(" unknown"));
    ui->VORL_model->setText(mainWindowText("VORL 2.4"));
    for (const Query& query : kReadoutQueries)
        runQuery(query);
    showIndicator(
        Protocol::indicatorForStateWord(Protocol::cleanTerminator(exchange(QLatin1String(Command::kLaserState)))));
    reportSilence(repliesBefore, unplacedBefore);
}

void MyWindow::pollTick()
{
    // Fired while an operation waits for the unit: the tick runs after it, never inside.
    if (busy_ > 0) {
        tickDue_ = true;
        return;
    }
    if (closing_)
        return;
    const Busy busy(this);
    QElapsedTimer took;
    took.start();
    const int repliesBefore = replies_;
    const int unplacedBefore = unplaced_;
    flushInput();
    updateTEC();
    updateLaser();
    reportSilence(repliesBefore, unplacedBefore);
    // An overrun leaves the timer due at once, and its next tick would run ahead of the
    // clicks queued meanwhile; a full interval from here lets them go first.
    if (took.elapsed() >= kPollInterval.count() && my_timer && my_timer->isActive()) {
        tickDue_ = false;
        restartPollTimer();
    }
}

void MyWindow::reportSilence(int repliesBefore, int unplacedBefore)
{
    // Every reply placed this time: an earlier note of one that was not no longer holds.
    if (unplaced_ == unplacedBefore)
        status_->clear(StatusBoard::Kind::Unplaced);
    // A lost link has its own message; silence on an open one means the unit is off or hung.
    if (replies_ == repliesBefore && channel() && channel()->isOpen())
        status_->post(StatusBoard::Kind::Silence, StatusText::noReply(channel()->name()));
}

void MyWindow::updateTEC()
{
    for (const Query& query : kTecQueries)
        runQuery(query);
}

void MyWindow::updateLaser()
{
    for (const Query& query : kLaserQueries)
        runQuery(query);
}

void MyWindow::laserON()
{
    if (!deferredWhileBusy(&MyWindow::laserON))
        switchLaser(Command::kLaserOn, LaserIndicator::On);
}

void MyWindow::laserOFF()
{
    if (!deferredWhileBusy(&MyWindow::laserOFF))
        switchLaser(Command::kLaserOff, LaserIndicator::Off);
}

void MyWindow::switchLaser(const char* command, LaserIndicator done)
{
    const Busy busy(this);
    const bool ok = Protocol::isAcknowledgement(exchange(QLatin1String(command)));
    showIndicator(ok ? done : LaserIndicator::Error);
}

void MyWindow::setlaser()
{
    if (deferredWhileBusy(&MyWindow::setlaser))
        return;
    // Taken once: whatever reaches a field meanwhile is the next save's.
    const QString power = ui->laser_DAC_set->text();
    const QString current = ui->laser_curr_set->text();
    if (refuseLineBreaks({{ui->label_27->text(), current}, {ui->label_26->text(), power}}))
        return;

    const Busy busy(this);
    my_timer->stop();
    // Through a recorder: no other client's command and no row comes between the steps.
    if (attached_)
        attached_->hold();
    switchLaser(Command::kLaserOff, LaserIndicator::Off);
    // A value read back is shown as the label would show it, and sent so from then on.
    const auto readBack = [this](const char* command, QLineEdit* field) {
        const QString value = Protocol::displayText(Protocol::cleanTerminator(exchange(QLatin1String(command))));
        field->setText(value);
        return value;
    };
    const QString powerNow = power.isEmpty() ? readBack(Command::kReadPower, ui->laser_DAC_set) : power;
    const QString currentNow = current.isEmpty() ? readBack(Command::kReadCurrent, ui->laser_curr_set) : current;
    // A refused value keeps the old record, so the next save sends it again.
    QStringList problems;
    // Sends value when it is new; false when the unit did not take it.
    const auto sendIfNew = [&](const char* command, const QString& value, const QString& saved, const QLabel* caption) {
        if (value.isEmpty() || value == saved)
            return true;
        const QString reply = exchange(Protocol::withValue(command, value));
        if (!unconfirmed(reply))
            return true;
        problems.append(StatusText::notAccepted(caption->text(), Protocol::displayText(value),
                                                Protocol::displayText(Protocol::cleanTerminator(reply))));
        return false;
    };
    const bool powerTaken = sendIfNew(Command::kSetPower, power, last_DAC, ui->label_26);
    const bool currentTaken = sendIfNew(Command::kSetCurrent, current, last_curr, ui->label_27);
    const QString stored = exchange(QLatin1String(Command::kStoreSettings));
    if (unconfirmed(stored))
        problems.append(StatusText::notStored(Protocol::displayText(Protocol::cleanTerminator(stored))));
    // What was sent, or read back, counts as saved; never what a field holds by now.
    if (powerTaken)
        last_DAC = powerNow;
    if (currentTaken)
        last_curr = currentNow;
    if (problems.isEmpty())
        status_->clear(StatusBoard::Kind::NotAccepted);
    else
        status_->post(StatusBoard::Kind::NotAccepted, StatusText::firstOf(problems));
    flushInput();
    switchLaser(Command::kLaserOn, LaserIndicator::On);
    if (attached_)
        attached_->release();
    restartPollTimer();
}

void MyWindow::setTEC()
{
    if (deferredWhileBusy(&MyWindow::setTEC))
        return;
    const QString setPoint = ui->VORL_temp_set->text();
    if (refuseLineBreaks({{ui->label_21->text(), setPoint}}))
        return;

    const Busy busy(this);
    my_timer->stop();
    if (!setPoint.isEmpty()) {
        const QString reply = exchange(Protocol::withValue(Command::kSetSetPoint, setPoint));
        if (unconfirmed(reply))
            status_->post(StatusBoard::Kind::SetPointNotAccepted,
                          StatusText::notAccepted(ui->label_21->text(), Protocol::displayText(setPoint),
                                                  Protocol::displayText(Protocol::cleanTerminator(reply))));
        else
            status_->clear(StatusBoard::Kind::SetPointNotAccepted);
    }
    ui->VORL_set->setText(
        Protocol::displayText(Protocol::cleanTerminator(exchange(QLatin1String(Command::kReadSetPoint)))));
    flushInput();
    restartPollTimer();
}

bool MyWindow::refuseLineBreaks(const QList<QPair<QString, QString>>& fields)
{
    QStringList offending;
    for (const auto& field : fields) {
        if (!Protocol::maySend(field.second))
            offending.append(field.first);
    }
    if (offending.isEmpty()) {
        // A corrected value clears the earlier refusal, but no other message.
        status_->clear(StatusBoard::Kind::LineBreak);
        return false;
    }
    const QString text = StatusText::lineBreakRefused(offending);
    status_->post(StatusBoard::Kind::LineBreak, text);
    showWarning(QStringLiteral("Save Settings"), text);
    return true;
}

void MyWindow::showWarning(const QString& title, const QString& text)
{
    // Window-modal and non-blocking: ticks go on and no nested loop holds the handler open.
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("warningBox"));
    // The text may quote a typed port name or a system's reason: never markup.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void MyWindow::onConnectionLost(const QString& name, const QString& reason)
{
    // Nobody knows the laser's state any more.
    showIndicator(LaserIndicator::Error);
    status_->post(StatusBoard::Kind::Lost, StatusText::connectionLost(name, reason));
}

bool MyWindow::unconfirmed(const QString& reply)
{
    return reply.isEmpty() || Protocol::isRefusal(reply);
}

void MyWindow::closeEvent(QCloseEvent* event)
{
    // Also in the middle of an exchange: it sees the port closed and ends at once, and
    // nothing more is sent.
    closing_ = true;
    if (my_timer)
        my_timer->stop();
    if (myDialog && myDialog->isVisible())
        myDialog->reject();
    if (channel())
        channel()->close();
    event->accept();
}
