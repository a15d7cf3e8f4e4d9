#include "service_client.h"

#include <QString>
#include <QtGlobal>

#include <thread>

namespace {

std::string environment_value(const char* name)
{
    return qEnvironmentVariable(name).toStdString();
}

// The service's own explanation of an error answer, when it gave one in its usual form.
std::string service_message(const std::string& body)
{
    const auto answer = nlohmann::json::parse(body, nullptr, false);
    if (answer.is_object() && answer.contains("error") && answer["error"].is_object()) {
        const auto& error = answer["error"];
        if (error.contains("message") && error["message"].is_string())
            return error["message"].get<std::string>();
    }
    return {};
}

std::string thread_path(const std::string& thread_id)
{
    return "/threads/" + encode_path_segment(thread_id);
}

}  // namespace

ServiceClient::ServiceClient(std::string api_key, std::string base_url, std::optional<ResponsesSettings> responses)
    : api_key_(std::move(api_key)), base_url_(without_trailing_slashes(std::move(base_url))),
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
                                                    (message.empty() ? "" : ": " + message)));
    }
}

ServiceClient::Json ServiceClient::answer_of(const char* operation, const HttpResponse& response) const
{
    Json answer = Json::parse(response.body, nullptr, false);
    if (!answer.is_object())
        throw ServiceError(fail_text(operation, "the answer is not a JSON object"));
    return answer;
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

ServiceClient& client()
{
    static ServiceClient instance = ServiceClient::from_environment();
    return instance;
}
