#pragma once

#include "assistants_protocol.h"
#include "responses_protocol.h"

#include <atomic>

// The Assistants protocol while the service still speaks it, then Responses: when the service
// answers the creation of a thread with its own error for an unknown route, the route is gone,
// and the same message goes on at once as one response of the assistant's definition, as does
// every later message. Nothing was created on the service by the refused creation, so the
// message is sent once. Any other failure fails that message alone; the next one tries the
// Assistants protocol again.
class AssistantsThenResponses : public Conversation {
public:
    // `users_assistant`: the assistant the user named instead of Zelmo, empty for none; the
    // notice of the switch says that it can no longer be reached.
    AssistantsThenResponses(Assistants assistants, Responses responses, std::string users_assistant = {});

    std::string exchange(const std::string& text, const StopToken& stop, ConversationEvents& events) const override;
    // Learns the road as a message would, by a read of the assistant: the same 404 of the
    // service moves the session to Responses, whose model is then read.
    void get_ready(const StopToken& stop) const override;

private:
    // Tells it once per session, on standard error.
    void switch_to_responses() const;

    Assistants assistants_;
    Responses responses_;
    std::string users_assistant_;
    mutable std::atomic<bool> assistants_gone_{false};
};
