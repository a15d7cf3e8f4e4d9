#include "server_sent_events.h"

#include <QString>

#include <algorithm>

namespace {

const std::string byte_order_mark = "\xEF\xBB\xBF";

bool is_line_end(char c)
{
    return c == '\n' || c == '\r';
}

// The event-stream standard decodes a stream as UTF-8, each invalid sequence (a broken
// intermediary's bytes) read as U+FFFD, as the service's own SDKs do; Qt's decoder keeps that
// rule. A line of ASCII alone, most of them, is valid as it is.
std::string as_utf8(std::string line)
{
    const auto beyond_ascii = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
    if (std::none_of(line.begin(), line.end(), beyond_ascii))
        return line;
    const QByteArray bytes = QByteArray::fromRawData(line.data(), static_cast<int>(line.size()));
    const QByteArray decoded = QString::fromUtf8(bytes).toUtf8();
    return decoded == bytes ? line : decoded.toStdString();
}

}  // namespace

std::vector<ServerSentEvent> ServerSentEventReader::feed(const char* data, size_t size)
{
    std::vector<ServerSentEvent> events;
    const char* at = data;
    const char* const end = data + size;
    if (skip_next_lf_ && at != end) {
        if (*at == '\n')
            ++at;
        skip_next_lf_ = false;
    }
    while (at != end) {
        const char* line_end = std::find_if(at, end, is_line_end);
        append_to_line(at, static_cast<size_t>(line_end - at));
        if (line_end == end)
            break;
        take_line(events);
        at = line_end + 1;
        if (*line_end == '\r') {
            if (at == end)
                skip_next_lf_ = true;
            else if (*at == '\n')
                ++at;
        }
    }
    return events;
}

void ServerSentEventReader::append_to_line(const char* data, size_t size)
{
    if (line_.size() + size > max_line_bytes)
        throw EventStreamTooLarge("a line of the event stream is longer than " +
                                  std::to_string(max_line_bytes / (1024 * 1024)) + " MiB");
    line_.append(data, size);
}

void ServerSentEventReader::take_line(std::vector<ServerSentEvent>& events)
{
    std::string line = std::move(line_);
    line_.clear();
    if (at_stream_start_) {
        at_stream_start_ = false;
        if (line.compare(0, byte_order_mark.size(), byte_order_mark) == 0)
            line.erase(0, byte_order_mark.size());
    }
    line = as_utf8(std::move(line));
    if (line.empty()) {
        if (has_data_)
            events.push_back(std::move(current_));
        current_ = {};
        has_data_ = false;
        return;
    }
    if (line.front() == ':')
        return;
    const size_t colon = line.find(':');
    std::string value = colon == std::string::npos ? std::string() : line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ')
        value.erase(0, 1);
    take_field(line.substr(0, colon), std::move(value));
}

void ServerSentEventReader::take_field(const std::string& field, std::string value)
{
    if (field == "event") {
        current_.event = std::move(value);
    } else if (field == "data") {
        if (current_.data.size() + value.size() + 1 > max_event_bytes)
            throw EventStreamTooLarge("an event of the stream is larger than " +
                                      std::to_string(max_event_bytes / (1024 * 1024)) + " MiB");
        if (has_data_)
            current_.data += '\n';
        current_.data += value;
        has_data_ = true;
    }
}
