#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A server on 127.0.0.1 that speaks HTTP badly on purpose, at the level of bytes on the socket,
// for what a well-behaved server library cannot do: close a kept-alive connection after reading
// a request without a byte of answer, or trickle the status line and headers. Each request read
// whole is recorded and answered as the test's script says.
class HostileServer {
public:
    struct Request {
        std::string method;
        std::string target;
        std::string header_lines;  // as sent, after the request line, each ending in CRLF
        std::string body;
        int nth_on_connection = 0;  // 1 for the first request on its connection
    };

    struct Reply {
        enum class Then {
            keep_alive,  // wait for the next request on the connection
            close,       // close the connection
            hold,        // keep the connection open, silent, until the server stops
        };
        std::string bytes;  // sent as they are; empty sends nothing
        Then then = Then::keep_alive;
        // When set, the bytes from `paced_from` on go out one at a time, this long apart.
        std::chrono::milliseconds pace{0};
        size_t paced_from = 0;
        // Bytes sent on their own once `bytes` are out and this long has passed: what a broken
        // server or intermediary sends while the connection is idle.
        std::string afterwards = {};
        std::chrono::milliseconds afterwards_delay{0};
        // When set, the server refuses every connection for this long once the bytes are out,
        // before it ends the connection as `then` says: a server that crashed and restarts.
        std::chrono::milliseconds refuse_for{0};
        // With `close`, the connection stays open this long first, reading nothing more: what
        // the client sends on it meanwhile gets no answer (a proxy that serves one request a
        // connection, and says nothing of it).
        std::chrono::milliseconds close_after{0};
    };

    using Script = std::function<Reply(const Request&)>;

    explicit HostileServer(Script script);
    ~HostileServer();
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    std::string root_url() const;
    std::vector<Request> requests() const;
    int count(const std::string& method, const std::string& target_prefix) const;

    // A whole HTTP/1.1 answer with its Content-Length.
    static std::string answer(int status, const std::string& body, const std::string& extra_headers = "");

private:
    void accept_connections();
    // Stops listening at once, so that connections are refused, until `reopen_after_refusal`.
    void refuse_connections(std::chrono::milliseconds how_long);
    // On the accepting thread, once its listener is down: false when the server is stopping.
    bool reopen_after_refusal();
    void serve(int socket);
    bool read_request(int socket, std::string& pending, Request& request);
    bool send_reply(int socket, const Reply& reply);
    // Waits, or less when the server stops; false once it is stopping.
    bool pause(std::chrono::milliseconds delay);

    Script script_;
    int listener_ = -1;
    int port_ = 0;
    std::optional<std::chrono::steady_clock::time_point> refused_until_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::condition_variable stopping_signal_;
    std::vector<Request> requests_;
    std::vector<int> sockets_;
    std::list<std::thread> threads_;
    std::thread acceptor_;
};
