// libFuzzer target: any bytes as a settings file. The reader must not crash, hang or read out of
// bounds, and what it returns must be a well-formed list of names and values.

#include "env_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

static const char* const name_chars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::set<std::string> names;
    for (const auto& [name, value] : parse_env_text(text)) {
        // A name is never empty, holds only letters, digits, `_`, `.` and `-`, and comes once.
        const bool well_formed = !name.empty() && name.find_first_not_of(name_chars) == std::string::npos;
        if (!well_formed || !names.insert(name).second)
            std::abort();
        (void)value;
    }
    return 0;
}
