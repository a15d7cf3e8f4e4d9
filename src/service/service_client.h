#pragma once

#include "http_transport.h"
#include "response_setup.h"
#include "retry_policy.h"
#include "server_sent_events.h"
#include "service_error.h"
#include "stop_token.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

struct Settings;

// The client of the assistant service: its operations as plain calls, each returning the
// service's answer or throwing ServiceError, named after the operation. Failed calls are sent
// again as the retry policy allows. It holds no conversation state and no lock: every call
// builds its own request, so all workers share one client. A call given a stop token ends as
// soon as a stop is requested.
class ServiceClient {
public:
    using Json = nlohmann::json;

    // Reads a streamed answer event by event; returns true once it has all it needs, which ends
    // the transfer as a success. What it throws ends the transfer and reaches the caller.
    using EventReader = std::function<bool(const ServerSentEvent& event)>;

    // An empty key means no key: requests then carry no Authorization header at all. An empty CA
    // file means the system's own bundle.
    ServiceClient(std::string api_key, std::string base_url, std::string ca_file = {});
    explicit ServiceClient(const Settings& settings);

    // The Assistants interface (v2).
    Json create_thread(const StopToken* stop = nullptr) const;
    Json create_message(const std::string& thread_id, const std::string& text, const StopToken* stop = nullptr) const;
    Json create_run(const std::string& thread_id, const std::string& assistant_id,
                    const StopToken* stop = nullptr) const;
    Json retrieve_run(const std::string& thread_id, const std::string& run_id, const StopToken* stop = nullptr) const;
    Json list_messages(const std::string& thread_id, const StopToken* stop = nullptr) const;
    // Reads the assistant's record; changes nothing on the service.
    Json retrieve_assistant(const std::string& assistant_id, const StopToken* stop = nullptr) const;

    // The Models interface: the model's record, with its `shutdown_date` once the service has
    // announced one. Changes nothing on the service.
    Json retrieve_model(const std::string& model, const StopToken* stop = nullptr) const;

    // The Responses interface: one response to `input` as `setup` asks, stored nowhere on the
    // service, streamed as server-sent events that go to `read_event` as they arrive. A stream
    // whose next event is later than the limits allow fails.
    void create_response(const ResponseSetup& setup, const std::string& input, const EventReader& read_event,
                         const StopToken* stop = nullptr) const;

    const std::string& base_url() const { return base_url_; }
    // Whether requests carry a key: without one, the service answers nothing but a refusal.
    bool has_key() const { return !api_key_.empty(); }

    // Set before the client is shared, never while calls run.
    void set_retry_policy(const RetryPolicy& policy) { retry_policy_ = policy; }
    void set_limits(const HttpLimits& limits) { limits_ = limits; }

private:
    enum class Kind { creation, read };
    enum class Interface { assistants, responses, models };

    Json call(const char* operation, Kind kind, const std::string& path, const std::optional<Json>& body,
              const StopToken* stop, Interface interface = Interface::assistants) const;
    HttpRequest build_request(Interface interface, Kind kind, const std::string& path,
                              const std::optional<Json>& body, const StopToken* stop) const;
    HttpResponse send_with_retries(const char* operation, Kind kind, const HttpRequest& request) const;
    Json answer_of(const char* operation, const HttpResponse& response) const;
    std::string fail_text(const char* operation, const std::string& detail) const;

    std::string api_key_;
    std::string base_url_;
    std::string ca_file_;
    RetryPolicy retry_policy_;
    HttpLimits limits_;
};
