#include "service_client.h"

#include "settings.h"
#include "trace.h"
#include "untrusted_json.h"

#include <chrono>
#include <exception>
#include <random>
#include <thread>

namespace {

// What of the service's own explanation of an error goes into a report, and of its code.
constexpr size_t max_service_message_bytes = 500;
constexpr size_t max_service_code_bytes = 64;

// The service's own explanation of an error answer and its code, when it gave them in its usual
// form, and whether it said that it has no such route.
struct ServiceProblem {
    std::string message;
    std::string code;
    bool route_unknown = false;
};

// The service answers a path it does not serve with its usual error, whose message names the
// method and the path: {"error": {"message": "Invalid URL (POST /v1/threads)", "type":
// "invalid_request_error", ...}}. A proxy's or a web server's 404 says nothing of the kind.
bool says_route_unknown(const nlohmann::json& error)
{
    const auto type = error.find("type");
    const auto message = error.find("message");
    return type != error.end() && *type == "invalid_request_error" && message != error.end() &&
           message->is_string() && message->get_ref<const std::string&>().rfind("Invalid URL (", 0) == 0;
}

ServiceProblem service_problem(const std::string& body)
{
    std::string problem;
    const auto answer = parse_untrusted_json(body, problem);
    if (!answer || !answer->is_object() || !answer->contains("error") || !(*answer)["error"].is_object())
        return {};
    const auto& error = (*answer)["error"];
    const auto text_of = [&error](const char* member, size_t cap) {
        const auto found = error.find(member);
        return found != error.end() && found->is_string() ? cut_text(found->get<std::string>(), cap) : std::string();
    };
    return {text_of("message", max_service_message_bytes), text_of("code", max_service_code_bytes),
            says_route_unknown(error)};
}

// A fresh key for one creation, sent again unchanged with each retry of it, so that the service
// can tell a retry from a new request and act on it once, as the service's own SDKs do.
std::string new_idempotency_key()
{
    thread_local std::mt19937_64 generator{std::random_device{}()};
    static const char digits[] = "0123456789abcdef";
    std::string key = "quorvel-";
    for (int i = 0; i < 32; ++i)
        key += digits[generator() & 0xf];
    return key;
}

// A key that holds a control character would split its header line and add headers of its
// own to every request: it is refused, without being printed.
std::string usable_api_key(std::string api_key)
{
    register_secret(api_key);
    if (!has_control_character(api_key))
        return api_key;
    report_error("OPENAI_API_KEY holds a control character: it is not used, and requests go without a key");
    return {};
}

// False when a stop came first: a closing program does not wait for the whole delay.
bool wait_before_retry(std::chrono::milliseconds delay, const StopToken* stop)
{
    if (stop)
        return stop->wait_for(delay);
    std::this_thread::sleep_for(delay);
    return true;
}

std::string thread_path(const std::string& thread_id)
{
    return "/threads/" + encode_path_segment(thread_id);
}

// The assistant's definition first, then what overrides it. A member left out lets the prompt's
// own setting apply: only what is set is sent. The program keeps no history, so neither does the
// service, whatever the definition says.
nlohmann::json response_body(const ResponseSetup& setup, const std::string& input)
{
    nlohmann::json body = setup.assistant.is_object() ? setup.assistant : nlohmann::json::object();
    if (!setup.prompt_id.empty()) {
        body["prompt"] = {{"id", setup.prompt_id}};
        if (!setup.prompt_version.empty())
            body["prompt"]["version"] = setup.prompt_version;
    }
    if (!setup.model.empty() && body.value("model", nlohmann::json()) != setup.model) {
        // The definition's reasoning settings were chosen for its own model; another model may
        // refuse them.
        body.erase("reasoning");
        body["model"] = setup.model;
    }
    if (!setup.instructions.empty())
        body["instructions"] = setup.instructions;
    body["input"] = input;
    body["store"] = false;
    body["stream"] = true;
    return body;
}

}  // namespace

