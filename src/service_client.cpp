#include "service_client.h"

#include "trace.h"
#include "untrusted_json.h"

#include <QString>
#include <QtGlobal>

#include <random>
#include <thread>

namespace {

std::string environment_value(const char* name)
{
    return qEnvironmentVariable(name).toStdString();
}

// What of the service's own explanation of an error goes into a report.
constexpr size_t max_service_message_bytes = 500;

// The service's own explanation of an error answer, when it gave one in its usual form.
std::string service_message(const std::string& body)
{
    std::string problem;
    const auto answer = parse_untrusted_json(body, problem);
    if (answer && answer->is_object() && answer->contains("error") && (*answer)["error"].is_object()) {
        const auto& error = (*answer)["error"];
        if (error.contains("message") && error["message"].is_string())
            return cut_text(error["message"].get<std::string>(), max_service_message_bytes);
    }
    return {};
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

std::string thread_path(const std::string& thread_id)
{
    return "/threads/" + encode_path_segment(thread_id);
}

}  // namespace

ServiceClient::ServiceClient(std::string api_key, std::string base_url, std::optional<ResponsesSettings> responses)
    : api_key_(usable_api_key(std::move(api_key))), base_url_(without_trailing_slashes(std::move(base_url))),
      responses_(std::move(responses))
{
}

ServiceClient ServiceClient::from_environment()
{
    std::string base_url = environment_value("OPENAI_BASE_URL");
    if (base_url.empty())
        base_url = default_base_url;
    std::optional<ResponsesSettings> responses;
    if (const std::string model = environment_value("OPENAI_MODEL"); !model.empty())
        responses = ResponsesSettings{model, environment_value("OPENAI_INSTRUCTIONS")};
    return ServiceClient(environment_value("OPENAI_API_KEY"), base_url, responses);
}

std::string ServiceClient::exchange(const std::string& text, const std::string& assistant_id,
                                    const ExchangeHooks& hooks) const
{
    return responses_ ? exchange_by_responses(text, hooks) : exchange_by_assistants(text, assistant_id, hooks);
}

ServiceClient::Json ServiceClient::create_thread(CancelFlag cancel) const
{
    return call("create thread", Kind::creation, "/threads", Json::object(), cancel);
}

ServiceClient::Json ServiceClient::create_message(const std::string& thread_id, const std::string& text,
                                                  CancelFlag cancel) const
{
    const Json body = {{"role", "user"}, {"content", text}};
    return call("create message", Kind::creation, thread_path(thread_id) + "/messages", body, cancel);
}

ServiceClient::Json ServiceClient::create_run(const std::string& thread_id, const std::string& assistant_id,
                                              CancelFlag cancel) const
{
    const Json body = {{"assistant_id", assistant_id}};
    return call("create run", Kind::creation, thread_path(thread_id) + "/runs", body, cancel);
}

ServiceClient::Json ServiceClient::retrieve_run(const std::string& thread_id, const std::string& run_id,
                                                CancelFlag cancel) const
{
    return call("retrieve run", Kind::read, thread_path(thread_id) + "/runs/" + encode_path_segment(run_id),
                std::nullopt, cancel);
}

ServiceClient::Json ServiceClient::list_messages(const std::string& thread_id, CancelFlag cancel) const
{
    return call("list messages", Kind::read, thread_path(thread_id) + "/messages", std::nullopt, cancel);
}

HttpRequest ServiceClient::build_request(Kind kind, const std::string& path, const std::optional<Json>& body,
                                         CancelFlag cancel) const
{
    HttpRequest request;
    request.method = kind == Kind::read ? "GET" : "POST";
    request.url = base_url_ + path;
    request.cancel = cancel;
    request.limits = limits_;
    request.headers = {"Accept: application/json"};
    if (responses_ == std::nullopt)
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
                                        const std::optional<Json>& body, CancelFlag cancel) const
{
    return answer_of(operation, send_with_retries(operation, kind, build_request(kind, path, body, cancel)));
}

HttpResponse ServiceClient::send_with_retries(const char* operation, Kind kind, const HttpRequest& request) const
{
    for (int retry = 0;; ++retry) {
        std::optional<HttpResponse> response;
        std::optional<TransportError::Kind> failure;
        std::string failure_text;
        try {
            response = send_http(request);
            if (response->status >= 200 && response->status <= 299)
                return *response;
        } catch (const TransportError& error) {
            failure = error.kind();
            failure_text = error.what();
        }
        if (retry < retry_policy_.max_retries && should_retry(kind == Kind::read, response, failure)) {
            wait_before_retry(operation, retry_delay(retry, response, retry_policy_), request.cancel);
            continue;
        }
        if (failure == TransportError::Kind::cancelled)
            throw ServiceError(fail_text(operation, "stopped as the program closes"));
        if (failure)
            throw ServiceError(fail_text(operation, failure_text));
        const std::string message = service_message(response->body);
        throw ServiceError(fail_text(operation, "HTTP " + std::to_string(response->status) +
                                                    (message.empty() ? "" : ": " + message)),
                           response->status);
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

// Sleeps in short steps so that a closing program need not wait for the whole delay.
void ServiceClient::wait_before_retry(const char* operation, std::chrono::milliseconds delay, CancelFlag cancel) const
{
    const auto until = std::chrono::steady_clock::now() + delay;
    while (std::chrono::steady_clock::now() < until) {
        if (cancel && cancel->load())
            throw ServiceError(fail_text(operation, "stopped as the program closes"));
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(50), until - std::chrono::steady_clock::now()));
    }
}

std::string ServiceClient::fail_text(const char* operation, const std::string& detail) const
{
    return redact_secret(std::string(operation) + " failed: " + detail, api_key_);
}

std::string retired_protocol_advice(const std::string& base_url, const ServiceError& create_thread_failure)
{
    if (create_thread_failure.http_status() != 404 || base_url != ServiceClient::default_base_url)
        return {};
    return "; the service no longer serves the Assistants protocol: set OPENAI_MODEL to a model name to switch to "
           "the Responses protocol";
}

ServiceClient& client()
{
    static ServiceClient instance = ServiceClient::from_environment();
    return instance;
}
