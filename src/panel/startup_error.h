#pragma once

#include <stdexcept>
#include <string>
#include <utility>

/// A failure that ends start-up before the window is shown (an input/output error).
class StartupError : public std::runtime_error
{
public:
    /// details: what the error box adds below the message (UTF-8), such as what to check;
    /// standard error gets the message alone.
    explicit StartupError(const std::string& message, std::string details = {})
        : std::runtime_error(message),
          details_(std::move(details))
    {}

    const std::string& details() const { return details_; }

private:
    std::string details_;
};

/// The operator ended start-up (cancelled the port dialog): one line on standard error and
/// the start-up failure's exit status, without an error box.
class StartupCancelled : public StartupError
{
public:
    using StartupError::StartupError;
};
