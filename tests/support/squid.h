#pragma once

#include "test_daemon.h"

#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <string>

class KerberosRealm;

// A company's proxy for one test: Debian's squid on 127.0.0.1, with a configuration, logs and
// keys in a temporary folder of its own, started by the test and stopped with it. It signs
// people in as a company's does: with Kerberos (Negotiate, checked by squid's own
// negotiate_kerberos_auth against the proxy's keytab from a test's realm) and with a password
// (Basic, checked by basic_ncsa_auth), in that order of preference, or not at all.
class Squid {
public:
    struct Options {
        const KerberosRealm* kerberos = nullptr;  // Negotiate, for HTTP/localhost of this realm
        std::optional<std::string> basic_user;    // Basic, for this user with `basic_password`
        // squid's shipped rules: a tunnel only to port 443, plain requests to any port.
        bool tunnels_to_443_only = false;
    };
    static constexpr const char* basic_password = "Bob-Squid-Pass-3e81";

    explicit Squid(const Options& options);
    Squid(const Squid&) = delete;
    Squid& operator=(const Squid&) = delete;

    int port() const { return port_; }
    // http://localhost:port: the name whose principal the proxy holds.
    std::string url() const;
    // What squid served, a line a request: "TCP_TUNNEL/200 CONNECT 127.0.0.1:4242 user=alice@CORP.TEST".
    std::string access_log() const;
    // The schemes of the Proxy-Authorization each request carried, a line a request, "-" for none.
    std::string sign_in_log() const;

    // Why this machine cannot start one, or null.
    static const char* missing();

private:
    std::string read(const char* name) const;

    QTemporaryDir folder_;
    int port_ = 0;
    std::unique_ptr<TestDaemon> daemon_;
};
