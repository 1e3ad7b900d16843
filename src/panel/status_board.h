#pragma once

#include <QString>

class QStatusBar;

/// What the window's status bar shows, ranked: a lost link outranks a refused value (a line
/// break, or one the unit did not accept), which outranks silence and a reply the link could
/// not place. A message of lower rank
/// never replaces one of higher rank still shown; one of the same or a higher rank does. Each
/// kind is cleared only by its own clear, so a save clears its own refusal and no other.
class StatusBoard
{
public:
    enum class Kind { None, Silence, Unplaced, LineBreak, NotAccepted, SetPointNotAccepted, Lost };

    /// bar must outlive the board.
    explicit StatusBoard(QStatusBar* bar);

    /// Shows text as a message of this kind, unless a message of higher rank is shown.
    void post(Kind kind, const QString& text);
    /// Clears the bar if it shows a message of this kind.
    void clear(Kind kind);
    /// Clears whatever the bar shows (a new port: the old one's messages no longer hold).
    void reset();

private:
    static int rank(Kind kind);

    QStatusBar* bar_;
    Kind shown_ = Kind::None;
};
