#include "env_file.h"

#include "trace.h"

#include <QByteArray>
#include <QtGlobal>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <unordered_map>

namespace {

// Files written on Windows end lines with CRLF, old Mac ones with a lone CR: both read as LF,
// inside quoted values too.
std::string with_lf_line_ends(const std::string& text)
{
    if (text.find('\r') == std::string::npos)
        return text;
    std::string lf;
    lf.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r')
            lf += text[i];
        else if (i + 1 >= text.size() || text[i + 1] != '\n')
            lf += '\n';
    }
    return lf;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The characters of names that every common reader takes.
bool is_name_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.'
        || c == '-';
}

// What a backslash followed by `c` stands for inside quotes, or nothing when both characters are
// kept. Single quotes know only `\'` and `\\`; double quotes know the C escapes.
std::optional<char> unescaped(char quote, char c)
{
    if (c == '\\' || c == '\'')
        return c;
    if (quote == '\'')
        return std::nullopt;
    switch (c) {
    case '"': return '"';
    case 'a': return '\a';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'v': return '\v';
    default: return std::nullopt;
    }
}

class EnvParser {
public:
    explicit EnvParser(const std::string& text) : text_(with_lf_line_ends(text))
    {
        if (text_.rfind("\xEF\xBB\xBF", 0) == 0)
            pos_ = 3;
    }

    EnvEntries parse()
    {
        while (!at_end()) {
            skip_blanks();
            if (at_end())
                break;
            if (peek() == '\n' || peek() == '#') {
                skip_line();
                continue;
            }
            parse_line();
        }
        return std::move(entries_);
    }

private:
    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }

    void skip_blanks()
    {
        while (!at_end() && is_blank(peek()))
            ++pos_;
    }

    void skip_line()
    {
        const size_t end = text_.find('\n', pos_);
        pos_ = end == std::string::npos ? text_.size() : end + 1;
    }

    // A malformed entry costs its own line only: reading goes on at the next one, even when an
    // unclosed quote would have run over several.
    void parse_line()
    {
        const size_t start = pos_;
        std::string name;
        std::string value;
        if (read_entry(name, value)) {
            set(std::move(name), std::move(value));
            return;
        }
        pos_ = start;
        skip_line();
    }

    // A name given twice keeps its first place and takes its last value, as a later line of a
    // file is meant to replace an earlier one.
    void set(std::string name, std::string value)
    {
        const auto [place, added] = index_.try_emplace(name, entries_.size());
        if (added)
            entries_.emplace_back(std::move(name), std::move(value));
        else
            entries_[place->second].second = std::move(value);
    }

    bool read_entry(std::string& name, std::string& value)
    {
        name = read_name();
        if (name == "export" && !at_end() && is_blank(peek())) {
            skip_blanks();
            name = read_name();
        }
        skip_blanks();
        if (name.empty() || at_end() || peek() != '=')
            return false;
        ++pos_;
        skip_blanks();
        if (!at_end() && (peek() == '"' || peek() == '\''))
            return read_quoted(value) && only_a_comment_follows();
        read_unquoted(value);
        return true;
    }

    std::string read_name()
    {
        const size_t start = pos_;
        while (!at_end() && is_name_char(peek()))
            ++pos_;
        return text_.substr(start, pos_ - start);
    }

    // A quoted value may span lines; false when nothing closes it. With no plain quote left, the
    // last escaped one closes it and its backslash stays, as python-dotenv reads `"C:\dir\"`.
    bool read_quoted(std::string& value)
    {
        const char quote = peek();
        std::optional<std::pair<size_t, size_t>> last_escaped_quote;  // its place, and the value's length
        for (++pos_; !at_end(); ++pos_) {
            const char c = peek();
            if (c == quote) {
                ++pos_;
                return true;
            }
            const std::optional<char> escaped =
                c == '\\' && pos_ + 1 < text_.size() ? unescaped(quote, text_[pos_ + 1]) : std::nullopt;
            if (escaped == quote)
                last_escaped_quote.emplace(pos_ + 1, value.size());
            if (escaped)
                ++pos_;
            value += escaped.value_or(c);
        }
        if (!last_escaped_quote)
            return false;
        pos_ = last_escaped_quote->first + 1;
        value.resize(last_escaped_quote->second);
        value += '\\';
        return true;
    }

    // After a closing quote only blanks and a comment may end the line.
    bool only_a_comment_follows()
    {
        skip_blanks();
        if (!at_end() && peek() != '\n' && peek() != '#')
            return false;
        skip_line();
        return true;
    }

    // The rest of the line, without the comment that a blank and `#` begin and without the
    // blanks that end it.
    void read_unquoted(std::string& value)
    {
        const size_t start = pos_;
        size_t end = start;
        while (end < text_.size() && text_[end] != '\n') {
            if (text_[end] == '#' && end > start && is_blank(text_[end - 1]))
                break;
            ++end;
        }
        while (end > start && is_blank(text_[end - 1]))
            --end;
        value = text_.substr(start, end - start);
        pos_ = end;
        skip_line();
    }

    const std::string text_;
    size_t pos_ = 0;
    EnvEntries entries_;
    std::unordered_map<std::string, size_t> index_;
};

bool read_small_regular_file(const std::string& path, std::string& content)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return false;
    const auto size = std::filesystem::file_size(path, error);
    if (error)
        return false;
    if (size > static_cast<std::uintmax_t>(max_env_file_bytes)) {
        // Said, or the settings the user wrote there would vanish without a word; its values
        // are never read, so none is printed.
        report_error("settings file " + path + " ignored: it is larger than " +
                     std::to_string(max_env_file_bytes >> 20) + " MiB");
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    content = buffer.str();
    return true;
}

}  // namespace

EnvEntries parse_env_text(const std::string& text)
{
    return EnvParser(text).parse();
}

void load_env_file(const std::string& path)
{
    std::string content;
    if (!read_small_regular_file(path, content))
        return;
    for (const auto& [name, value] : parse_env_text(content)) {
        if (!qEnvironmentVariableIsSet(name.c_str()))
            qputenv(name.c_str(), QByteArray::fromStdString(value));
    }
}
