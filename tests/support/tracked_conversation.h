#pragma once

#include "conversation.h"

#include <atomic>
#include <memory>
#include <string>

// A conversation that counts its exchanges whose worker thread has ended: by then the worker has
// handed the window everything it had to tell, and what is left is for the window's event loop
// to apply. Windows run each exchange on a thread of its own.
class TrackedConversation : public Conversation {
public:
    explicit TrackedConversation(std::unique_ptr<Conversation> inner) : inner_(std::move(inner)) {}

    std::string exchange(const std::string& text, const StopToken& stop, ConversationEvents& events) const override
    {
        end_of_thread_.counter = &ended_;
        return inner_->exchange(text, stop, events);
    }

    // Exchanges whose worker thread has ended.
    int ended() const { return ended_.load(); }

private:
    struct CountAtThreadEnd {
        std::atomic<int>* counter;
        ~CountAtThreadEnd()
        {
            if (counter)
                ++*counter;
        }
    };
    inline static thread_local CountAtThreadEnd end_of_thread_{nullptr};

    std::unique_ptr<Conversation> inner_;
    mutable std::atomic<int> ended_{0};
};
