#include "stop_token.h"

#include <algorithm>

namespace {

// "12 min", "30 s" or "250 ms": the limit as a reader of the report would say it.
std::string duration_text(std::chrono::milliseconds duration)
{
    const auto count = duration.count();
    if (count % 60000 == 0)
        return std::to_string(count / 60000) + " min";
    if (count % 1000 == 0)
        return std::to_string(count / 1000) + " s";
    return std::to_string(count) + " ms";
}

}  // namespace

StopToken::StopToken(const StopToken& parent, std::chrono::milliseconds time_limit)
    : parent_(&parent), deadline_(std::chrono::steady_clock::now() + time_limit), time_limit_(time_limit)
{
}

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
    if (parent_) {
        // Waits on the parent, which a stop wakes, for no longer than the time left.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !parent_->wait_for(std::min(duration, left)))
            return false;
        return duration < left;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    return !stopped_.wait_for(lock, duration, [this] { return stop_requested_.load(); });
}

std::string StopToken::why_stopped() const
{
    // A token with a parent that is not stopped can only have run out of time (a wait on the
    // parent may wake a moment before the deadline, so the clock is not asked again).
    if (parent_ && !parent_->stop_requested())
        return "no reply within " + duration_text(time_limit_) + ", the time allowed for one message";
    return "stopped as the program closes";
}
