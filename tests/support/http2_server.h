#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

// An HTTP/2 server over TLS on 127.0.0.1, as the hosted service speaks: ALPN offers h2 alone, on a
// certificate of the test CA (test_certificates.h). It stands in front of a fake HTTP/1.1 server
// as a load balancer stands in front of a service: each request, once whole, is relayed to the
// fake, and its answer relayed back piece by piece as it comes. A script may have the server do
// instead what HTTP/2 lets a server do to a request: refuse it, go away, reset it mid-reply, flood
// the connection. Every request is recorded with what the server did with it.
class Http2Server {
public:
    // What the server does with a request once it has it whole.
    enum class Handling {
        answer,                    // relayed to the fake, and its answer back
        refuse,                    // RST_STREAM REFUSED_STREAM: never relayed
        go_away_unprocessed,       // GOAWAY whose last stream id is the one before the request's
                                   // (0 for the first), then the connection closes: never relayed
        go_away_after_processing,  // relayed; then GOAWAY with the request's own stream id, and
                                   // the connection closes before any answer
        reset_mid_reply,           // relayed; the answer's headers and the first half of its body,
                                   // then RST_STREAM INTERNAL_ERROR
        ping_flood,                // thousands of PING frames at once, then the answer
        oversized_headers,         // the answer, its header block grown past 100 KiB
        reset_and_drop,            // RST_STREAM NO_ERROR, then the connection drops without a
                                   // GOAWAY or TLS close_notify: never relayed
        reset_after_reply,         // relayed; the whole answer, then RST_STREAM INTERNAL_ERROR in
                                   // place of the stream's end
        drop_after_processing,     // relayed; then the connection drops before any answer, without
                                   // a GOAWAY or TLS close_notify (a crash, a cut link)
        hold_after_reply,          // relayed; the whole answer, then the stream is held open, never
                                   // ended by the server
        tls_housekeeping_after_reply,  // relayed; the whole answer, then, a moment later, a TLS 1.3
                                       // session ticket and key update on the idle connection
    };

    struct Request {
        std::string method;
        std::string path;
        std::string idempotency_key;
        std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
        std::string body;
        int body_frames = 0;  // the DATA frames that carried the body
        int connection = 0;   // 1 for the first connection the server accepted
        int32_t stream_id = 0;
        Handling handling = Handling::answer;
    };

    // Decides each request's handling; called on the connections' threads, so it must be safe to
    // call from several threads at once.
    using Script = std::function<Handling(const Request&)>;

    // What the server announces in its SETTINGS frame when a connection starts.
    struct Announced {
        uint32_t max_concurrent_streams = 100;
        uint32_t initial_window_size = 65535;
    };

    // `backend` is the fake's root, http://127.0.0.1:port; without a script, every request is
    // answered.
    explicit Http2Server(std::string backend, Script script = {});
    Http2Server(std::string backend, Script script, Announced announced);
    ~Http2Server();
    Http2Server(const Http2Server&) = delete;
    Http2Server& operator=(const Http2Server&) = delete;

    std::string root_url() const;  // https://127.0.0.1:port
    std::vector<Request> requests() const;

    class Connection;

private:
    void accept_connections();
    Handling handling_of(const Request& request) const;
    void record(const Request& request);

    std::string backend_host_;
    int backend_port_ = 0;
    Script script_;
    Announced announced_;
    SSL_CTX* tls_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::list<std::shared_ptr<Connection>> connections_;
    std::list<std::thread> threads_;
    std::thread acceptor_;
};

// What a handling is called in test names and reports.
const char* handling_name(Http2Server::Handling handling);

// Why the fakes of this build have no server over TLS, neither this one nor FakeHttpServer's TLS,
// or null where they have them. A test that needs one is skipped with the reason.
const char* tls_servers_missing();
