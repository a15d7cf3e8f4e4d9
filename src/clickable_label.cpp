/*
 * Lets a label be worked by mouse or keyboard: a mouse press emits pressed with its event, while
 * an activation key goes through activate(), which emits activated without one.
 */
#include "clickable_label.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace {

bool is_activation_key(const QKeyEvent* event)
{
    // Keypad Enter arrives with KeypadModifier, so that modifier is masked out; refusing repeats
    // makes a held key activate once.
    if (event->isAutoRepeat() || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    return event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

}  // namespace

ClickableLabel::ClickableLabel(QWidget* parent) : QLabel(parent)
{
    setFocusPolicy(Qt::StrongFocus);
}

void ClickableLabel::activate()
{
    emit activated();
}

void ClickableLabel::mousePressEvent(QMouseEvent* event)
{
    emit pressed(event);
    event->accept();
}

void ClickableLabel::keyPressEvent(QKeyEvent* event)
{
    if (!is_activation_key(event)) {
        QLabel::keyPressEvent(event);
        return;
    }
    event->accept();
    activate();
}
