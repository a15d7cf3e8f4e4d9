#pragma once

#include <string>
#include <utility>
#include <vector>

// Reader of `.env` settings files in their usual form: one NAME=VALUE a line, `#` comments,
// blank lines, an optional `export ` prefix, single quotes (taken literally) and double quotes
// (with \n, \t, \", \\ escapes, and spanning lines), CRLF line ends and a leading UTF-8 BOM.
// Variables inside values are not expanded. A malformed line is skipped; it never stops the rest.

using EnvEntries = std::vector<std::pair<std::string, std::string>>;

EnvEntries parse_env_text(const std::string& text);

// Sets every variable of the file that the environment does not hold yet; a variable already
// set keeps its value. A file that is missing, unreadable, not a regular file or larger than
// `max_env_file_bytes` changes nothing.
void load_env_file(const std::string& path);

inline constexpr long long max_env_file_bytes = 1024 * 1024;
