#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class QEvent;
class QWidget;

/// Holds back the operator's input while the window waits for the unit, so that the window
/// can keep answering the system (paint, resize, the window manager's pings, a close) without
/// running a click in the middle of an exchange.
///
/// While held, every mouse, key, wheel, touch, tablet, context-menu and shortcut event, every
/// drag and drop and every input method's text sent to a window or a widget is kept, in order,
/// and so is each action deferred to it (a press that came by a timer or an accessibility tool,
/// with no input event). Deferred deletions wait too: an object deleted under the exchange that
/// runs in it would pull the stack away. A close is not input: it goes through at once, and so
/// does alt+F4 (on Windows the system turns it into the close). An input method's questions
/// (QInputMethodQueryEvent) are answered at once: they only read the field.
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
    /// Stops holding; posts the input and the actions kept and asks again for the deletions
    /// kept. When dropInput, input and actions are thrown away instead (the window is closing).
    void release(bool dropInput = false);
    /// Keeps action, in order with the input, to be run on context from the event loop once
    /// released; only while holding.
    void defer(QObject* context, std::function<void()> action);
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

    /// An event for receiver, or an action to run on it.
    struct Held
    {
        QPointer<QObject> receiver;
        std::unique_ptr<QEvent> event;
        std::function<void()> action;
    };

    bool holding_ = false;
    std::vector<Held> input_;
    std::vector<QPointer<QObject>> deletions_;
    std::vector<QPointer<QObject>> exempt_;
};
