#pragma once

#include "http_transport.h"

#include <chrono>
#include <optional>

// When and how long the service client waits before it sends a failed request again, as the
// service's own SDKs do.
struct RetryPolicy {
    int max_retries = 2;
    // Backoff: initial_delay, doubled on each retry, at most max_delay, less up to a quarter of
    // jitter so that many clients do not come back at the same moment.
    std::chrono::milliseconds initial_delay{500};
    std::chrono::milliseconds max_delay{8000};
    // A wait the server asks for (retry-after-ms, Retry-After) is honoured up to this.
    std::chrono::milliseconds max_server_delay{60000};
};

// Whether a request may be sent again after this outcome. A read is retried on a failed or broken
// connection, 408, 429 and 5xx; a creation only where the service surely did not process it:
// the connection could not be made, or 429.
bool should_retry(bool is_read, const std::optional<HttpResponse>& response,
                  const std::optional<TransportError::Kind>& failure);

// The wait before retry number `retry` (0 for the first), from the server's own hint when it gave
// a usable one, from the backoff otherwise.
std::chrono::milliseconds retry_delay(int retry, const std::optional<HttpResponse>& response,
                                      const RetryPolicy& policy);

// The server's hint, from retry-after-ms or Retry-After (seconds, or an HTTP date).
std::optional<std::chrono::milliseconds> server_retry_hint(const HttpResponse& response);
