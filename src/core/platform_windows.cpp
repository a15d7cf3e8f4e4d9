#include "platform.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>

namespace {

// Longest path that Windows hands out, long-path prefix included.
constexpr DWORD longest_path = 32768;

std::string utf8_of(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int wide_length = static_cast<int>(text.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), wide_length, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return {};
    std::string utf8(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), wide_length, &utf8[0], length, nullptr, nullptr);
    return utf8;
}

// Whether the standard handle `which` leads somewhere: a console, a file or a pipe.
bool leads_somewhere(DWORD which)
{
    const HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

std::string platform::executable_path()
{
    // GetModuleFileNameW truncates silently when the buffer is too small (the length it returns
    // then fills the buffer), so grow the buffer until the whole path fits.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD length = GetModuleFileNameW(nullptr, &buffer[0], size);
        if (length == 0)
            return {};
        if (length < size) {
            buffer.resize(length);
            return utf8_of(buffer);
        }
        if (size >= longest_path)
            return {};
        buffer.resize(size * 2);
    }
}

void platform::lower_priority_of_this_thread()
{
    (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

bool platform::data_files_beside_program()
{
    return true;
}

void platform::attach_to_parent_console()
{
    const bool output_redirected = leads_somewhere(STD_OUTPUT_HANDLE);
    const bool errors_redirected = leads_somewhere(STD_ERROR_HANDLE);
    if (output_redirected && errors_redirected)
        return;
    // Started from the Start menu or Explorer, there is no console to take, and nothing to do. A
    // program given a console as it starts (Wine gives one to a window program that a console
    // starts) writes to that one.
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED)
        return;
    // The lines are UTF-8, which the console would show in its own code page (850 in French),
    // é and « » as two letters each.
    (void)SetConsoleOutputCP(CP_UTF8);
    if (!output_redirected)
        (void)std::freopen("CONOUT$", "w", stdout);
    if (!errors_redirected)
        (void)std::freopen("CONOUT$", "w", stderr);
}
