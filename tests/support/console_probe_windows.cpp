// A window program, as quorvel.exe is, started by test_windows_platform in a console of its own:
// sets the console to code page 850 (a French Windows's own), takes it as the program does,
// writes one trace line with accented letters and French quotes, and ends with the console's
// output code page as its exit code.

#include "platform.h"
#include "trace.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

int main()
{
    (void)SetConsoleOutputCP(850);
    platform::attach_to_parent_console();
    trace_line("Réponse à : « Bonjour »");
    return static_cast<int>(GetConsoleOutputCP());
}