ServiceClient::ServiceClient(std::string api_key, std::string base_url, std::string ca_file)
    : api_key_(usable_api_key(std::move(api_key))), base_url_(without_trailing_slashes(std::move(base_url))),
      ca_file_(std::move(ca_file))
{
}

ServiceClient::ServiceClient(const Settings& settings)
    : ServiceClient(settings.api_key, settings.base_url, settings.ca_file)
{
}

ServiceClient::Json ServiceClient::create_thread(const StopToken* stop) const
{
    return call("create thread", Kind::creation, "/threads", Json::object(), stop);
}

ServiceClient::Json ServiceClient::create_message(const std::string& thread_id, const std::string& text,
                                                  const StopToken* stop) const
{
    const Json body = {{"role", "user"}, {"content", text}};
    return call("create message", Kind::creation, thread_path(thread_id) + "/messages", body, stop);
}

ServiceClient::Json ServiceClient::create_run(const std::string& thread_id, const std::string& assistant_id,
                                              const StopToken* stop) const
{
    const Json body = {{"assistant_id", assistant_id}};
    return call("create run", Kind::creation, thread_path(thread_id) + "/runs", body, stop);
}

ServiceClient::Json ServiceClient::retrieve_run(const std::string& thread_id, const std::string& run_id,
                                                const StopToken* stop) const
{
    return call("retrieve run", Kind::read, thread_path(thread_id) + "/runs/" + encode_path_segment(run_id),
                std::nullopt, stop);
}

ServiceClient::Json ServiceClient::list_messages(const std::string& thread_id, const StopToken* stop) const
{
    return call("list messages", Kind::read, thread_path(thread_id) + "/messages", std::nullopt, stop);
}

ServiceClient::Json ServiceClient::retrieve_assistant(const std::string& assistant_id, const StopToken* stop) const
{
    return call("retrieve assistant", Kind::read, "/assistants/" + encode_path_segment(assistant_id), std::nullopt,
                stop);
}

ServiceClient::Json ServiceClient::retrieve_model(const std::string& model, const StopToken* stop) const
{
    return call("retrieve model", Kind::read, "/models/" + encode_path_segment(model), std::nullopt, stop,
                Interface::models);
}

void ServiceClient::create_response(const ResponseSetup& setup, const std::string& input,
                                    const EventReader& read_event, const StopToken* stop) const
{
    const Json body = response_body(setup, input);
    HttpRequest request = build_request(Interface::responses, Kind::creation, "/responses", body, stop);
    request.headers.front() = "Accept: text/event-stream";
    // A stream lasts as long as the reply is written, and may be silent while the model
    // thinks: it is bounded between its events instead, and a dead connection is told by the
    // transport's keep-alive probes.
    request.limits.total = std::chrono::milliseconds(0);
    request.limits.stall = std::chrono::seconds(0);

    // The pieces are read inside the transfer's callback, where nothing may throw: what the
    // reader throws is kept, stops the transfer, and is thrown again once the transfer is over.
    ServerSentEventReader events;
    std::exception_ptr reader_failure;
    auto last_event = std::chrono::steady_clock::now();
    request.on_body_piece = [&](const char* data, size_t size) noexcept {
        try {
            for (const ServerSentEvent& event : events.feed(data, size)) {
                last_event = std::chrono::steady_clock::now();
                if (read_event(event))
                    return PieceVerdict::enough;
            }
            return PieceVerdict::more;
        } catch (const ServiceError&) {
            reader_failure = std::current_exception();
        } catch (const std::exception& error) {
            // A stream past the event reader's caps, or memory refused.
            reader_failure = std::make_exception_ptr(ServiceError("create response: " + std::string(error.what())));
        } catch (...) {
            reader_failure = std::make_exception_ptr(ServiceError("create response: the stream could not be read"));
        }
        return PieceVerdict::stop;
    };
    // Comments and keep-alive bytes do not count: a stream whose next event is late is given up.
    const auto between_events = limits_.between_events;
    request.stop_reason = [&last_event, between_events]() -> std::optional<std::string> {
        if (std::chrono::steady_clock::now() - last_event <= between_events)
            return std::nullopt;
        return "no event of the stream for " + std::to_string(between_events.count() / 1000) + " s";
    };

    try {
        send_with_retries("create response", Kind::creation, request);
    } catch (const ServiceError&) {
        // What the reader met explains a stopped transfer best.
        if (reader_failure)
            std::rethrow_exception(reader_failure);
        throw;
    }
    if (reader_failure)
        std::rethrow_exception(reader_failure);
}

