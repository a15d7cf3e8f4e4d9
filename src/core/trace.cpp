#include "trace.h"

#include <QByteArray>

#include <cstdio>
#include <mutex>
#include <vector>

namespace {

bool is_control(unsigned char c)
{
    return c < 0x20 || c == 0x7f;
}

void replace_all(std::string& text, const std::string& needle, const std::string& replacement)
{
    if (needle.empty())
        return;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + replacement.size()))
        text.replace(at, needle.size(), replacement);
}

// Every byte but the unreserved characters of RFC 3986 as %XX, upper-case: the form a URL
// path segment gives the secret.
std::string percent_encoded(const std::string& text)
{
    return QByteArray::fromStdString(text).toPercentEncoding().toStdString();
}

std::string escaped_control(unsigned char c)
{
    switch (c) {
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    default: {
        static const char digits[] = "0123456789abcdef";
        return std::string("\\x") + digits[c >> 4] + digits[c & 0xf];
    }
    }
}

std::string escape_controls(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        if (is_control(static_cast<unsigned char>(c)))
            escaped += escaped_control(static_cast<unsigned char>(c));
        else
            escaped += c;
    }
    return escaped;
}

struct Secrets {
    std::mutex mutex;
    std::vector<std::string> values;
};

Secrets& secrets()
{
    static Secrets instance;
    return instance;
}

void write_line(std::FILE* stream, const std::string& line)
{
    const std::string whole = printable_line(line) + '\n';
    // One stdio call per line: the stream's own lock keeps the line whole.
    std::fwrite(whole.data(), 1, whole.size(), stream);
    std::fflush(stream);
}

}  // namespace

void trace_line(const std::string& line)
{
    write_line(stdout, line);
}

void report_error(const std::string& line)
{
    write_line(stderr, line);
}

std::string redact_secret(std::string text, const std::string& secret)
{
    if (secret.empty())
        return text;
    replace_all(text, secret, "***");
    replace_all(text, percent_encoded(secret), "***");
    return text;
}

void register_secret(const std::string& secret)
{
    if (secret.empty())
        return;
    Secrets& known = secrets();
    std::lock_guard<std::mutex> lock(known.mutex);
    for (const std::string& value : known.values) {
        if (value == secret)
            return;
    }
    known.values.push_back(secret);
}

std::string mask_secrets(std::string text)
{
    Secrets& known = secrets();
    std::lock_guard<std::mutex> lock(known.mutex);
    for (const std::string& secret : known.values)
        text = redact_secret(std::move(text), secret);
    return text;
}

std::string printable_line(const std::string& line)
{
    return escape_controls(mask_secrets(line));
}

bool has_control_character(const std::string& text)
{
    for (const char c : text) {
        if (is_control(static_cast<unsigned char>(c)))
            return true;
    }
    return false;
}
