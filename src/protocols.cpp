#include "protocols.h"

#include "assistants_protocol.h"
#include "responses_protocol.h"
#include "settings.h"

std::unique_ptr<Conversation> make_conversation(const Settings& settings, const ServiceClient& client)
{
    if (!settings.model.empty())
        return std::make_unique<Responses>(client, settings.model, settings.instructions);
    return std::make_unique<Assistants>(client, settings.assistant_id);
}
