#include "panel/app_context.h"

#include "link/system_port_catalogue.h"
#include "link/termination_signals.h"
#include "panel/failure_box.h"
#include "panel/my_window.h"
#include "panel/startup_error.h"

#include <QCoreApplication>
#include <QPointer>

#include <cstdio>

#ifndef VORL_AUTHOR
#define VORL_AUTHOR "unknown"
#endif

AppContext::AppContext(int& argc, char** argv)
    : PlatformContext(argc, argv),
      catalogue_(std::make_unique<SystemPortCatalogue>())
{
    setBuildSettings({
        {QStringLiteral("app_name"), QStringLiteral("VORL 2.4 & 2.6")},
        {QStringLiteral("author"), QStringLiteral(VORL_AUTHOR)},
        {QStringLiteral("version"), QStringLiteral(VORL_VERSION)},
        {QStringLiteral("environment"), QStringLiteral("local")},
    });
}

AppContext::~AppContext() = default;

void AppContext::setPortCatalogue(std::unique_ptr<PortCatalogue> catalogue)
{
    catalogue_ = std::move(catalogue);
}

int AppContext::run()
{
    // A logout, ctrl+c or a closed terminal ends the panel as a close does, even during the
    // start-up: the port is closed with its lock file, and the exit status is 0.
    TerminationSignals termination;
    terminated_ = false;
    QObject::connect(&termination, &TerminationSignals::received, [this] {
        terminated_ = true;
        // Closes a port dialog and the shown window; a loop already running ends, and a
        // start-up still under way sees the flag below.
        QApplication::closeAllWindows();
        QCoreApplication::exit(0);
    });
    // The window deletes itself when closed; the guard finds it when the loop ended while it
    // was still open, and closing it then closes the port and schedules its deletion.
    const QPointer<MyWindow> window
        = new MyWindow(*catalogue_, [this](const QString& name) { return getResource(name); });
    window->setWindowTitle(QCoreApplication::translate("MainWindow", "VORL2.4+6 User Interface"));
    const int code = terminated_ ? 0 : exec();
    if (window)
        window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return code;
}

void AppContext::showStartupError(const StartupError& error) const
{
    FailureBox::show(buildSettings().value(QStringLiteral("app_name")), QString::fromUtf8(error.what()),
                     QString::fromStdString(error.details()));
}

int AppContext::runReportingFailures()
{
    try {
        return run();
    } catch (const StartupCancelled& cancelled) {
        // A signal that closed the port dialog ends start-up as a close would.
        if (terminated_)
            return 0;
        // The operator chose to stop; nothing to explain.
        std::fprintf(stderr, "%s\n", cancelled.what());
        std::fflush(stderr);
        return kStartupFailureExit;
    } catch (const StartupError& error) {
        // A start-up ended by a signal (its port dialog closed) is no failure.
        if (terminated_)
            return 0;
        const QString message = QString::fromUtf8(error.what());
        FailureBox::report(message, buildSettings().value(QStringLiteral("app_name")), message,
                           QString::fromStdString(error.details()));
        return kStartupFailureExit;
    }
}
