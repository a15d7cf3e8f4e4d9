#include "retry_policy.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <random>

namespace {

std::optional<double> parse_number(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// A server's hint in milliseconds, kept within what the program could ever wait, so that a huge
// or negative number converts safely; past a day, the caller refuses it anyway.
std::chrono::milliseconds hint_from(double milliseconds)
{
    constexpr double one_day = 24.0 * 3600 * 1000;
    return std::chrono::milliseconds(static_cast<long long>(std::clamp(milliseconds, -1.0, one_day)));
}

double jitter_factor()
{
    thread_local std::mt19937 generator{std::random_device{}()};
    return 1.0 - 0.25 * std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

}  // namespace

bool should_retry(bool is_read, const std::optional<HttpResponse>& response,
                  const std::optional<TransportError::Kind>& failure)
{
    if (failure) {
        if (*failure == TransportError::Kind::not_connected)
            return true;
        return is_read && *failure == TransportError::Kind::other;
    }
    if (!response)
        return false;
    const long status = response->status;
    if (status == 429)
        return true;
    return is_read && (status == 408 || status >= 500);
}

std::optional<std::chrono::milliseconds> server_retry_hint(const HttpResponse& response)
{
    if (const auto ms = parse_number(response.header("retry-after-ms")))
        return hint_from(*ms);
    const std::string after = response.header("retry-after");
    if (const auto seconds = parse_number(after))
        return hint_from(*seconds * 1000);
    const time_t when = after.empty() ? -1 : curl_getdate(after.c_str(), nullptr);
    if (when >= 0)
        return hint_from(std::difftime(when, std::time(nullptr)) * 1000);
    return std::nullopt;
}

std::chrono::milliseconds retry_delay(int retry, const std::optional<HttpResponse>& response,
                                      const RetryPolicy& policy)
{
    if (response) {
        const auto hint = server_retry_hint(*response);
        if (hint && hint->count() >= 0 && *hint <= policy.max_server_delay)
            return *hint;
    }
    const double backoff = std::min(static_cast<double>(policy.initial_delay.count()) * std::pow(2.0, retry),
                                    static_cast<double>(policy.max_delay.count()));
    return std::chrono::milliseconds(static_cast<long long>(backoff * jitter_factor()));
}
