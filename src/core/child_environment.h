#pragma once

#include <QProcessEnvironment>

// The programs this one starts (the browser that the update icon opens) get an environment built
// for them, instead of the program changing its own once threads run: glibc's unsetenv, racing
// another thread's getenv (Qt's X event thread, its accessibility bus thread), can make that read
// miss a variable.

// Sets a variable that this program needs for itself alone (a setting of Qt's platform). The
// programs it starts do not inherit it. Call it before any thread starts.
void set_for_this_program_only(const char* name, const QByteArray& value);

// The process's environment less the variables set for this program alone and less the keys: a
// child has no use for a key, and the user's own QT_* variables stay.
QProcessEnvironment environment_for_children();
