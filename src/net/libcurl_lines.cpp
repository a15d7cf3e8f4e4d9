#include "libcurl_lines.h"

#include "libcurl_version.h"

#include <cctype>

namespace {

// libcurl 8.3.0 rewrote its HTTP/2 code, and with it the words of its lines.
bool libcurl_8_3_or_later()
{
    return libcurl_at_least(0x080300);
}

bool starts_with(std::string_view line, std::string_view start)
{
    return line.substr(0, start.size()) == start;
}

// The number that starts `text`, of ten digits at the most.
std::optional<long> leading_number(std::string_view text)
{
    long number = 0;
    size_t digits = 0;
    while (digits < text.size() && digits < 10 && std::isdigit(static_cast<unsigned char>(text[digits])))
        number = number * 10 + (text[digits++] - '0');
    return digits > 0 ? std::optional<long>(number) : std::nullopt;
}

// The number after `label`, which starts the line or follows a blank ("..., last_stream=1").
std::optional<long> number_after(std::string_view line, std::string_view label)
{
    const size_t at = line.find(label);
    if (at == std::string_view::npos || (at > 0 && line[at - 1] != ' '))
        return std::nullopt;
    return leading_number(line.substr(at + label.size()));
}

}  // namespace

namespace libcurl_lines {

std::optional<long> opened_stream(std::string_view line)
{
    if (!libcurl_8_3_or_later()) {
        // 7.88: "Using Stream ID: 1 (easy handle 0x...)"
        constexpr std::string_view start = "Using Stream ID: ";
        return starts_with(line, start) ? leading_number(line.substr(start.size())) : std::nullopt;
    }
    // 8: "[HTTP/2] [1] OPENED stream for https://..."
    constexpr std::string_view start = "[HTTP/2] [";
    if (!starts_with(line, start))
        return std::nullopt;
    const std::optional<long> id = leading_number(line.substr(start.size()));
    const size_t end = line.find(']', start.size());
    if (!id || end == std::string_view::npos || !starts_with(line.substr(end), "] OPENED stream"))
        return std::nullopt;
    return id;
}

std::optional<long> goaway_last_stream(std::string_view line)
{
    // 7.88 spells its line "recveived GOAWAY, error=0, last_stream=1"; 8 spells it right.
    const bool goaway = libcurl_8_3_or_later() ? starts_with(line, "received GOAWAY")
                                               : starts_with(line, "recveived GOAWAY") || starts_with(line, "received GOAWAY");
    return goaway ? number_after(line, "last_stream=") : std::nullopt;
}

}  // namespace libcurl_lines
