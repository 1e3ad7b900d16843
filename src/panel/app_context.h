#pragma once

#include "link/port_catalogue.h"
#include "panel/platform_context.h"

#include <memory>

class StartupError;

/// This program's context: build settings installed at construction, the port catalogue
/// the window discovers ports in, and run().
class AppContext : public PlatformContext
{
public:
    AppContext(int& argc, char** argv);
    ~AppContext() override;

    /// Replaces the system's port catalogue (simulated ports for the demo and the tests).
    void setPortCatalogue(std::unique_ptr<PortCatalogue> catalogue);
    const PortCatalogue& portCatalogue() const { return *catalogue_; }

    /// Builds the main window, sets its final title, runs the event loop and returns its
    /// exit code. Start-up failures propagate as StartupError.
    int run();

    /// run(), with a start-up failure reported on standard error (and in a message box where
    /// someone can see one) and ended with kStartupFailureExit.
    int runReportingFailures();
    /// The modal box runReportingFailures() shows: the error's message, with its details as
    /// the informative text.
    void showStartupError(const StartupError& error) const;

    static constexpr int kStartupFailureExit = 1;

private:
    std::unique_ptr<PortCatalogue> catalogue_;
    bool terminated_ = false; ///< run() was ended by a termination signal
};
