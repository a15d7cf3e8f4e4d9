#pragma once

#include "sendings.h"
#include "stop_token.h"
#include "transport_error.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// One HTTP exchange over libcurl. Idle easy handles are pooled so that requests reuse kept-alive
// connections; a handle serves one request at a time, so any number of threads may send at once.
// Peers are always verified (a request may name another CA bundle), redirects are never
// followed, and only http and https are spoken. A request with a body is never sent twice by
// the transport on its own: one whose kept-alive connection dies before the answer fails instead.
// The one exception is a request that HTTP/2 shows unprocessed (its stream refused, or above the
// last stream id of the server's GOAWAY): it is sent again, unchanged, on a new connection. Every
// sending, libcurl's own second attempts of a read included, counts against the request's
// Sendings.

struct HttpLimits {
    // A host that does not accept the connection in this time is given up.
    std::chrono::milliseconds connect{15000};
    // A connection on which less than a byte a second moves for this long (whole seconds) is
    // taken as dead; zero sets no limit (a stream, whose silence may be a model thinking).
    // libcurl averages the speed over several seconds, so a silent connection is given up a few
    // seconds after this at the shortest settings.
    std::chrono::seconds stall{60};
    // The whole call, connection included, so that a server trickling bytes cannot hold it for
    // ever; zero sets no limit (a stream, bounded between its events instead).
    std::chrono::milliseconds total{60000};
    // A stream whose next event does not come within this time is given up; comments and
    // keep-alive bytes do not count as events. Reasoning models may think in silence for
    // minutes before they write: this is the read timeout of the service's own SDKs.
    std::chrono::milliseconds between_events{600000};
};

// Sizes kept of an answer: past them the answer is refused, never kept whole, so that a server
// cannot fill the memory, compressed or not (the caps count bytes after decompression).
namespace http_caps {
// A JSON answer of the service: a listing or a final event that holds the longest reply (1 MiB)
// stays below it even with every character of the reply escaped.
inline constexpr size_t answer_bytes = 8 * 1024 * 1024;
// Of an error answer only the beginning is kept: enough for the service's own message.
inline constexpr size_t error_body_bytes = 64 * 1024;
// All header lines of one answer; the service sends a few kilobytes.
inline constexpr size_t header_bytes = 64 * 1024;
}  // namespace http_caps

// What a streaming request's body consumer wants after a piece.
enum class PieceVerdict {
    more,    // go on reading
    enough,  // the consumer has all it needs: the rest of the answer, if any, is read (within a
             // short bound) and dropped, so that its connection stays usable; a success
    stop,    // the consumer met a problem: the transfer fails
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers;
    std::optional<std::string> body;
    HttpLimits limits;
    // When set and a stop is requested, the transfer stops at its next progress call.
    const StopToken* stop = nullptr;
    // The CA bundle that verifies the peer; empty: the system's own.
    std::string ca_file;
    // Asked at each progress call (at least once a second); a reason stops the transfer with it.
    std::function<std::optional<std::string>()> stop_reason;
    // When set, the body of a successful (2xx) answer goes here piece by piece as it arrives,
    // instead of into HttpResponse::body. Other answers are kept, up to the error body cap.
    std::function<PieceVerdict(const char* data, size_t size)> on_body_piece;
    // The most of a successful answer kept in HttpResponse::body.
    size_t max_body_bytes = http_caps::answer_bytes;
    // How often the request may still reach the server, shared with the caller's own retries;
    // when null, send_http counts by the method (Sendings::for_method).
    Sendings* sendings = nullptr;
};

struct HttpResponse {
    long status = 0;
    std::string body;
    // Header names in lower case; a repeated header keeps its last value.
    std::map<std::string, std::string> headers;

    std::string header(const std::string& lower_case_name) const;
};

HttpResponse send_http(const HttpRequest& request);

// A base address without its trailing slashes, ready for a path to be added.
std::string without_trailing_slashes(std::string url);

// Percent-encodes text so that it stays one segment of a URL path.
std::string encode_path_segment(const std::string& text);
