#pragma once

#include <optional>
#include <string>

// A URL's parts as libcurl's URL API reads them, user and password percent-decoded. A URL
// without a scheme is taken as libcurl takes a proxy's: http.
struct UrlParts {
    std::string scheme;    // in lower case
    std::string host;      // an IPv6 address in brackets
    std::string port;      // empty when the URL names none (see `with_default_port`)
    std::string user;      // empty when none
    std::string password;  // empty when none

    // scheme://host, and :port when the URL names one.
    std::string address() const;
};

// Null when libcurl does not take the text as a URL. With `with_default_port`, a URL that names
// no port gets its scheme's (443 for https).
std::optional<UrlParts> url_parts(const std::string& url, bool with_default_port = false);
