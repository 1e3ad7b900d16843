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
