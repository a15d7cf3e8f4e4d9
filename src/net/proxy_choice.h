#pragma once

#include "stop_token.h"
#include "transport_error.h"

#include <curl/curl.h>

#include <chrono>
#include <optional>
#include <string>

// The proxy that one request goes through, chosen in this order:
//  1. a proxy variable of the environment, as libcurl reads it (no_proxy, then http_proxy for an
//     http address, https_proxy or HTTPS_PROXY for an https one, then all_proxy or ALL_PROXY),
//     which libcurl then applies itself;
//  2. the desktop's own setting (desktop_proxy.h), asked once per scheme, host and port for the
//     session, on a thread of its own: the first request to a host waits for the answer, within
//     `desktop_answer_limit`, and a stop ends the wait;
//  3. none.
// The first proxy the desktop names is the one: a request never falls back to going straight to
// its server, since a network that sets a proxy may have no other way out, or may forbid one.
// User and password come from the proxy's URL; libcurl signs in with the strongest scheme the
// proxy offers. Reports name the proxy's scheme, host and port, never its user or password.
class ProxyChoice {
public:
    // WPAD may take seconds to find nothing; a desktop that does not answer in this time makes
    // the request fail, never go straight to its server.
    static constexpr std::chrono::seconds desktop_answer_limit{30};

    // Throws TransportError when the desktop did not answer in time, or the request was stopped
    // meanwhile, or the desktop names a proxy of a kind libcurl does not speak.
    static ProxyChoice for_url(const std::string& url, const StopToken* stop);

    // Gives the choice to a handle, after the options every request needs.
    void apply(CURL* handle) const;

    // After the transfer: a proxy that refused the sign-in (407), or could not be reached, or
    // would not open the tunnel, makes one report that names it.
    std::optional<TransportError> failure(CURL* handle, CURLcode code) const;

    // The proxy as reports show it ("http://proxy.example:3128"); empty when none.
    const std::string& shown() const { return shown_; }

private:
    // Given to libcurl; empty when libcurl takes the variables itself, or there is no proxy.
    std::string url_;
    // The request goes through a tunnel even in plain HTTP: see apply.
    bool tunnel_ = false;
    std::string shown_;
};
