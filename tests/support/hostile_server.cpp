#include "hostile_server.h"

#include "sockets.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

size_t content_length(const std::string& head)
{
    const std::string lowered = lower(head);
    const size_t at = lowered.find("\r\ncontent-length:");
    return at == std::string::npos ? 0 : std::stoul(head.substr(at + 17));
}

// Adds what the socket has to `pending`; false once the peer has closed or the socket failed.
bool receive_more(int socket, std::string& pending)
{
    char buffer[65536];
    const ssize_t got = ::recv(socket, buffer, sizeof(buffer), 0);
    if (got <= 0)
        return false;
    pending.append(buffer, static_cast<size_t>(got));
    return true;
}

// A socket listening on 127.0.0.1:`port` (0: any free port, then read back into `port`), or -1.
// The port may be taken again while connections of an earlier listener linger (SO_REUSEADDR).
int listen_on(int& port)
{
    const int listener = static_cast<int>(::socket(AF_INET, SOCK_STREAM, 0));
    if (listener < 0)
        return -1;
    const int reuse = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof(reuse));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t length = sizeof(address);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listener, 64) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close_socket(listener);
        return -1;
    }
    port = ntohs(address.sin_port);
    return listener;
}

}  // namespace

HostileServer::HostileServer(Script script) : script_(std::move(script))
{
    start_sockets();
    listener_ = listen_on(port_);
    if (listener_ < 0)
        throw std::runtime_error("the hostile server could not listen on 127.0.0.1");
    acceptor_ = std::thread([this] { accept_connections(); });
}

HostileServer::~HostileServer()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        for (const int socket : sockets_)
            stop_receiving(socket);
    }
    stopping_signal_.notify_all();
    {
        // Between a refusal and its end there is no listener.
        std::lock_guard<std::mutex> lock(mutex_);
        if (listener_ >= 0)
            stop_accepting(listener_);
    }
    acceptor_.join();
    if (listener_ >= 0)
        close_listener(listener_);
    for (auto& thread : threads_)
        thread.join();
    for (const int socket : sockets_)
        close_stopped_socket(socket);
}

std::string HostileServer::root_url() const
{
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<HostileServer::Request> HostileServer::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

int HostileServer::count(const std::string& method, const std::string& target_prefix) const
{
    const auto all = requests();
    return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const Request& request) {
        return request.method == method && request.target.rfind(target_prefix, 0) == 0;
    }));
}

std::string HostileServer::answer(int status, const std::string& body, const std::string& extra_headers)
{
    return "HTTP/1.1 " + std::to_string(status) + " Whatever\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + extra_headers + "\r\n" + body;
}

void HostileServer::accept_connections()
{
    while (!stopping_) {
        const int socket = static_cast<int>(::accept(listener_, nullptr, nullptr));
        if (socket < 0) {
            if (reopen_after_refusal())
                continue;
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
            close_socket(socket);
            return;
        }
        sockets_.push_back(socket);
        threads_.emplace_back([this, socket] { serve(socket); });
    }
}

void HostileServer::refuse_connections(std::chrono::milliseconds how_long)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || refused_until_ || listener_ < 0)
        return;
    refused_until_ = std::chrono::steady_clock::now() + how_long;
    stop_accepting(listener_);
}

bool HostileServer::reopen_after_refusal()
{
    std::optional<std::chrono::steady_clock::time_point> until;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || !refused_until_)
            return false;
        until = refused_until_;
        close_listener(listener_);
        listener_ = -1;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*until - std::chrono::steady_clock::now());
    if (!pause(std::max(left, std::chrono::milliseconds(0))))
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    refused_until_.reset();
    if (stopping_)
        return false;
    listener_ = listen_on(port_);
    return listener_ >= 0;
}

void HostileServer::serve(int socket)
{
    std::string pending;
    for (int nth = 1; !stopping_; ++nth) {
        Request request;
        request.nth_on_connection = nth;
        if (!read_request(socket, pending, request))
            break;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(request);
        }
        const Reply reply = script_(request);
        const bool sent = send_reply(socket, reply);
        if (reply.refuse_for.count() > 0)
            refuse_connections(reply.refuse_for);
        if (!sent)
            break;
        if (reply.then == Reply::Then::close) {
            pause(reply.close_after);
            break;
        }
        if (reply.then == Reply::Then::hold) {
            pause(std::chrono::hours(1));
            break;
        }
    }
    // A server that stops has ended the connection itself (on Windows, closed its socket).
    if (!stopping_)
        ::shutdown(socket, SHUT_RDWR);
}

bool HostileServer::read_request(int socket, std::string& pending, Request& request)
{
    size_t head_end;
    while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
        if (!receive_more(socket, pending))
            return false;
    }
    const std::string head = pending.substr(0, head_end + 2);
    const size_t body_length = content_length(head);
    while (pending.size() < head_end + 4 + body_length) {
        if (!receive_more(socket, pending))
            return false;
    }
    const size_t space = head.find(' ');
    request.method = head.substr(0, space);
    request.target = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
    const size_t first_line_end = head.find("\r\n");
    request.header_lines = head.substr(first_line_end + 2);
    request.body = pending.substr(head_end + 4, body_length);
    pending.erase(0, head_end + 4 + body_length);
    return true;
}

bool HostileServer::send_reply(int socket, const Reply& reply)
{
    const size_t paced_from = reply.pace.count() == 0 ? reply.bytes.size() : std::min(reply.paced_from, reply.bytes.size());
    if (paced_from > 0 && ::send(socket, reply.bytes.data(), paced_from, MSG_NOSIGNAL) < 0)
        return false;
    for (size_t at = paced_from; at < reply.bytes.size(); ++at) {
        if (!pause(reply.pace) || ::send(socket, &reply.bytes[at], 1, MSG_NOSIGNAL) != 1)
            return false;
    }
    if (reply.afterwards.empty())
        return true;
    return pause(reply.afterwards_delay) &&
           ::send(socket, reply.afterwards.data(), reply.afterwards.size(), MSG_NOSIGNAL) >= 0;
}

bool HostileServer::pause(std::chrono::milliseconds delay)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return !stopping_signal_.wait_for(lock, delay, [this] { return stopping_.load(); });
}
