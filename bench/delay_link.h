#pragma once

// A slow link on 127.0.0.1: a TCP relay that holds every byte for a fixed time in each direction
// before passing it on, as a long route does. It carries anything, TLS included, unchanged.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class DelayLink {
public:
    DelayLink(const std::string& target_port, std::chrono::milliseconds one_way)
        : target_port_(std::stoi(target_port)), one_way_(one_way)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("the delay link could not listen");
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { accept_connections(); });
    }

    ~DelayLink()
    {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        for (std::thread& pump : pumps_)
            pump.join();
        for (const int socket : sockets_)
            ::close(socket);
        ::close(listener_);
    }

    DelayLink(const DelayLink&) = delete;
    DelayLink& operator=(const DelayLink&) = delete;

    int port() const { return port_; }

private:
    using Clock = std::chrono::steady_clock;

    struct Piece {
        Clock::time_point due;
        std::string bytes;  // empty: the sender closed its side
    };

    static sockaddr_in loopback(int port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    void accept_connections()
    {
        for (;;) {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0 || stopping_)
                return;
            const int server = ::socket(AF_INET, SOCK_STREAM, 0);
            const sockaddr_in target = loopback(target_port_);
            if (::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
                ::close(client);
                ::close(server);
                continue;
            }
            const int yes = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            sockets_.push_back(client);
            sockets_.push_back(server);
            pumps_.emplace_back([this, client, server] { pump(client, server); });
            pumps_.emplace_back([this, client, server] { pump(server, client); });
        }
    }

    // Reads what `from` sends and writes it to `to` once it has been held for the one-way time.
    void pump(int from, int to)
    {
        std::deque<Piece> held;
        bool reading = true;
        while (!stopping_ && (reading || !held.empty())) {
            const auto now = Clock::now();
            while (!held.empty() && held.front().due <= now) {
                if (held.front().bytes.empty())
                    ::shutdown(to, SHUT_WR);
                else
                    write_all(to, held.front().bytes);
                held.pop_front();
            }
            int wait_ms = 20;
            if (!held.empty())
                wait_ms = static_cast<int>(std::clamp<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(held.front().due - now).count(), 0, 20));
            pollfd readable{from, POLLIN, 0};
            if (::poll(&readable, reading ? 1 : 0, wait_ms) > 0 && (readable.revents & (POLLIN | POLLHUP | POLLERR))) {
                char buffer[65536];
                const ssize_t got = ::read(from, buffer, sizeof buffer);
                held.push_back({Clock::now() + one_way_, got > 0 ? std::string(buffer, static_cast<size_t>(got)) : ""});
                reading = got > 0;
            }
        }
    }

    static void write_all(int socket, const std::string& bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t wrote = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (wrote <= 0)
                return;
            sent += static_cast<size_t>(wrote);
        }
    }

    const int target_port_;
    const std::chrono::milliseconds one_way_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::vector<int> sockets_;        // the acceptor's until it ends
    std::list<std::thread> pumps_;    // likewise
    std::thread acceptor_;
};
