#include "server_sent_events.h"

std::vector<ServerSentEvent> ServerSentEventReader::feed(const char* data, size_t size)
{
    std::vector<ServerSentEvent> events;
    pending_.append(data, size);
    size_t start = 0;
    for (size_t end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n', start)) {
        std::string line = pending_.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        take_line(std::move(line), events);
        start = end + 1;
    }
    pending_.erase(0, start);
    return events;
}

void ServerSentEventReader::take_line(std::string line, std::vector<ServerSentEvent>& events)
{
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
    const std::string field = line.substr(0, colon);
    std::string value = colon == std::string::npos ? std::string() : line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ')
        value.erase(0, 1);
    if (field == "event") {
        current_.event = value;
    } else if (field == "data") {
        if (has_data_)
            current_.data += '\n';
        current_.data += value;
        has_data_ = true;
    }
}
