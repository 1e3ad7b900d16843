#pragma once

#include <QObject>
#include <QPointer>

#include <memory>
#include <utility>
#include <vector>

class QEvent;
class QWidget;

/// Holds back the operator's input while the window waits for the unit, so that the window
/// can keep answering the system (paint, resize, the window manager's pings, a close) without
/// running a click in the middle of an exchange.
///
/// While held, every mouse, key, wheel, touch, tablet, context-menu and shortcut event sent to
/// a window or a widget is kept, in order, and deferred deletions wait too: an object deleted
/// under the exchange that runs in it would pull the stack away. A close is not input: it
/// goes through at once, and so does alt+F4 (on Windows the system turns it into the close).
/// release() posts what was kept, in the order it came, so each click runs after the wait.
class InputHold : public QObject
{
public:
    InputHold();
    ~InputHold() override;

    InputHold(const InputHold&) = delete;
    InputHold& operator=(const InputHold&) = delete;

    /// Starts holding (installs the filter on the application).
    void hold();
    /// Stops holding; posts the input kept and asks again for the deletions kept. When
    /// dropInput, the input is thrown away instead (the window is closing).
    void release(bool dropInput = false);
    bool isHolding() const { return holding_; }

    /// Input for this widget (and its window) is left alone: the start-up splash watches its
    /// own keys and clicks.
    void exempt(QWidget* widget);

    /// Whether the event is input that is held back; the types the filter keeps.
    static bool isOperatorInput(const QEvent* event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool isExempt(const QObject* watched) const;

    bool holding_ = false;
    std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> input_;
    std::vector<QPointer<QObject>> deletions_;
    std::vector<QPointer<QObject>> exempt_;
};
