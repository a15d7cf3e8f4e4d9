#pragma once

#include <functional>

class QColor;
class QWidget;

// Keyboard use of the program's windows.

// Draws a ring of `colour` around `target` while it has the keyboard focus, when the keyboard
// brought it there (Tab, Shift+Tab, a shortcut), as the toolkit's own styles draw their focus
// frames; a click draws none. The ring lies just outside the target, on its parent, so that the
// target looks exactly as before whether it has the focus or not. Around a label that shows an
// image, the ring surrounds the image. The target must already sit in its parent; a window gets
// no ring.
void show_focus_ring(QWidget* target, const QColor& colour);

// Return, and Enter on the keypad, in `field` move the focus on to `next`, as Tab does, and go no
// farther: in a dialog they would press its default button.
void move_on_with_return(QWidget* field, QWidget* next);

// Ctrl+Return, and Ctrl+Enter on the keypad, run `send` while the focus is in `scope` or in a
// widget inside it.
void add_send_shortcut(QWidget* scope, const std::function<void()>& send);
