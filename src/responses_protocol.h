#pragma once

#include "conversation.h"

#include <string>

class ServiceClient;

// One message through the Responses interface: one streamed response of the model, stored
// nowhere on the service, read event by event until its final event.
class Responses : public Conversation {
public:
    Responses(const ServiceClient& client, std::string model, std::string instructions);

    std::string exchange(const std::string& text, const StopToken& stop, ConversationEvents& events) const override;

private:
    const ServiceClient& client_;
    std::string model_;
    std::string instructions_;
};
