#include "untrusted_json.h"

#include "trace.h"

using Json = nlohmann::json;

namespace {

// The UTF-16 code unit of the `\uXXXX` escape whose backslash is at `at`, or -1 when none starts
// there.
long escaped_code_unit(const std::string& text, size_t at)
{
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
        return -1;
    long unit = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

bool is_high_surrogate(long unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(long unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

// The text with each escape of a lone UTF-16 surrogate (one that is not half of a pair) written
// as the escape of U+FFFD: the parser refuses the whole text for one such escape, where a reply
// around it is worth showing. Both escapes are six bytes long, so the text is patched in place,
// and copied into `patched` only when it holds one. Any other escape is stepped over whole, so
// that `\\ud800` (an escaped backslash, then text) stays as it is.
const std::string& without_lone_surrogates(const std::string& text, std::string& patched)
{
    bool copied = false;
    size_t at = text.find('\\');
    while (at != std::string::npos) {
        const long unit = escaped_code_unit(text, at);
        size_t next = at + 2;
        if (is_high_surrogate(unit) && is_low_surrogate(escaped_code_unit(text, at + 6))) {
            next = at + 12;
        } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            if (!copied)
                patched = text;
            copied = true;
            patched.replace(at + 2, 4, "FFFD");
            next = at + 6;
        }
        at = text.find('\\', next);
    }
    return copied ? patched : text;
}

std::optional<Json> parse_untrusted_json(const std::string& text, std::string& problem)
{
    bool too_deep = false;
    // Past the depth, values are discarded as they are read instead of being built.
    const Json::parser_callback_t within_depth = [&too_deep](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= max_json_depth) {
            too_deep = true;
            return false;
        }
        return true;
    };
    std::string patched;
    Json value = Json::parse(without_lone_surrogates(text, patched), within_depth, false);
    if (too_deep) {
        problem = "the answer is nested deeper than " + std::to_string(max_json_depth) + " levels";
        return std::nullopt;
    }
    if (value.is_discarded()) {
        problem = "the answer is not JSON";
        return std::nullopt;
    }
    return value;
}

std::string cut_text(const std::string& whole_text, size_t max_bytes)
{
    std::string text = mask_secrets(whole_text);
    if (text.size() <= max_bytes)
        return text;
    size_t end = max_bytes;
    // Step back over UTF-8 continuation bytes, so that no character is cut in two.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end) + "…";
}
