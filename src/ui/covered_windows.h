#pragma once

class QWidget;

// Whether the desktop says that a window is covered whole by other windows, so that what only
// moves for the eye may rest. An X server tells every client that asks (VisibilityNotify); it is
// asked on a connection of this watch's own, which leaves Qt's as Qt set it. Desktops that
// composite their windows, Wayland and Windows tell nothing here: a window there is never taken
// as covered. GUI thread only.
namespace covered_windows {

// Asks, from now on, whether `window` (a shown top-level window) is covered whole; nothing is
// known of the time before.
void watch(QWidget* window);

bool covered(const QWidget* window);

}  // namespace covered_windows
