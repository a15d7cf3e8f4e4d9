#pragma once

#include <QString>

// What a bubble shows of a message: its beginning, bounded by what the window pays to lay it out
// on the GUI thread (its length, its lines, the marks piled on one character, its changes of
// direction). Marks past their bound are left out and the text after them goes on; past any other
// bound the text stops. Whatever is left out, the text shown ends with a line that says so.
QString shown_text(const QString& message);
