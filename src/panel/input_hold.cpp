#include "panel/input_hold.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QShortcutEvent>
#include <QTabletEvent>
#include <QTouchEvent>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

namespace {

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
template <typename T> std::unique_ptr<QEvent> copyAs(const QEvent* event)
{
    return std::make_unique<T>(*static_cast<const T*>(event));
}
#endif

/// A copy that can be posted later; the original belongs to whoever sent it.
std::unique_ptr<QEvent> copyOf(const QEvent* event)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return std::unique_ptr<QEvent>(event->clone());
#else
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        return copyAs<QMouseEvent>(event);
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return copyAs<QKeyEvent>(event);
    case QEvent::Wheel:
        return copyAs<QWheelEvent>(event);
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        return copyAs<QTouchEvent>(event);
#if QT_CONFIG(tabletevent) // some Qt builds (the Windows kit's) leave tablet events out
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
        return copyAs<QTabletEvent>(event);
#endif
    case QEvent::ContextMenu:
        return copyAs<QContextMenuEvent>(event);
    case QEvent::Shortcut:
        return copyAs<QShortcutEvent>(event);
    default:
        return nullptr;
    }
#endif
}

bool isAltF4(const QEvent* event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    return key->key() == Qt::Key_F4 && (key->modifiers() & Qt::AltModifier);
}

} // namespace

InputHold::InputHold() = default;

InputHold::~InputHold()
{
    if (holding_)
        qApp->removeEventFilter(this);
}

void InputHold::hold()
{
    if (holding_)
        return;
    holding_ = true;
    qApp->installEventFilter(this);
}

void InputHold::release(bool dropInput)
{
    if (!holding_)
        return;
    holding_ = false;
    qApp->removeEventFilter(this);
    auto input = std::move(input_);
    input_.clear();
    auto deletions = std::move(deletions_);
    deletions_.clear();
    // Posted, not sent: each runs from the event loop, after the handler that waited.
    if (!dropInput) {
        for (auto& [receiver, event] : input) {
            if (receiver)
                QCoreApplication::postEvent(receiver, event.release());
        }
    }
    for (const QPointer<QObject>& object : deletions) {
        if (object)
            object->deleteLater();
    }
}

void InputHold::exempt(QWidget* widget)
{
    if (!widget || isExempt(widget))
        return;
    exempt_.emplace_back(widget);
    if (widget && widget->windowHandle())
        exempt_.emplace_back(widget->windowHandle());
}

bool InputHold::isExempt(const QObject* watched) const
{
    for (const QPointer<QObject>& object : exempt_) {
        if (object == watched)
            return true;
    }
    return false;
}

bool InputHold::isOperatorInput(const QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::ContextMenu:
    case QEvent::Shortcut:
        return !isAltF4(event);
    default:
        return false;
    }
}

bool InputHold::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::DeferredDelete) {
        deletions_.emplace_back(watched);
        return true;
    }
    if (!isOperatorInput(event) || !(watched->isWidgetType() || watched->isWindowType()) || isExempt(watched))
        return false;
    std::unique_ptr<QEvent> copy = copyOf(event);
    if (!copy)
        return false;
    input_.emplace_back(watched, std::move(copy));
    return true;
}
