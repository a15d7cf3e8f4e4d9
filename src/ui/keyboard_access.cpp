#include "keyboard_access.h"

#include "label_pixmap.h"

#include <QColor>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QShortcut>
#include <QStyle>
#include <QWidget>

namespace {

// The ring's pen runs this far outside the target, leaving a thin gap that keeps the ring apart
// from the target's own edge.
constexpr int ring_offset = 3;
constexpr int ring_width = 2;
constexpr qreal ring_radius = 10;


// The part of `target` that the ring surrounds, in the target's coordinates: the image of a
// label that shows one, the whole widget otherwise.
QRect ringed_area(const QWidget* target)
{
    const auto* label = qobject_cast<const QLabel*>(target);
    const QPixmap pixmap = label ? label_pixmap(label) : QPixmap();
    if (pixmap.isNull())
        return target->rect();
    const QSize size = (QSizeF(pixmap.size()) / pixmap.devicePixelRatio()).toSize();
    const Qt::Alignment alignment = QStyle::visualAlignment(label->layoutDirection(), label->alignment());
    return QStyle::alignedRect(label->layoutDirection(), alignment, size, label->contentsRect());
}

// Watches the target's focus and paints the ring on the target's parent, whose paint event
// comes before the target's own; the target covers only its own area, never the ring.
class FocusRing : public QObject {
public:
    FocusRing(QWidget* target, const QColor& colour) : QObject(target), target_(target), colour_(colour)
    {
        target->installEventFilter(this);
        target->parentWidget()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == target_) {
            if (event->type() == QEvent::FocusIn)
                note_where_focus_came_from(static_cast<QFocusEvent*>(event)->reason());
            follow_target(event->type());
        } else if (event->type() == QEvent::Paint && ring_shown()) {
            paint_ring();
        }
        return false;
    }

private:
    // Qt's styles draw a focus frame once the window has seen a keyboard focus change, and go on
    // drawing it after a click; the ring follows how this focus came, so that a click never
    // draws one. The window's coming back to the front, or a menu's closing, gives the focus back
    // as it was.
    void note_where_focus_came_from(Qt::FocusReason reason)
    {
        if (reason == Qt::MouseFocusReason)
            from_keyboard_ = false;
        else if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            from_keyboard_ = target_->window()->testAttribute(Qt::WA_KeyboardFocusChange);
    }

    bool ring_shown() const
    {
        return from_keyboard_ && target_->hasFocus() && target_->window()->testAttribute(Qt::WA_KeyboardFocusChange);
    }

    // Where the ring goes, in the parent's coordinates, with room for its pen.
    QRect ring_bounds() const
    {
        const int margin = ring_offset + ring_width;
        return ringed_area(target_).translated(target_->pos()).adjusted(-margin, -margin, margin, margin);
    }

    void follow_target(QEvent::Type type)
    {
        if (type == QEvent::FocusIn || type == QEvent::FocusOut || type == QEvent::Hide)
            target_->parentWidget()->update(ring_bounds());
        else if ((type == QEvent::Move || type == QEvent::Resize) && ring_shown())
            target_->parentWidget()->update();
    }

    void paint_ring() const
    {
        QPainter painter(target_->parentWidget());
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(colour_, ring_width));
        painter.setBrush(Qt::NoBrush);
        const qreal out = ring_offset + ring_width / 2.0;
        const QRectF ring = QRectF(ringed_area(target_).translated(target_->pos())).adjusted(-out, -out, out, out);
        painter.drawRoundedRect(ring, ring_radius, ring_radius);
    }

    QWidget* target_;
    QColor colour_;
    bool from_keyboard_ = false;
};

// Moves the focus from a field to the next one on Return, and keeps the key from going farther.
class ReturnMovesOn : public QObject {
public:
    ReturnMovesOn(QWidget* field, QWidget* next) : QObject(field), next_(next) { field->installEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers held = key->modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier);
        const bool return_alone = (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !held;
        if (!return_alone)
            return false;
        // A move by the keyboard, which shows the focus ring as Tab would. Not Tab's own reason:
        // a one-line field reached by Tab selects its text before the screen reader hears of the
        // focus, and Orca then takes the field as focused without saying so.
        next_->window()->setAttribute(Qt::WA_KeyboardFocusChange);
        next_->setFocus(Qt::OtherFocusReason);
        return true;
    }

private:
    QWidget* next_;
};

}  // namespace

void show_focus_ring(QWidget* target, const QColor& colour)
{
    // A window has no room around itself to draw on.
    if (target->parentWidget())
        new FocusRing(target, colour);
}

void add_send_shortcut(QWidget* scope, const std::function<void()>& send)
{
    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | key), scope);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        QObject::connect(shortcut, &QShortcut::activated, scope, send);
    }
}

void move_on_with_return(QWidget* field, QWidget* next)
{
    new ReturnMovesOn(field, next);
}
