#include "env_file.h"

#include <QByteArray>
#include <QtGlobal>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

class EnvParser {
public:
    explicit EnvParser(const std::string& text) : text_(text)
    {
        if (text_.rfind("\xEF\xBB\xBF", 0) == 0)
            pos_ = 3;
    }

    EnvEntries parse()
    {
        EnvEntries entries;
        while (!at_end()) {
            skip_blanks();
            if (at_end())
                break;
            if (peek() == '\n' || peek() == '\r' || peek() == '#') {
                skip_line();
                continue;
            }
            parse_entry(entries);
        }
        return entries;
    }

private:
    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }

    void skip_blanks()
    {
        while (!at_end() && (peek() == ' ' || peek() == '\t'))
            ++pos_;
    }

    void skip_line()
    {
        while (!at_end() && peek() != '\n')
            ++pos_;
        if (!at_end())
            ++pos_;
    }

    static bool is_name_char(char c)
    {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
    }

    std::string read_name()
    {
        const size_t start = pos_;
        while (!at_end() && is_name_char(peek()))
            ++pos_;
        return text_.substr(start, pos_ - start);
    }

    void parse_entry(EnvEntries& entries)
    {
        std::string name = read_name();
        if (name == "export" && !at_end() && (peek() == ' ' || peek() == '\t')) {
            skip_blanks();
            name = read_name();
        }
        skip_blanks();
        const bool valid_name = !name.empty() && !std::isdigit(static_cast<unsigned char>(name[0]));
        if (!valid_name || at_end() || peek() != '=') {
            skip_line();
            return;
        }
        ++pos_;
        skip_blanks();
        std::string value;
        if (read_value(value))
            entries.emplace_back(std::move(name), std::move(value));
    }

    bool read_value(std::string& value)
    {
        if (!at_end() && peek() == '"')
            return read_double_quoted(value);
        if (!at_end() && peek() == '\'')
            return read_single_quoted(value);
        read_unquoted(value);
        return true;
    }

    // After a closing quote only blanks and a comment may follow on the line.
    void finish_quoted_line() { skip_line(); }

    bool read_single_quoted(std::string& value)
    {
        const size_t close = text_.find('\'', pos_ + 1);
        if (close == std::string::npos) {
            pos_ = text_.size();
            return false;
        }
        value = text_.substr(pos_ + 1, close - pos_ - 1);
        pos_ = close + 1;
        finish_quoted_line();
        return true;
    }

    bool read_double_quoted(std::string& value)
    {
        for (++pos_; !at_end(); ++pos_) {
            const char c = peek();
            if (c == '"') {
                ++pos_;
                finish_quoted_line();
                return true;
            }
            if (c == '\\' && pos_ + 1 < text_.size()) {
                value += unescape(text_[++pos_]);
                continue;
            }
            if (c == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n')
                continue;  // CRLF inside a quoted value stays one line break
            value += c;
        }
        return false;  // no closing quote: the entry is dropped
    }

    static std::string unescape(char c)
    {
        switch (c) {
        case 'n': return "\n";
        case 'r': return "\r";
        case 't': return "\t";
        case '"': return "\"";
        case '\\': return "\\";
        default: return std::string("\\") + c;
        }
    }

    void read_unquoted(std::string& value)
    {
        const size_t start = pos_;
        size_t end = start;
        while (end < text_.size() && text_[end] != '\n' && text_[end] != '\r') {
            if (text_[end] == '#' && end > start && (text_[end - 1] == ' ' || text_[end - 1] == '\t'))
                break;
            ++end;
        }
        value = text_.substr(start, end - start);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.pop_back();
        pos_ = end;
        skip_line();
    }

    const std::string& text_;
    size_t pos_ = 0;
};

bool read_small_regular_file(const std::string& path, std::string& content)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return false;
    const auto size = std::filesystem::file_size(path, error);
    if (error || size > static_cast<std::uintmax_t>(max_env_file_bytes))
        return false;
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
