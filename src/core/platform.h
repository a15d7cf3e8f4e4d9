#pragma once

#include <string>

// The little that differs from one operating system to the next, one file a system:
// platform_linux.cpp, platform_windows.cpp. None of it uses Qt, so each file builds on its own
// (the Windows one is checked with a cross compiler).
namespace platform {

// The absolute path of the running program's own file, in UTF-8, or an empty text when the
// system cannot tell. Works before any application object exists.
std::string executable_path();

// Makes the calling thread give way to the others for the processor: workers mostly wait on the
// network, and under load the GUI thread must keep answering. Failing changes nothing.
void lower_priority_of_this_thread();

// Whether the program's data files (its images) sit beside its own file rather than in a data
// folder of the installation: so on Windows, in the installed program and in the unpacked zip.
bool data_files_beside_program();

// Lets the trace lines reach the console of the command line that started the program. On Windows
// the program is a window program, which starts with no console: it takes its parent's (cmd,
// PowerShell) when there is one, for the output that is not already redirected to a file or a
// pipe, which stays where it is. Elsewhere the output is already where the user started it.
// Call it first, before anything is written.
void attach_to_parent_console();

}  // namespace platform
