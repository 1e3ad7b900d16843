#pragma once

#include <stdexcept>
#include <string>

/// A failure that ends start-up before the window is shown (an input/output error).
class StartupError : public std::runtime_error
{
public:
    explicit StartupError(const std::string& message)
        : std::runtime_error(message) {}
};

/// The operator ended start-up (cancelled the port dialog): one line on standard error and
/// the start-up failure's exit status, without an error box.
class StartupCancelled : public StartupError
{
public:
    using StartupError::StartupError;
};
