// One message through the Assistants interface: a thread of its own, the user's message, a run
// of the assistant polled until it ends, then the first assistant message of the thread.

#include "service_answers.h"
#include "service_client.h"
#include "trace.h"

using Json = nlohmann::json;

std::string ServiceClient::exchange_by_assistants(const std::string& text, const std::string& assistant_id,
                                                  const ExchangeHooks& hooks) const
{
    Json thread;
    try {
        thread = create_thread(hooks.cancel);
    } catch (const ServiceError& error) {
        throw ServiceError(error.what() + retired_protocol_advice(base_url_, error), error.http_status());
    }
    trace_line("Thread created: " + record_text(thread));
    const std::string thread_id = record_id(thread, "create thread");

    create_message(thread_id, text, hooks.cancel);
    trace_line("User message added to thread: " + text);

    Json run = create_run(thread_id, assistant_id, hooks.cancel);
    trace_line("Run created: " + record_text(run));
    const std::string run_id = record_id(run, "create run");
    hooks.show_busy();

    // Poll once a second until the run is final, within the bound.
    for (int polls = 0; !is_final_run_status(run_status(run, polls ? "retrieve run" : "create run")); ++polls) {
        if (polls == hooks.polling.max_polls)
            throw ServiceError("retrieve run: the run is still " + run_status(run, "retrieve run") + " after " +
                               std::to_string(polls) + " retrievals");
        if (!hooks.wait(hooks.polling.interval))
            throw ServiceError("retrieve run: stopped as the program closes");
        run = retrieve_run(thread_id, run_id, hooks.cancel);
        trace_line("Run status: " + run_status(run, "retrieve run"));
    }

    const Json listing = list_messages(thread_id, hooks.cancel);
    trace_line("Messages retrieved: " + record_text(listing));
    return first_assistant_text(listing).value_or(std::string());
}
