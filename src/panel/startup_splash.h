#pragma once

#include <QString>

#include <memory>

class QSplashScreen;

/// The sign of life while start-up reads the unit out, before the window exists: the logo and
/// "Reading the unit on COM7…". The read-out blocks the GUI thread, so the splash is painted
/// before the constructor returns; it goes when the object does.
///
/// While it waits for the window system to show it, only the splash's own events are handled:
/// timers, socket notifiers (the termination signals) and input of everything else wait for
/// the event loop. Events posted earlier (queued calls) are delivered, as any event loop would.
class StartupSplash
{
public:
    /// logoPath: the logo's file, empty when there is none; port: the port as shown.
    StartupSplash(const QString& logoPath, const QString& port);
    ~StartupSplash();

    StartupSplash(const StartupSplash&) = delete;
    StartupSplash& operator=(const StartupSplash&) = delete;

    /// The text shown.
    static QString message(const QString& port);

private:
    std::unique_ptr<QSplashScreen> splash_;
};
