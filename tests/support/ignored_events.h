#pragma once

#include "conversation.h"

#include <atomic>

// The events of a conversation run outside a window: counted, and otherwise let go.
class IgnoredEvents : public ConversationEvents {
public:
    void work_started() override { ++started; }
    void text_arrived(const std::string&) override { ++pieces; }

    std::atomic<int> started{0};
    std::atomic<int> pieces{0};
};
