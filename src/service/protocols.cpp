#include "protocols.h"

#include "protocol_fallback.h"
#include "settings.h"
#include "zelmo.h"

std::unique_ptr<Conversation> make_conversation(const Settings& settings, const ServiceClient& client)
{
    // A stored prompt holds the assistant's definition itself; without one, the program's own
    // definition of Zelmo is sent, with what the settings override.
    ResponseSetup setup{settings.model, settings.instructions, settings.prompt_id, settings.prompt_version,
                        settings.prompt_id.empty() ? zelmo_definition() : nlohmann::json::object()};
    if (!settings.prompt_id.empty() || !settings.model.empty())
        return std::make_unique<Responses>(client, std::move(setup));
    const bool users_own = settings.assistant_id != Settings::default_assistant_id;
    return std::make_unique<AssistantsThenResponses>(Assistants(client, settings.assistant_id),
                                                     Responses(client, std::move(setup)),
                                                     users_own ? settings.assistant_id : std::string());
}
