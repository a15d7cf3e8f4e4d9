#pragma once

class QProgressBar;
class QString;
class QWidget;

// What screen readers learn of the program beyond Qt's own descriptions of its widgets.

// Leaves `decoration`, an image that only repeats what its neighbours say, out of the
// accessibility tree: its parent, a plain container, does not list it among its children. Mark
// it before it joins its parent's layout, as Qt describes the parent once.
void hide_from_assistive_technology(QWidget* decoration);

// Describes `indicator` as a busy indicator named `name`: busy while it is shown, with a notice
// of the change each time it is shown or hidden.
void expose_as_busy_indicator(QProgressBar* indicator, const QString& name);

// Tells assistive technology that `text`, a label that has just joined the window, is new, so
// that what a screen reader knows of the window's tree stays current. Screen readers do not
// speak it: see announce.
void announce_new_text(QWidget* text);

// Has a screen reader speak `text` at once, whole, leaving the focus where it is: the text
// becomes a notification of `window`, which screen readers speak when it is shown (Orca says
// "notification" and the text). Each call speaks once.
void announce(QWidget* window, const QString& text);

