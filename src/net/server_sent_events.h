#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

// One event of a text/event-stream: its name and its data (data lines joined by line breaks).
struct ServerSentEvent {
    std::string event;
    std::string data;
};

// A stream that broke a cap of the reader.
class EventStreamTooLarge : public std::length_error {
public:
    using std::length_error::length_error;
};

// Cuts a stream of server-sent events into events as its bytes arrive, in pieces of any size,
// in time linear in the stream's length. Lines end in CRLF, LF or CR; a byte order mark at the
// start is skipped; comments and the id and retry fields are skipped too.
class ServerSentEventReader {
public:
    // A final response record, the largest event the service sends, holds the whole reply:
    // a few hundred kilobytes for the longest. One line or one event past these is refused.
    static constexpr size_t max_line_bytes = 8 * 1024 * 1024;
    static constexpr size_t max_event_bytes = 8 * 1024 * 1024;

    // The events that this piece completes; throws EventStreamTooLarge past a cap.
    std::vector<ServerSentEvent> feed(const char* data, size_t size);

private:
    void append_to_line(const char* data, size_t size);
    void take_line(std::vector<ServerSentEvent>& events);
    void take_field(const std::string& field, std::string value);

    std::string line_;
    ServerSentEvent current_;
    bool has_data_ = false;
    // The last piece ended in CR: an LF at the start of the next one ends no second line.
    bool skip_next_lf_ = false;
    bool at_stream_start_ = true;
};
