#pragma once

#include <httplib.h>

#include <chrono>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One request as the fake server received it off the wire.
struct RecordedRequest {
    std::string method;
    std::string path;    // decoded, as routed
    std::string target;  // as sent, still percent-encoded
    std::string body;
    httplib::Headers headers;
    const void* in_flight = nullptr;  // the server's request object while it is being handled
    int remote_port = 0;              // tells the client's connections apart

    std::string header(const std::string& name) const;
    bool has_header(const std::string& name) const { return headers.find(name) != headers.end(); }
};

// A real HTTP server on 127.0.0.1 and a free port, run on its own thread for one test, that
// records every request. Subclasses add the routes of the service they stand for.
class FakeHttpServer {
public:
    // A certificate and its key, in PEM files, for a server that speaks HTTPS.
    struct Tls {
        std::string certificate_file;
        std::string key_file;
    };

    explicit FakeHttpServer(const Tls* tls = nullptr);
    virtual ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    std::string root_url() const;  // http:// or https://127.0.0.1:port
    int port() const { return port_; }
    std::vector<RecordedRequest> requests() const;
    // The connections the requests came on.
    int connections() const;

protected:
    // Binds (to `port`, or to a free port when it is 0) and starts serving; called by a subclass
    // once its routes are in place.
    void start(int port = 0);
    void stop();
    // Adds a route whose requests are recorded with their bodies.
    void route(const std::string& method, const std::string& pattern, httplib::Server::Handler handler);
    // Waits `delay`, or less when the server is being stopped, so that no test hangs on it.
    void pause(std::chrono::milliseconds delay);

    std::unique_ptr<httplib::Server> server_;
    mutable std::mutex mutex_;

private:
    std::condition_variable stopping_signal_;
    bool stopping_ = false;
    std::vector<RecordedRequest> requests_;
    std::thread thread_;
    int port_ = 0;
    bool tls_ = false;
};
