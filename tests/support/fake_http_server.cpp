#include "fake_http_server.h"

#include "server_connections.h"

#include <cstdlib>
#include <set>
#include <stdexcept>

std::string RecordedRequest::header(const std::string& name) const
{
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

FakeHttpServer::FakeHttpServer(const Tls* tls) : tls_(tls != nullptr)
{
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
    if (tls)
        server_ = std::make_unique<httplib::SSLServer>(tls->certificate_file.c_str(), tls->key_file.c_str());
    else
        server_ = std::make_unique<httplib::Server>();
#else
    if (tls)
        throw std::runtime_error("this build of the fakes has no TLS server side");
    server_ = std::make_unique<httplib::Server>();
#endif
}

FakeHttpServer::~FakeHttpServer()
{
    stop();
}

void FakeHttpServer::start(int port)
{
    // Room for every connection a test keeps open at once: kept-alive connections hold a
    // thread each.
    server_->new_task_queue = [] { return new httplib::ThreadPool(96); };
    server_->set_keep_alive_max_count(1000);
    // Without it, a response's second write waits for the client's delayed acknowledgement.
    server_->set_tcp_nodelay(true);
    // Every request is recorded before routing, also those that match no route.
    server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back({request.method, request.path, request.target, request.body, request.headers, &request,
                             request.remote_port});
        return httplib::Server::HandlerResponse::Unhandled;
    });
    if (port == 0)
        port_ = server_->bind_to_any_port("127.0.0.1");
    else
        port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
    if (port_ <= 0)
        throw std::runtime_error("the fake server could not listen on 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // The socket already takes connections; wait until the loop runs, so that stop() reaches it.
    while (!server_->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void FakeHttpServer::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    stopping_signal_.notify_all();
    // The server's threads wait on kept-alive connections until they close.
    server_->stop();
    close_connections_accepted_on(port_);
    if (thread_.joinable())
        thread_.join();
}

void FakeHttpServer::route(const std::string& method, const std::string& pattern, httplib::Server::Handler handler)
{
    // The body is read after the pre-routing record was made: add it to that record here.
    auto with_body = [this, handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = requests_.rbegin(); it != requests_.rend(); ++it) {
                if (it->in_flight == &request) {
                    it->body = request.body;
                    break;
                }
            }
        }
        handler(request, response);
    };
    if (method == "GET")
        server_->Get(pattern, with_body);
    else
        server_->Post(pattern, with_body);
}

std::string FakeHttpServer::root_url() const
{
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

int FakeHttpServer::connections() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::set<int> ports;
    for (const RecordedRequest& request : requests_)
        ports.insert(request.remote_port);
    return static_cast<int>(ports.size());
}

void FakeHttpServer::pause(std::chrono::milliseconds delay)
{
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_signal_.wait_for(lock, delay, [this] { return stopping_; });
}
