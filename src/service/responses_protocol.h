#pragma once

#include "conversation.h"
#include "response_setup.h"

#include <chrono>

class ServiceClient;

// The longest replies of today's models, some 128,000 tokens, take about twenty minutes to write
// after minutes of thought. A response still going after this is given up, so that a server
// that sends empty events for ever cannot hold a worker and the busy indicator.
inline constexpr std::chrono::minutes responses_time_limit{30};

// One message through the Responses interface: one streamed response of the maker's prompt or
// of a model, stored nowhere on the service, read event by event until its final event.
class Responses : public Conversation {
public:
    Responses(const ServiceClient& client, ResponseSetup setup);

    std::string exchange(const std::string& text, const StopToken& stop, ConversationEvents& events) const override;
    // Reads the model the responses are asked of, and says when it is gone or going.
    void get_ready(const StopToken& stop) const override;

    // The time one exchange may take; set before the conversation is shared.
    void set_time_limit(std::chrono::milliseconds limit) { time_limit_ = limit; }

private:
    const ServiceClient& client_;
    ResponseSetup setup_;
    std::chrono::milliseconds time_limit_{responses_time_limit};
};
