#pragma once

#include "conversation.h"
#include "service_error.h"

#include <chrono>
#include <string>

class ServiceClient;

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
    // Reads the assistant that the runs would run; throws AssistantsRouteGone when the service
    // says it has no such route.
    void get_ready(const StopToken& stop) const override;

private:
    const ServiceClient& client_;
    std::string assistant_id_;
    PollingPolicy polling_;
};

// The service answered the creation of a thread with its own 404 for an unknown route: it has no
// such route any more (the hosted service shut its Assistants interface down on 2026-08-26).
// Nothing was created.
class AssistantsRouteGone : public ServiceError {
public:
    using ServiceError::ServiceError;
};
