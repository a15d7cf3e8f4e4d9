#include "stop_token.h"

void StopToken::request_stop()
{
    {
        // Raised under the lock, so that a waiter cannot miss it between its check and its wait.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_requested_ = true;
    }
    stopped_.notify_all();
}

bool StopToken::wait_for(std::chrono::milliseconds duration) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return !stopped_.wait_for(lock, duration, [this] { return stop_requested_.load(); });
}
