#include "platform.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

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
