// libFuzzer target: any bytes as a settings file. The reader must not crash, hang or read out of
// bounds, and what it returns must be a well-formed list of names and values.

#include "env_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const auto& [name, value] : parse_env_text(text)) {
        // A name is never empty and never holds a separator or a line break.
        if (name.empty() || name.find_first_of("= \t\r\n#") != std::string::npos)
            std::abort();
        (void)value;
    }
    return 0;
}
