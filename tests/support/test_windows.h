#pragma once

#include "assistants_protocol.h"
#include "chat_window.h"
#include "responses_protocol.h"
#include "service_client.h"
#include "settings.h"
#include "tracked_conversation.h"

#include <chrono>
#include <memory>
#include <string>

// The conversation of a test window over `client`: the Responses protocol when a model is named,
// otherwise the Assistants protocol with the default assistant, polling every 20 ms; its
// exchanges counted until their workers end.
inline std::unique_ptr<TrackedConversation> test_conversation(const ServiceClient& client,
                                                              const std::string& model = {},
                                                              const std::string& instructions = {})
{
    if (!model.empty())
        return std::make_unique<TrackedConversation>(
            std::make_unique<Responses>(client, ResponseSetup{model, instructions, "", ""}));
    return std::make_unique<TrackedConversation>(std::make_unique<Assistants>(
        client, Settings::default_assistant_id, PollingPolicy{std::chrono::milliseconds(20)}));
}

// A chat window whose service never answers (nothing listens on port 9 of 127.0.0.1), for the
// tests of what the window shows and how it is used, where no message needs a reply.
class OfflineWindow {
public:
    explicit OfflineWindow(const Settings& settings = {}) : window(*conversation_, settings.webhook()) {}

private:
    ServiceClient client_{"", "http://127.0.0.1:9"};
    std::unique_ptr<Conversation> conversation_ = test_conversation(client_);

public:
    ChatWindow window;
};
