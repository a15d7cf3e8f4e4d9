#pragma once

#include "conversation.h"
#include "response_setup.h"

class ServiceClient;

// One message through the Responses interface: one streamed response of the maker's prompt or
// of a model, stored nowhere on the service, read event by event until its final event.
class Responses : public Conversation {
public:
    Responses(const ServiceClient& client, ResponseSetup setup);

    std::string exchange(const std::string& text, const StopToken& stop, ConversationEvents& events) const override;

private:
    const ServiceClient& client_;
    ResponseSetup setup_;
};
