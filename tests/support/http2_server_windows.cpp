#include "http2_server.h"

#include <stdexcept>

// The Windows build's fakes speak no TLS: Debian ships no OpenSSL for mingw-w64, on which the
// server's TLS and cpp-httplib's would run. The client's side could not use them under Wine
// anyway for HTTP/2: Wine's Schannel negotiates no ALPN, so HTTPS there is HTTP/1.1 only.

const char* tls_servers_missing()
{
    return "Windows build under Wine: no TLS server side in the fakes (no OpenSSL for mingw-w64), "
           "and Wine's Schannel negotiates no ALPN, so no HTTP/2 over TLS";
}

Http2Server::Http2Server(std::string backend, Script script) : Http2Server(std::move(backend), std::move(script), {})
{
}

Http2Server::Http2Server(std::string, Script, Announced)
{
    throw std::runtime_error(tls_servers_missing());
}

Http2Server::~Http2Server() = default;

std::string Http2Server::root_url() const
{
    return {};
}

std::vector<Http2Server::Request> Http2Server::requests() const
{
    return {};
}
