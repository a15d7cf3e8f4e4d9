#pragma once

#include <string>
#include <utility>
#include <vector>

// Reader of `.env` settings files, which reads them as python-dotenv does: one NAME=VALUE a line,
// blanks around both dropped, `#` comments, blank lines, an optional `export ` prefix, single
// quotes (literal but for \' and \\) and double quotes (with the C escapes), both of which may
// span lines. Lines end with LF, CRLF or a lone CR. Variables inside values are not expanded.
// Where we read otherwise, on purpose: a leading UTF-8 BOM is dropped; a name is ASCII letters,
// digits, `_`, `.` and `-`, and a line with another name, or without `=`, sets nothing; a
// malformed line (an unclosed quote, text after a closing quote) is skipped alone.

using EnvEntries = std::vector<std::pair<std::string, std::string>>;

// Each name once, where it first appears, with the value of its last line.
EnvEntries parse_env_text(const std::string& text);

// Sets every variable of the file that the environment does not hold yet; a variable already
// set keeps its value. A file that is missing, unreadable, not a regular file or larger than
// `max_env_file_bytes` changes nothing; one too large is reported on standard error.
void load_env_file(const std::string& path);

inline constexpr long long max_env_file_bytes = 1024 * 1024;
