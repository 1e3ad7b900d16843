#pragma once

#include <QString>

/// What the laser status indicator shows.
enum class LaserIndicator { Status, On, Off, Error };

namespace Protocol {
/// The indicator's rich text, through the "MainWindow" translation context.
QString indicatorText(LaserIndicator state);

/// The indicator for a laser state word: "OFF", "APC"/"ACC", anything else is an error.
/// Exact and case-sensitive.
LaserIndicator indicatorForStateWord(const QString& word);
} // namespace Protocol
