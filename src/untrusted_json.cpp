#include "untrusted_json.h"

#include "trace.h"

using Json = nlohmann::json;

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
    Json value = Json::parse(text, within_depth, false);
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
