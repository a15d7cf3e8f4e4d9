#pragma once

#include "conversation.h"

#include <pthread.h>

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
        pthread_setspecific(end_of_thread(), &ended_);
        return inner_->exchange(text, stop, events);
    }

    void get_ready(const StopToken& stop) const override { inner_->get_ready(stop); }

    // Exchanges whose worker thread has ended.
    int ended() const { return ended_.load(); }

private:
    // A thread-specific key, whose destructor runs as the thread ends with the counter it was
    // given. Not a thread_local object: mingw-w64 frees emulated thread-local storage before it
    // runs the destructors of the objects in it, which then wrote into freed memory.
    static pthread_key_t end_of_thread()
    {
        static const pthread_key_t key = [] {
            pthread_key_t made{};
            pthread_key_create(&made, [](void* counter) { ++*static_cast<std::atomic<int>*>(counter); });
            return made;
        }();
        return key;
    }

    std::unique_ptr<Conversation> inner_;
    mutable std::atomic<int> ended_{0};
};
