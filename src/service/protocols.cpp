#include "protocols.h"

#include "assistants_protocol.h"
#include "responses_protocol.h"
#include "settings.h"

std::unique_ptr<Conversation> make_conversation(const Settings& settings, const ServiceClient& client)
{
    if (!settings.prompt_id.empty() || !settings.model.empty())
        return std::make_unique<Responses>(
            client, ResponseSetup{settings.model, settings.instructions, settings.prompt_id, settings.prompt_version});
    return std::make_unique<Assistants>(client, settings.assistant_id);
}
