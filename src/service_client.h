#pragma once

#include "http_transport.h"
#include "retry_policy.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

// A failed call to the assistant service. The text names the operation, the HTTP status when
// there was one, and the service's own message; it never holds the API key.
class ServiceError : public std::runtime_error {
public:
    explicit ServiceError(const std::string& text, int http_status = 0)
        : std::runtime_error(text), http_status_(http_status)
    {
    }
    // The HTTP status of the service's answer that failed the call, 0 when there was none.
    int http_status() const { return http_status_; }

private:
    int http_status_;
};

// What a newcomer must do when the service's own address answers 404 to the creation of a
// thread: the service retired the Assistants protocol on 2026-08-26. Empty for any other failure.
std::string retired_protocol_advice(const std::string& base_url, const ServiceError& create_thread_failure);

// How a worker waits for its run to end.
struct PollingPolicy {
    // Waited before each retrieval of the run.
    std::chrono::milliseconds interval{1000};
    // The service expires a run after ten minutes; a run still going after this many
    // retrievals is given up, so that no worker polls for ever.
    int max_polls = 660;
};

// What one exchange needs from the worker that runs it.
struct ExchangeHooks {
    // Called once the work exists on the service (the run, or the response), to show the busy
    // indicator.
    std::function<void()> show_busy;
    // Waits the given time unless the worker is asked to stop; false when stopped.
    std::function<bool(std::chrono::milliseconds)> wait;
    const std::atomic<bool>* cancel = nullptr;
    PollingPolicy polling;
    // Called on the worker with each piece of the reply's text as the service streams it
    // (Responses protocol); the returned reply is still the final response's whole text. Unset:
    // the pieces are not looked at.
    std::function<void(const std::string&)> on_text_delta;
};

// The Responses protocol's settings: with a model, each message is one response of that model
// instead of a thread and a run of an assistant.
struct ResponsesSettings {
    std::string model;
    std::string instructions;  // empty: none sent
};

// The client of the assistant service. Two protocols stand behind `exchange`: the Assistants
// interface (v2: threads, messages, runs), and, when a model is set, the Responses interface.
// It holds no conversation state and no lock: every call builds its own request, so all
// workers share one client.
class ServiceClient {
public:
    using Json = nlohmann::json;
    using CancelFlag = const std::atomic<bool>*;

    static constexpr const char* default_base_url = "https://api.openai.com/v1";

    // An empty key means no key: requests then carry no Authorization header at all.
    ServiceClient(std::string api_key, std::string base_url, std::optional<ResponsesSettings> responses = std::nullopt);

    // The key from OPENAI_API_KEY, the address from OPENAI_BASE_URL (or the service's own), and
    // the Responses protocol when OPENAI_MODEL is set (with OPENAI_INSTRUCTIONS).
    static ServiceClient from_environment();

    // Sends one message in a conversation of its own and returns the reply's text, empty when
    // there is none. Writes the protocol's trace lines as it goes; throws ServiceError.
    std::string exchange(const std::string& text, const std::string& assistant_id, const ExchangeHooks& hooks) const;

    Json create_thread(CancelFlag cancel = nullptr) const;
    Json create_message(const std::string& thread_id, const std::string& text, CancelFlag cancel = nullptr) const;
    Json create_run(const std::string& thread_id, const std::string& assistant_id, CancelFlag cancel = nullptr) const;
    Json retrieve_run(const std::string& thread_id, const std::string& run_id, CancelFlag cancel = nullptr) const;
    Json list_messages(const std::string& thread_id, CancelFlag cancel = nullptr) const;

    const std::string& base_url() const { return base_url_; }

    // Set before the client is shared, never while calls run.
    void set_retry_policy(const RetryPolicy& policy) { retry_policy_ = policy; }
    void set_limits(const HttpLimits& limits) { limits_ = limits; }

private:
    enum class Kind { creation, read };

    std::string exchange_by_assistants(const std::string& text, const std::string& assistant_id,
                                       const ExchangeHooks& hooks) const;
    std::string exchange_by_responses(const std::string& text, const ExchangeHooks& hooks) const;
    HttpResponse send_with_retries(const char* operation, Kind kind, const HttpRequest& request) const;
    Json call(const char* operation, Kind kind, const std::string& path, const std::optional<Json>& body,
              CancelFlag cancel) const;
    HttpRequest build_request(Kind kind, const std::string& path, const std::optional<Json>& body,
                              CancelFlag cancel) const;
    Json answer_of(const char* operation, const HttpResponse& response) const;
    void wait_before_retry(const char* operation, std::chrono::milliseconds delay, CancelFlag cancel) const;
    std::string fail_text(const char* operation, const std::string& detail) const;

    std::string api_key_;
    std::string base_url_;
    std::optional<ResponsesSettings> responses_;
    RetryPolicy retry_policy_;
    HttpLimits limits_;
};

// The one service client of the process, made from the environment on first use; the program
// makes it at start, before any window exists, so the key is fixed for the whole run.
ServiceClient& client();
