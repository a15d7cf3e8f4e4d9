/*
 * Supplies a constant style sheet and a colour; applying them is left to the callers.
 */
#include "controls_look.h"

#include <QColor>

// Type selectors match subclasses too, so a ClickableLabel under this sheet takes the QLabel rule.
const char* const controls_style_sheet =
    "QLabel { color: white; font-size: 18px; }"
    "QTextEdit { background-color: #f7f9f9; color: #1c2833; font-size: 16px; padding: 10px;"
    " border: none; border-radius: 10px; }"
    "QPushButton { background-color: #2980b9; color: white; font-size: 16px; padding: 10px;"
    " border: none; border-radius: 10px; }"
    "QPushButton:hover { background-color: #21618c; }";

QColor window_colour()
{
    // Equals #1c2833, the text colour of QTextEdit in the sheet above.
    return QColor(0x1c, 0x28, 0x33);
}
