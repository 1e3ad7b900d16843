#pragma once

#include <QElapsedTimer>
#include <QString>

#include <chrono>
#include <memory>

class QSplashScreen;
class QWidget;
class SplashDismissal;

/// The sign of life while start-up reads the unit out, before the window exists: the logo and
/// "Reading the unit on COM7…". It shows only once the read-out has taken kShowAfter: a
/// healthy unit answers well before, and a splash that flashes for a few milliseconds looks
/// like a fault. The read-out blocks the GUI thread, so start-up asks between exchanges
/// (showWhenDue), and the splash is painted before that call returns; it goes when the object
/// does.
///
/// Start-up keeps the desktop answered while it waits for the unit; closing the splash (its
/// close button, alt+F4, a logout) or Esc on it marks it dismissed, and start-up then ends.
/// Clicks and other keys on it are dropped: QSplashScreen would hide on a click while
/// start-up goes on.
///
/// While it waits for the window system to show it, only the splash's own events are handled:
/// timers, socket notifiers (the termination signals) and input of everything else wait for
/// the event loop. Events posted earlier (queued calls) are delivered, as any event loop would.
class StartupSplash
{
public:
    static constexpr std::chrono::milliseconds kShowAfter{300};

    /// Starts the clock and shows nothing yet. logoPath: the logo's file, empty when there is
    /// none; port: the port as shown.
    StartupSplash(const QString& logoPath, const QString& port);
    ~StartupSplash();

    StartupSplash(const StartupSplash&) = delete;
    StartupSplash& operator=(const StartupSplash&) = delete;

    /// Shows and paints the splash once kShowAfter has passed since construction; cheap
    /// before then and after.
    void showWhenDue();

    /// The splash on the screen; null before it showed.
    QWidget* widget() const;
    /// The operator closed the splash or pressed Esc on it.
    bool dismissed() const;

    /// The text shown.
    static QString message(const QString& port);

private:
    void show();

    QString logoPath_;
    QString port_;
    QElapsedTimer started_;
    std::unique_ptr<QSplashScreen> splash_;
    std::unique_ptr<SplashDismissal> watch_;
};
