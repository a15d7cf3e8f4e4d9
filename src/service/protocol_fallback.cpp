#include "protocol_fallback.h"

#include "trace.h"

AssistantsThenResponses::AssistantsThenResponses(Assistants assistants, Responses responses,
                                                 std::string users_assistant)
    : assistants_(std::move(assistants)), responses_(std::move(responses)), users_assistant_(std::move(users_assistant))
{
}

std::string AssistantsThenResponses::exchange(const std::string& text, const StopToken& stop,
                                              ConversationEvents& events) const
{
    if (!assistants_gone_.load()) {
        try {
            return assistants_.exchange(text, stop, events);
        } catch (const AssistantsRouteGone&) {
            switch_to_responses();
        }
    }
    return responses_.exchange(text, stop, events);
}

void AssistantsThenResponses::get_ready(const StopToken& stop) const
{
    if (!assistants_gone_.load()) {
        try {
            assistants_.get_ready(stop);
            return;
        } catch (const AssistantsRouteGone&) {
            switch_to_responses();
        }
    }
    responses_.get_ready(stop);
}

void AssistantsThenResponses::switch_to_responses() const
{
    // Several messages may meet the 404 at once; the first says it.
    if (assistants_gone_.exchange(true))
        return;
    if (users_assistant_.empty())
        report_error("The service no longer serves the Assistants protocol: Zelmo now answers through Responses");
    else
        report_error("The service no longer serves the Assistants protocol: the assistant " + users_assistant_ +
                     " named by OPENAI_ASSISTANT_ID can no longer be reached, and Zelmo now answers through Responses");
}
