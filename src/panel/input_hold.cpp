#include "panel/input_hold.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QShortcutEvent>
#include <QTabletEvent>
#include <QTouchEvent>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

namespace {

/// The dragged data, copied: the original belongs to the drag, which is over (and its data
/// gone, on Windows and X11 a conversation with the program it came from) by the time a held
/// event is posted.
struct OwnData
{
    std::unique_ptr<QMimeData> data;
};

template <typename Drag> class DragWithOwnData : private OwnData, public Drag
{
public:
    template <typename Position, typename... Type>
    DragWithOwnData(const QDropEvent& from, Position position, Type... type)
        : OwnData{copyOfData(from.mimeData())},
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
          Drag(position, from.possibleActions(), data.get(), from.buttons(), from.modifiers(), type...)
#else
          Drag(position, from.possibleActions(), data.get(), from.mouseButtons(), from.keyboardModifiers(), type...)
#endif
    {
        Drag::setDropAction(from.dropAction());
    }

private:
    static std::unique_ptr<QMimeData> copyOfData(const QMimeData* source)
    {
        auto copy = std::make_unique<QMimeData>();
        if (source) {
            for (const QString& format : source->formats())
                copy->setData(format, source->data(format));
        }
        return copy;
    }
};

std::unique_ptr<QEvent> copyOfDrag(const QEvent* event)
{
    if (event->type() == QEvent::DragLeave)
        return std::make_unique<QDragLeaveEvent>();
    const auto& drop = *static_cast<const QDropEvent*>(event);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const QPointF position = drop.position();
#else
    const QPointF position = drop.posF();
#endif
    switch (event->type()) {
    case QEvent::DragEnter:
        return std::make_unique<DragWithOwnData<QDragEnterEvent>>(drop, position.toPoint());
    case QEvent::DragMove:
        return std::make_unique<DragWithOwnData<QDragMoveEvent>>(drop, position.toPoint());
    default:
        return std::make_unique<DragWithOwnData<QDropEvent>>(drop, position, QEvent::Drop);
    }
}

/// A drag over the window while held is taken, as a copy: the drag goes on to its drop (a
/// refused one would end it), which is held and lands once released; the program it came
/// from keeps its data whatever becomes of it here.
void takeAsCopy(QDropEvent* event)
{
    if (!(event->possibleActions() & Qt::CopyAction))
        return;
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

bool isDrag(const QEvent* event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::DragLeave:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
template <typename T> std::unique_ptr<QEvent> copyAs(const QEvent* event)
{
    return std::make_unique<T>(*static_cast<const T*>(event));
}
#endif

/// A copy that can be posted later; the original belongs to whoever sent it.
std::unique_ptr<QEvent> copyOf(const QEvent* event)
{
    if (isDrag(event))
        return copyOfDrag(event);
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
    case QEvent::InputMethod:
        return copyAs<QInputMethodEvent>(event);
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
    // Posted, not sent: each runs from the event loop, after the handler that waited, and an
    // action queued among the events keeps its place.
    if (!dropInput) {
        for (Held& held : input) {
            if (!held.receiver)
                continue;
            if (held.event)
                QCoreApplication::postEvent(held.receiver, held.event.release());
            else
                QMetaObject::invokeMethod(held.receiver, std::move(held.action), Qt::QueuedConnection);
        }
    }
    for (const QPointer<QObject>& object : deletions) {
        if (object)
            object->deleteLater();
    }
}

void InputHold::defer(QObject* context, std::function<void()> action)
{
    if (holding_)
        input_.push_back({context, nullptr, std::move(action)});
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
    case QEvent::InputMethod:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::DragLeave:
    case QEvent::Drop:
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
    if (isDrag(event) && event->type() != QEvent::DragLeave)
        takeAsCopy(static_cast<QDropEvent*>(event));
    std::unique_ptr<QEvent> copy = copyOf(event);
    if (!copy)
        return false;
    // A drag held over the window moves on and on; only where it last was counts.
    if (event->type() == QEvent::DragMove && !input_.empty() && input_.back().receiver == watched && input_.back().event
        && input_.back().event->type() == QEvent::DragMove)
        input_.back().event = std::move(copy);
    else
        input_.push_back({watched, std::move(copy), {}});
    return true;
}
