#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// One HTTP exchange over libcurl: a fresh easy handle per request, so that any number of threads
// may send at once. Peers are always verified (SSL_CERT_FILE names another CA bundle), redirects
// are never followed, and only http and https are spoken.

struct HttpLimits {
    // A host that does not accept the connection in this time is given up.
    std::chrono::milliseconds connect{15000};
    // A connection on which no byte moves for this long (whole seconds) is taken as dead.
    std::chrono::seconds stall{60};
    // The whole exchange, connection included; zero sets no limit.
    std::chrono::milliseconds total{0};
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers;
    std::optional<std::string> body;
    HttpLimits limits;
    // When set and raised, the transfer stops at its next progress call.
    const std::atomic<bool>* cancel = nullptr;
    // When set, the body of a successful (2xx) answer goes here piece by piece as it arrives,
    // instead of into HttpResponse::body; returning false stops the transfer. Other answers are
    // kept whole, for their error message.
    std::function<bool(const char* data, size_t size)> on_body_piece;
};

struct HttpResponse {
    long status = 0;
    std::string body;
    // Header names in lower case; a repeated header keeps its last value.
    std::map<std::string, std::string> headers;

    std::string header(const std::string& lower_case_name) const;
};

// The request did not complete: no connection, a failed name look-up or secure connection,
// a time limit, an invalid address, a cancelled transfer.
class TransportError : public std::runtime_error {
public:
    enum class Kind {
        not_connected,  // the name look-up or the connection failed: nothing was sent
        cancelled,      // stopped by the request's cancel flag
        untrusted_peer, // the peer's certificate or name did not verify
        other,          // anything after the connection was made, time limits included
    };

    TransportError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

HttpResponse send_http(const HttpRequest& request);

// Closes the kept-alive connections of the handles that no request is using now.
void close_idle_connections();

// A base address without its trailing slashes, ready for a path to be added.
std::string without_trailing_slashes(std::string url);

// Percent-encodes text so that it stays one segment of a URL path.
std::string encode_path_segment(const std::string& text);

// Replaces every occurrence of `secret` in `text`, and of its percent-encoded form, by "***".
std::string redact_secret(std::string text, const std::string& secret);
