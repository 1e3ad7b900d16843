/*
 * Keeps the status bar's message ranked: post() shows text unless a higher-ranked message is still
 * visible, and clear() empties the bar only for the kind last shown.
 */
#include "panel/status_board.h"

#include <QStatusBar>

StatusBoard::StatusBoard(QStatusBar* bar) : bar_(bar) {}

int StatusBoard::rank(Kind kind)
{
    switch (kind) {
    case Kind::None:
        return 0;
    case Kind::Silence:
    case Kind::Unplaced:
        return 1;
    case Kind::LineBreak:
    case Kind::NotAccepted:
    case Kind::SetPointNotAccepted:
        return 2;
    case Kind::Lost:
        // Lost, like any value outside the listed cases, ranks 3.
        break;
    }
    return 3;
}

void StatusBoard::post(Kind kind, const QString& text)
{
    // A message the bar no longer shows holds nothing back.
    if (rank(kind) < rank(shown_) && !bar_->currentMessage().isEmpty())
        return;
    shown_ = kind;
    bar_->showMessage(text);
}

void StatusBoard::clear(Kind kind)
{
    if (shown_ != kind)
        return;
    reset();
}

void StatusBoard::reset()
{
    shown_ = Kind::None;
    bar_->clearMessage();
}
