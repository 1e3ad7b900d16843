#pragma once

#include <QString>

/// How the windowed programs tell of an error that ends them: the reason on standard error, for
/// scripts and the console they were started from, and in a box with the whole reason, which is
/// all a program started from the Start menu or Explorer has to show it. One way for the panel's
/// start-up failures and vorl-trend's errors.
namespace FailureBox {

/// The box: title, message and details below it, all plain text (they may quote a file's or a
/// port's name, or a system's reason); shown and waited for. Needs the application object.
void show(const QString& title, const QString& message, const QString& details = QString());

/// line on standard error, then the box, unless on a platform where nobody could dismiss it
/// (offscreen, minimal). On Windows an error before the application object exists gets one made
/// for the box.
void report(const QString& line, const QString& title, const QString& message, const QString& details = QString());

} // namespace FailureBox
