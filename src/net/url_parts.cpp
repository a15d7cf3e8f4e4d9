#include "url_parts.h"

#include <curl/curl.h>

#include <memory>

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// One part, or empty when the URL has none.
std::string part(CURLU* url, CURLUPart which, unsigned int flags)
{
    char* text = nullptr;
    if (curl_url_get(url, which, &text, flags) != CURLUE_OK || !text)
        return "";
    std::string value(text);
    curl_free(text);
    return value;
}

}  // namespace

std::string UrlParts::address() const
{
    return scheme + "://" + host + (port.empty() ? "" : ":" + port);
}

std::optional<UrlParts> url_parts(const std::string& url, bool with_default_port)
{
    const std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    // SOCKS and the desktop's other kinds of proxy are schemes libcurl speaks only to proxies.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    UrlParts parts;
    parts.scheme = part(parsed.get(), CURLUPART_SCHEME, 0);
    parts.host = part(parsed.get(), CURLUPART_HOST, 0);
    parts.port = part(parsed.get(), CURLUPART_PORT, with_default_port ? CURLU_DEFAULT_PORT : 0);
    parts.user = part(parsed.get(), CURLUPART_USER, CURLU_URLDECODE);
    parts.password = part(parsed.get(), CURLUPART_PASSWORD, CURLU_URLDECODE);
    if (parts.scheme.empty() || parts.host.empty())
        return std::nullopt;
    return parts;
}