HttpRequest ServiceClient::build_request(Interface interface, Kind kind, const std::string& path,
                                         const std::optional<Json>& body, const StopToken* stop) const
{
    HttpRequest request;
    request.method = kind == Kind::read ? "GET" : "POST";
    request.url = base_url_ + path;
    request.stop = stop;
    request.ca_file = ca_file_;
    request.limits = limits_;
    request.headers = {"Accept: application/json"};
    if (interface == Interface::assistants)
        request.headers.push_back("OpenAI-Beta: assistants=v2");
    if (!api_key_.empty())
        request.headers.push_back("Authorization: Bearer " + api_key_);
    if (kind == Kind::creation)
        request.headers.push_back("Idempotency-Key: " + new_idempotency_key());
    if (body) {
        request.headers.push_back("Content-Type: application/json; charset=utf-8");
        request.body = body->dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    return request;
}

ServiceClient::Json ServiceClient::call(const char* operation, Kind kind, const std::string& path,
                                        const std::optional<Json>& body, const StopToken* stop,
                                        Interface interface) const
{
    const HttpRequest request = build_request(interface, kind, path, body, stop);
    return answer_of(operation, send_with_retries(operation, kind, request));
}

HttpResponse ServiceClient::send_with_retries(const char* operation, Kind kind, const HttpRequest& request) const
{
    // The retries here and the transport's own sendings draw on one count.
    Sendings sendings = kind == Kind::read ? Sendings::for_read() : Sendings::for_creation();
    HttpRequest counted = request;
    counted.sendings = &sendings;
    for (int retry = 0;; ++retry) {
        std::optional<HttpResponse> response;
        std::optional<TransportError::Kind> failure;
        std::string failure_text;
        try {
            response = send_http(counted);
            if (response->status >= 200 && response->status <= 299)
                return *response;
        } catch (const TransportError& error) {
            failure = error.kind();
            failure_text = error.what();
        }
        const bool worth_retrying = should_retry(kind == Kind::read, response, failure);
        if (worth_retrying && retry < retry_policy_.max_retries && sendings.left()) {
            if (wait_before_retry(retry_delay(retry, response, retry_policy_), request.stop))
                continue;
            failure = TransportError::Kind::cancelled;
        }
        // The report tells when the request went as often as it may.
        const std::string spent = worth_retrying && !sendings.left() ? "; " + sendings.spent() : std::string();
        if (failure == TransportError::Kind::cancelled)
            throw ServiceError(fail_text(operation, request.stop ? request.stop->why_stopped() : "stopped"));
        if (failure)
            throw ServiceError(fail_text(operation, failure_text + spent), 0, {}, false,
                               failure == TransportError::Kind::proxy);
        const ServiceProblem problem = service_problem(response->body);
        throw ServiceError(fail_text(operation, "HTTP " + std::to_string(response->status) +
                                                    (problem.message.empty() ? "" : ": " + problem.message) + spent),
                           response->status, problem.code, problem.route_unknown);
    }
}

ServiceClient::Json ServiceClient::answer_of(const char* operation, const HttpResponse& response) const
{
    std::string problem;
    std::optional<Json> answer = parse_untrusted_json(response.body, problem);
    if (!answer)
        throw ServiceError(fail_text(operation, problem));
    if (!answer->is_object())
        throw ServiceError(fail_text(operation, "the answer is not a JSON object"));
    return std::move(*answer);
}

std::string ServiceClient::fail_text(const char* operation, const std::string& detail) const
{
    return redact_secret(std::string(operation) + " failed: " + detail, api_key_);
}
