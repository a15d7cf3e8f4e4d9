#include "stop_token.h"

void StopToken::request_stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_requested_ = true;
    }
    stopped_.notify_all();
}

bool StopToken::stop_requested() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_requested_;
}

bool StopToken::wait_for(std::chrono::milliseconds duration) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return !stopped_.wait_for(lock, duration, [this] { return stop_requested_; });
}
