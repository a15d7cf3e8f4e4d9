// One message through the Responses interface: one streamed response of the model, stored
// nowhere on the service, read as server-sent events until its final event.

#include "server_sent_events.h"
#include "service_answers.h"
#include "service_client.h"
#include "trace.h"
#include "untrusted_json.h"

#include <chrono>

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

bool is_final_event(const std::string& type)
{
    return type == "response.completed" || type == "response.failed" || type == "response.incomplete";
}

// The events this program acts on; any other event that does not parse is skipped.
bool is_used_event(const std::string& type)
{
    return type == "error" || type == "response.created" || is_final_event(type);
}

// A reply streamed piece by piece is held whole by the window: as long as any answer may be.
constexpr size_t max_streamed_reply_bytes = http_caps::answer_bytes;

// The piece of text of a delta event, or nothing when it carries none.
const std::string* delta_text(const Json& payload)
{
    const auto delta = payload.find("delta");
    return delta != payload.end() && delta->is_string() ? delta->get_ptr<const std::string*>() : nullptr;
}

// Follows the events of one response as they arrive. It runs inside the transfer's callback,
// so it never throws: what goes wrong is kept and stops the transfer.
class ResponseStream {
public:
    using Clock = std::chrono::steady_clock;

    explicit ResponseStream(const ExchangeHooks& hooks) : hooks_(hooks) {}

    PieceVerdict feed(const char* data, size_t size) noexcept
    {
        try {
            for (const ServerSentEvent& event : reader_.feed(data, size)) {
                last_event_ = Clock::now();
                if (!take(event))
                    return PieceVerdict::stop;
                // The final event is all the exchange needs: whatever the server does with
                // the connection afterwards, the reply is not kept waiting for it.
                if (!final_.is_null())
                    return PieceVerdict::enough;
            }
            return PieceVerdict::more;
        } catch (const std::exception& error) {
            fail(error.what());
            return PieceVerdict::stop;
        }
    }

    // Stops a stream whose next event is late, even when keep-alive bytes still come.
    std::optional<std::string> late(std::chrono::milliseconds between_events) const
    {
        if (Clock::now() - last_event_ <= between_events)
            return std::nullopt;
        return "no event of the stream for " + std::to_string(between_events.count() / 1000) + " s";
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
        std::string problem;
        std::optional<Json> payload = parse_untrusted_json(event.data, problem);
        if (!payload || !payload->is_object()) {
            if (!is_used_event(event.event))
                return true;
            return fail(payload ? "an event of the stream is not a JSON object" : "an event of the stream: " + problem);
        }
        const Json type_value = payload->value("type", Json(event.event));
        const std::string type = type_value.is_string() ? type_value.get<std::string>() : std::string();
        if (type == "error")
            return fail(error_text(*payload));
        if (type == "response.output_text.delta") {
            const std::string* piece = delta_text(*payload);
            if (!piece || piece->empty())
                return true;
            // The pieces are kept for the bubble: a server that never ends its reply must not
            // fill the memory with it.
            streamed_bytes_ += piece->size();
            if (streamed_bytes_ > max_streamed_reply_bytes)
                return fail("the reply is longer than " + std::to_string(max_streamed_reply_bytes >> 20) + " MiB");
            if (hooks_.on_text_delta)
                hooks_.on_text_delta(*piece);
            return true;
        }
        if (!payload->contains("response"))
            return true;
        if (type == "response.created") {
            trace_line("Response created: " + record_text((*payload)["response"]));
            hooks_.show_busy();
        } else if (is_final_event(type)) {
            final_ = std::move((*payload)["response"]);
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
    Clock::time_point last_event_ = Clock::now();
    size_t streamed_bytes_ = 0;
};

// The text written before the response stopped stays, followed by why it stopped; a response
// that stopped before any text is an error that names the reason.
void mark_incomplete(std::string& reply, const std::string& reason)
{
    if (reply.empty())
        throw ServiceError("create response: the response stopped before any text (" +
                           (reason.empty() ? std::string("no reason given") : reason) + ")");
    reply += '\n' + incomplete_marker(reason);
}

}  // namespace

std::string ServiceClient::exchange_by_responses(const std::string& text, const ExchangeHooks& hooks) const
{
    Json body = {{"model", responses_->model}, {"input", text}, {"store", false}, {"stream", true}};
    if (!responses_->instructions.empty())
        body["instructions"] = responses_->instructions;
    HttpRequest request = build_request(Kind::creation, "/responses", body, hooks.cancel);
    request.headers.front() = "Accept: text/event-stream";
    // A stream lasts as long as the reply is written: it is bounded between its events instead.
    request.limits.total = std::chrono::milliseconds(0);
    ResponseStream stream(hooks);
    request.on_body_piece = [&stream](const char* data, size_t size) { return stream.feed(data, size); };
    const auto between_events = limits_.between_events;
    request.stop_reason = [&stream, between_events] { return stream.late(between_events); };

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
    std::string reply = response_output_text(response);
    if (status == "incomplete")
        mark_incomplete(reply, incomplete_reason(response));
    return reply;
}
