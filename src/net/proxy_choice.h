#pragma once

#include "stop_token.h"
#include "transport_error.h"
#include "user_sign_in.h"

#include <curl/curl.h>

#include <chrono>
#include <optional>
#include <string>

// The proxy that one request is given, chosen in this order:
//  1. a proxy variable of the environment: http_proxy for an http address, https_proxy or
//     HTTPS_PROXY for an https one, then all_proxy or ALL_PROXY;
//  2. the desktop's own setting (desktop_proxy.h), asked once per scheme, host and port for the
//     session, on a thread of its own: the first request to a host waits for the answer, within
//     `desktop_answer_limit`, and a stop ends the wait;
//  3. none.
// The choice is given to libcurl explicitly, with no_proxy (or NO_PROXY) as its list of hosts
// kept from any proxy, which libcurl reads by its own rules (names, domains, address ranges,
// "*"); so libcurl reads no variable itself, and what the trace and the reports name is what the
// transfer used. The first proxy the desktop names is the one: a request never falls back to
// going straight to its server, since a network that sets a proxy may have no other way out, or
// may forbid one. User and password come from the proxy's URL; libcurl signs in with the
// strongest scheme the proxy offers. An HTTP(S) proxy whose URL names no user is offered the
// user's own sign-in where the system has one (user_sign_in.h): what browsers answer a company's
// proxy with; a request in the clear goes to it without one, as it is, until the proxy asks for
// it. Reports name the proxy's scheme, host and port, never its user or password.
// What a transfer did, seen from its callbacks, for what the proxy's choice tells of it.
struct ProxyFacts {
    bool request_sent = false;  // a sending of the request went out (beyond the proxy)
    bool sign_in_sent = false;  // a request to the proxy carried a Proxy-Authorization
    long port_tried = 0;        // the port of the last connection libcurl tried to open, 0: none
};

class ProxyChoice {
public:
    // WPAD may take seconds to find nothing; a desktop that does not answer in this time makes
    // the request fail, never go straight to its server.
    static constexpr std::chrono::seconds desktop_answer_limit{30};

    // Throws TransportError when a proxy setting is not a URL, the desktop did not answer in
    // time, the request was stopped meanwhile, or the desktop names a proxy of a kind libcurl
    // does not speak.
    static ProxyChoice for_url(const std::string& url, const StopToken* stop);

    // Gives the choice to a handle, after the options every request needs.
    void apply(CURL* handle) const;

    // After the transfer: whether it went through the proxy, which the first request to a server
    // through it traces once for the session.
    bool note_use(CURL* handle, const ProxyFacts& facts) const;

    // After a failed transfer that went through the proxy (`note_use`): one report that names the
    // proxy when the failure was the proxy's, before the request reached the server (no
    // `request_sent`): a refused or missing sign-in (with the schemes the proxy asked for, when
    // none could answer them), a failed sign-in as the user, a proxy that cannot be reached, or
    // that would not open the way to the server. A refusal of the user's own sign-in where no
    // request carried one (`sign_in_sent`) means that none could be made (no Kerberos ticket),
    // not that the proxy refused one. A proxy that asks for the user's own sign-in on a request
    // in the clear answered in the server's place: `not_processed`, and the next choice for it
    // takes a tunnel, signed in.
    std::optional<TransportError> failure(CURL* handle, CURLcode code, const ProxyFacts& facts) const;

    // The proxy as reports show it ("http://proxy.example:3128"); empty when none.
    const std::string& shown() const { return shown_; }

    // Whether the request goes to an HTTP proxy as it is, with no tunnel, which then relays it
    // (unless no_proxy keeps the server from the proxy).
    bool relays_in_the_clear() const { return !url_.empty() && !socks_ && !tunnel_ && server_in_the_clear_; }

private:
    bool went_through(CURL* handle, const ProxyFacts& facts) const;
    std::string refusal_report(CURL* handle, long status, bool signed_in) const;

    // Given to libcurl; empty: no proxy at all.
    std::string url_;
    std::string no_proxy_;
    // The request goes through a tunnel even in plain HTTP: see apply.
    bool tunnel_ = false;
    // A request in the clear, to a proxy that has not asked for the user's own sign-in: none is
    // offered, and it goes without a tunnel.
    bool sign_in_held_back_ = false;
    bool server_in_the_clear_ = false;  // an http:// request
    bool signs_in_ = false;
    // No user in the proxy's URL: the system's own sign-in, if it has one.
    UserSignIn as_user_;
    bool socks_ = false;
    std::string shown_;
    std::string port_;  // the proxy's, libcurl's default when its URL names none
    std::string server_;
    std::string server_port_;
    std::string source_;  // the variable's name, or "the desktop's setting"
};
