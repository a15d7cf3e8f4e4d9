#pragma once

#include "conversation.h"

#include <chrono>
#include <string>

class ServiceClient;
class ServiceError;

// The service expires a run that has not ended after ten minutes; two minutes more leave room for
// the retrieval that sees it and for the listing. An exchange still going then is given up, so
// that no worker polls for ever, however slowly the service answers each retrieval.
inline constexpr std::chrono::minutes assistants_time_limit{12};

// How a worker waits for its run to end.
struct PollingPolicy {
    // Waited before each retrieval of the run.
    std::chrono::milliseconds interval{1000};
    // The whole exchange, from the creation of its thread to the listing.
    std::chrono::milliseconds time_limit{assistants_time_limit};
};

// One message through the Assistants interface: a thread of its own, the user's message, a run
// of the assistant polled until it ends, then the first assistant message of the thread.
class Assistants : public Conversation {
public:
    Assistants(const ServiceClient& client, std::string assistant_id, PollingPolicy polling = {});

    std::string exchange(const std::string& text, const StopToken& stop, ConversationEvents& events) const override;

private:
    const ServiceClient& client_;
    std::string assistant_id_;
    PollingPolicy polling_;
};

// What a newcomer must do when the service's own address answers 404 to the creation of a
// thread: the service retired the Assistants protocol on 2026-08-26. Empty for any other failure.
std::string retired_protocol_advice(const std::string& base_url, const ServiceError& create_thread_failure);
