#pragma once

#include <string>
#include <vector>

// One event of a text/event-stream: its name and its data (data lines joined by line breaks).
struct ServerSentEvent {
    std::string event;
    std::string data;
};

// Cuts a stream of server-sent events into events as its bytes arrive, in pieces of any size.
// Comments and the id and retry fields are skipped.
class ServerSentEventReader {
public:
    std::vector<ServerSentEvent> feed(const char* data, size_t size);

private:
    void take_line(std::string line, std::vector<ServerSentEvent>& events);

    std::string pending_;
    ServerSentEvent current_;
    bool has_data_ = false;
};
