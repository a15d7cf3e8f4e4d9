#include "assistants_protocol.h"

#include "service_answers.h"
#include "service_client.h"
#include "trace.h"

using Json = nlohmann::json;

Assistants::Assistants(const ServiceClient& client, std::string assistant_id, PollingPolicy polling)
    : client_(client), assistant_id_(std::move(assistant_id)), polling_(polling)
{
}

namespace {

// Only the service's own word that the route does not exist: a proxy's HTML page or a wrong
// address also answer 404, and there the call fails as any other would.
[[noreturn]] void throw_with_road(const ServiceError& error)
{
    if (error.http_status() == 404 && error.route_unknown())
        throw AssistantsRouteGone(error.what(), error.http_status(), error.code(), true);
    throw error;
}

}  // namespace

void Assistants::get_ready(const StopToken& stop) const
{
    if (!client_.has_key())
        return;
    try {
        const Json assistant = client_.retrieve_assistant(assistant_id_, &stop);
        trace_line("Assistant read: " + record_text(assistant));
    } catch (const ServiceError& error) {
        // What the service answered; a read that got no answer is the caller's to tell.
        if (error.http_status() != 0)
            trace_line(std::string("Assistant read: ") + error.what());
        throw_with_road(error);
    }
}

std::string Assistants::exchange(const std::string& text, const StopToken& closing, ConversationEvents& events) const
{
    const StopToken stop(closing, polling_.time_limit);
    Json thread;
    try {
        thread = client_.create_thread(&stop);
    } catch (const ServiceError& error) {
        throw_with_road(error);
    }
    trace_line("Thread created: " + record_text(thread));
    const std::string thread_id = record_id(thread, "create thread");

    client_.create_message(thread_id, text, &stop);
    trace_line("User message added to thread: " + text);

    Json run = client_.create_run(thread_id, assistant_id_, &stop);
    trace_line("Run created: " + record_text(run));
    const std::string run_id = record_id(run, "create run");
    events.work_started();

    // Poll once a second until the run is final, within the exchange's time.
    for (bool retrieved = false; !is_final_run_status(run_status(run, retrieved ? "retrieve run" : "create run"));
         retrieved = true) {
        if (!stop.wait_for(polling_.interval))
            throw ServiceError("retrieve run: " + stop.why_stopped());
        run = client_.retrieve_run(thread_id, run_id, &stop);
        trace_line("Run status: " + run_status(run, "retrieve run"));
    }

    const Json listing = client_.list_messages(thread_id, &stop);
    trace_line("Messages retrieved: " + record_text(listing));
    return first_assistant_text(listing).value_or(std::string());
}
