// One message through the Responses interface: one streamed response of the model, stored
// nowhere on the service, read as server-sent events until its final event.

#include "server_sent_events.h"
#include "service_answers.h"
#include "service_client.h"
#include "trace.h"

using Json = nlohmann::json;

namespace {

// "code: message" of an error event or of a failed response's error.
std::string error_text(const Json& error)
{
    const Json code = error.value("code", Json());
    const Json message = error.value("message", Json());
    std::string text = code.is_string() ? code.get<std::string>() + ": " : std::string();
    return text + (message.is_string() ? message.get<std::string>() : std::string("the service sent an error"));
}

// Follows the events of one response as they arrive. It runs inside the transfer's callback,
// so it never throws: what goes wrong is kept and stops the transfer.
class ResponseStream {
public:
    explicit ResponseStream(const ExchangeHooks& hooks) : hooks_(hooks) {}

    bool feed(const char* data, size_t size)
    {
        for (const ServerSentEvent& event : reader_.feed(data, size)) {
            if (!take(event))
                return false;
        }
        return true;
    }

    // A problem met in the stream (an error event, an event that is not JSON) explains a stopped
    // transfer best.
    void throw_if_problem() const
    {
        if (!problem_.empty())
            throw ServiceError("create response: " + problem_);
    }

    // The final response record; throws ServiceError when the stream did not bring one.
    const Json& final_response() const
    {
        throw_if_problem();
        if (final_.is_null())
            throw ServiceError("create response: the stream ended before the response was final");
        return final_;
    }

private:
    bool take(const ServerSentEvent& event)
    {
        if (event.data == "[DONE]")
            return true;
        const Json payload = Json::parse(event.data, nullptr, false);
        if (!payload.is_object())
            return fail("an event of the stream is not a JSON object");
        const Json type = payload.value("type", Json(event.event));
        if (type == "error")
            return fail(error_text(payload));
        if (type == "response.created" && payload.contains("response")) {
            trace_line("Response created: " + record_text(payload["response"]));
            hooks_.show_busy();
        } else if ((type == "response.completed" || type == "response.failed" || type == "response.incomplete") &&
                   payload.contains("response")) {
            final_ = payload["response"];
        }
        return true;
    }

    bool fail(const std::string& problem)
    {
        problem_ = problem;
        return false;
    }

    const ExchangeHooks& hooks_;
    ServerSentEventReader reader_;
    Json final_;
    std::string problem_;
};

}  // namespace

std::string ServiceClient::exchange_by_responses(const std::string& text, const ExchangeHooks& hooks) const
{
    Json body = {{"model", responses_->model}, {"input", text}, {"store", false}, {"stream", true}};
    if (!responses_->instructions.empty())
        body["instructions"] = responses_->instructions;
    HttpRequest request = build_request(Kind::creation, "/responses", body, hooks.cancel);
    request.headers.front() = "Accept: text/event-stream";
    ResponseStream stream(hooks);
    request.on_body_piece = [&stream](const char* data, size_t size) { return stream.feed(data, size); };

    try {
        send_with_retries("create response", Kind::creation, request);
    } catch (const ServiceError&) {
        stream.throw_if_problem();
        throw;
    }
    const Json& response = stream.final_response();
    const std::string status = response_status(response);
    trace_line("Response status: " + status);
    if (status == "failed" && response.contains("error") && response["error"].is_object())
        report_error("Response failed: " + error_text(response["error"]));
    return response_output_text(response);
}
