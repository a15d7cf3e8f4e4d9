#pragma once

#include "test_daemon.h"

#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <string>

// A real proxy for one test: Debian's tinyproxy on 127.0.0.1, started by the test with a
// configuration and a log of its own, and stopped with it. Its log is the proof that a request
// went through it: tinyproxy writes a line for each connection it opens to a server, for plain
// requests and CONNECT tunnels alike.
class TinyProxy {
public:
    struct SignIn {
        std::string user;
        std::string password;
    };

    // With a sign-in, the proxy asks for it (Basic). `port` 0 takes a free port.
    explicit TinyProxy(std::optional<SignIn> sign_in = std::nullopt, int port = 0);
    TinyProxy(const TinyProxy&) = delete;
    TinyProxy& operator=(const TinyProxy&) = delete;

    int port() const { return port_; }
    // http://127.0.0.1:port, and the same with the sign-in as user and password.
    std::string url() const;
    std::string url_with_sign_in() const;

    std::string log() const;
    // The connections the proxy opened to 127.0.0.1:`server_port`, from its log.
    int connections_to(int server_port) const;

private:
    QTemporaryDir folder_;
    std::optional<SignIn> sign_in_;
    int port_ = 0;
    std::unique_ptr<TestDaemon> daemon_;
};

// TLS in front of a proxy on 127.0.0.1, as a company serves its proxy at an https:// address:
// Debian's stunnel, started by the test and stopped with it, on the test CA's certificate for
// 127.0.0.1 or on one that it signed for itself, which no CA of the test's vouches for.
class TlsFront {
public:
    enum class Certificate { test_ca, self_signed };

    TlsFront(int proxy_port, Certificate certificate);
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    // https://127.0.0.1:port
    std::string url() const;

private:
    QTemporaryDir folder_;
    int port_ = 0;
    std::unique_ptr<TestDaemon> daemon_;
};

// Why this machine cannot start stunnel, or null where it can.
const char* tls_front_missing();

// Why this build's tests cannot start tinyproxy, or null where they can. A test that needs it is
// skipped with the reason.
const char* real_proxy_missing();

// A port of 127.0.0.1 that nothing listens on right now.
int free_local_port();
