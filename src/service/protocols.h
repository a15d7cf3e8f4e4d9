#pragma once

#include "conversation.h"

#include <memory>

class ServiceClient;
struct Settings;

// The protocol the settings ask for: the Responses protocol when a prompt or a model is set, the
// Assistants protocol otherwise. The conversation uses `client`, which must outlive it.
std::unique_ptr<Conversation> make_conversation(const Settings& settings, const ServiceClient& client);
