#include "responses_protocol.h"

#include "model_check.h"
#include "service_answers.h"
#include "service_client.h"
#include "text_delta_event.h"
#include "trace.h"
#include "untrusted_json.h"

#include <set>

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

// The piece of text of a delta event, or nothing when it carries none.
const std::string* delta_text(const Json& payload)
{
    const auto delta = payload.find("delta");
    return delta != payload.end() && delta->is_string() ? delta->get_ptr<const std::string*>() : nullptr;
}

[[noreturn]] void fail(const std::string& problem)
{
    throw ServiceError("create response: " + problem);
}

// A response may say things before its answer: what today's models write before they call a
// tool is a message of the "commentary" phase, and only the "final_answer" is the reply.
bool is_commentary_item(const Json& item)
{
    return item.is_object() && item.value("type", Json()) == "message" && item.value("phase", Json()) == "commentary";
}

// The messages of one response that are not the reply. A response holds a handful; a server that
// announces more is not followed.
constexpr size_t max_commentary_items = 1000;

// Follows the events of one response as they arrive, until its final event.
class ResponseStream {
public:
    explicit ResponseStream(ConversationEvents& events) : events_(events) {}

    // Takes one event; true once the final event came, which is all the exchange needs: whatever
    // the server does with the connection afterwards, the reply is not kept waiting for it.
    bool take(const ServerSentEvent& event)
    {
        if (event.data == "[DONE]")
            return false;
        // Most events of a reply are text deltas: read without building their JSON value.
        std::string piece;
        std::string item_id;
        if (read_text_delta(event.data, event.event, piece, &item_id)) {
            take_piece(piece, item_id);
            return !final_.is_null();
        }
        std::string problem;
        std::optional<Json> payload = parse_untrusted_json(event.data, problem);
        if (!payload || !payload->is_object()) {
            if (!is_used_event(event.event))
                return false;
            fail(payload ? "an event of the stream is not a JSON object" : "an event of the stream: " + problem);
        }
        const Json type_value = payload->value("type", Json(event.event));
        const std::string type = type_value.is_string() ? type_value.get<std::string>() : std::string();
        if (type == "error")
            fail(error_text(*payload));
        if (type == text_delta_event_type)
            take_delta(*payload);
        else if (type == "response.output_item.added" || type == "response.output_item.done")
            take_item(payload->value("item", Json()));
        else if (payload->contains("response") && type == "response.created")
            started((*payload)["response"]);
        else if (payload->contains("response") && is_final_event(type))
            final_ = std::move((*payload)["response"]);
        return !final_.is_null();
    }

    // The final response record; throws ServiceError when the stream did not bring one.
    const Json& final_response() const
    {
        if (final_.is_null())
            fail("the stream ended before the response was final");
        return final_;
    }

private:
    void take_delta(const Json& payload)
    {
        const Json item_id = payload.value("item_id", Json());
        if (const std::string* piece = delta_text(payload))
            take_piece(*piece, item_id.is_string() ? item_id.get<std::string>() : std::string());
    }

    // What a message of the commentary phase writes stays out of the bubble.
    void take_item(const Json& item)
    {
        if (!is_commentary_item(item) || !item.contains("id") || !item["id"].is_string())
            return;
        if (commentary_items_.size() >= max_commentary_items)
            fail("the stream announces too many messages");
        commentary_items_.insert(item["id"].get<std::string>());
    }

    void take_piece(const std::string& piece, const std::string& item_id)
    {
        if (piece.empty() || commentary_items_.count(item_id))
            return;
        // The pieces are kept for the bubble: a server that never ends its reply must not fill
        // the memory with it.
        streamed_bytes_ += piece.size();
        if (streamed_bytes_ > max_reply_bytes)
            fail(reply_too_long());
        events_.text_arrived(piece);
    }

    void started(const Json& response)
    {
        trace_line("Response created: " + record_text(response));
        events_.work_started();
    }

    ConversationEvents& events_;
    Json final_;
    size_t streamed_bytes_ = 0;
    std::set<std::string> commentary_items_;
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

// The report of a refused creation, with what the user can do about it: the service no longer
// serves the model asked for, or the prompt named.
ServiceError with_advice(const ServiceError& error, const ResponseSetup& setup)
{
    std::string advice;
    if (error.code() == "model_not_found")
        advice = "; the service does not serve the model \"" + setup.effective_model() +
                 "\": set OPENAI_MODEL to a current model, or install a newer Quorvel";
    else if (error.http_status() == 404 && !setup.prompt_id.empty())
        advice = "; the prompt was not found, and the hosted service no longer keeps prompts (it shut them down "
                 "on 2026-11-30): remove OPENAI_PROMPT_ID, and Zelmo answers as Quorvel itself defines it";
    return ServiceError(error.what() + advice, error.http_status(), error.code());
}

}  // namespace

Responses::Responses(const ServiceClient& client, ResponseSetup setup) : client_(client), setup_(std::move(setup))
{
}

void Responses::get_ready(const StopToken& stop) const
{
    // A stored prompt names its own model, which the program cannot read.
    const std::string model = setup_.effective_model();
    if (!client_.has_key() || model.empty())
        return;
    check_model(client_, model, setup_.model.empty() ? ModelOrigin::zelmo : ModelOrigin::users_setting, stop);
}

std::string Responses::exchange(const std::string& text, const StopToken& closing, ConversationEvents& events) const
{
    const StopToken stop(closing, time_limit_);
    ResponseStream stream(events);
    try {
        client_.create_response(
            setup_, text, [&stream](const ServerSentEvent& event) { return stream.take(event); }, &stop);
    } catch (const ServiceError& error) {
        throw with_advice(error, setup_);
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
