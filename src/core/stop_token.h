#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

// The one signal that asks the work in flight to stop: workers ask it whether to go on, and wait
// on it instead of sleeping, so that a stop ends every wait at once.
//
// A token made from another one also bounds one piece of work in time: it is stopped with its
// parent, or by itself once its time limit has passed, whatever the work is waiting for then.
class StopToken {
public:
    StopToken() = default;
    StopToken(const StopToken& parent, std::chrono::milliseconds time_limit);
    StopToken(const StopToken&) = delete;
    StopToken& operator=(const StopToken&) = delete;

    // Asks the work to stop; on a token without a parent only.
    void request_stop();

    // Asked by every transfer many times a second: a read without a lock.
    bool stop_requested() const
    {
        return stop_requested_.load() || (parent_ && (parent_->stop_requested() || out_of_time()));
    }

    // Waits for `duration` unless a stop comes first; false when stopped.
    bool wait_for(std::chrono::milliseconds duration) const;

    // Why the work stopped, for its report: the program closes, or the work took too long.
    std::string why_stopped() const;

private:
    bool out_of_time() const { return std::chrono::steady_clock::now() >= deadline_; }

    mutable std::mutex mutex_;
    mutable std::condition_variable stopped_;
    std::atomic<bool> stop_requested_{false};
    const StopToken* parent_ = nullptr;
    std::chrono::steady_clock::time_point deadline_;
    std::chrono::milliseconds time_limit_{0};
};
