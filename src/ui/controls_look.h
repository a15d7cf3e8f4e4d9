#pragma once

class QColor;

// The look of the windows' controls: light fields and blue buttons on the dark slate window,
// white text. Given to the parts that hold controls (the header, the input row, the support
// form) rather than to the main window: a sheet on the window would reach every widget of the
// conversation, and each widget under a style sheet keeps several KiB of the sheet's caches
// and its own palette, a few widgets a message.
extern const char* const controls_style_sheet;

// The dark slate behind the main window's parts.
QColor window_colour();
