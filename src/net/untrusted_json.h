#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// Reading JSON that came from the network. Whatever walks a value afterwards (copying, printing,
// freeing it) recurses once per level of nesting, so a value nested deeper than this is refused
// before anything walks it. The service's records are less than ten levels deep.
inline constexpr int max_json_depth = 64;

// The value, or nothing with `problem` saying why: not JSON, or nested too deep. The parse
// itself does not recurse, whatever the depth of the text. A lone UTF-16 surrogate escaped in a
// string (`\ud800` without its other half) reads as U+FFFD instead of refusing the whole text.
std::optional<nlohmann::json> parse_untrusted_json(const std::string& text, std::string& problem);

// The text with each escape of a lone UTF-16 surrogate written as the escape of U+FFFD, as
// parse_untrusted_json reads it: the text itself when it holds none, else a copy in `patched`.
const std::string& without_lone_surrogates(const std::string& text, std::string& patched);

// Text of at most `max_bytes` bytes: longer text is cut on a character boundary and ends
// with "…". The registered secrets are masked before the cut, which could otherwise split one
// and leave most of it readable.
std::string cut_text(const std::string& text, size_t max_bytes);
