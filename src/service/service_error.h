#pragma once

#include <stdexcept>
#include <string>

// A failed call to the assistant service, or an answer of it that the exchange cannot use. The
// text names the operation, the HTTP status when there was one, and the service's own message;
// it never holds the API key.
class ServiceError : public std::runtime_error {
public:
    explicit ServiceError(const std::string& text, int http_status = 0, std::string code = {},
                          bool route_unknown = false, bool proxy_failed = false)
        : std::runtime_error(text),
          http_status_(http_status),
          code_(std::move(code)),
          route_unknown_(route_unknown),
          proxy_failed_(proxy_failed)
    {
    }
    // The HTTP status of the service's answer that failed the call, 0 when there was none.
    int http_status() const { return http_status_; }
    // The service's own code for the error ("model_not_found"), empty when it gave none.
    const std::string& code() const { return code_; }
    // The service itself said, in its own JSON error, that it has no such route ("Invalid URL
    // (POST /v1/threads)"): not a proxy's page, nor any other 404.
    bool route_unknown() const { return route_unknown_; }
    // The proxy refused the sign-in or the tunnel, or the desktop named no proxy: asking again
    // at once would not help, and a wrong password sent again may lock the user's account.
    bool proxy_failed() const { return proxy_failed_; }

private:
    int http_status_;
    std::string code_;
    bool route_unknown_;
    bool proxy_failed_;
};
