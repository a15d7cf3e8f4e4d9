#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

// The one signal that asks the work in flight to stop: workers ask it whether to go on, and wait
// on it instead of sleeping, so that a stop ends every wait at once.
class StopToken {
public:
    void request_stop();

    // Asked by every transfer many times a second: a read without a lock.
    bool stop_requested() const { return stop_requested_.load(); }

    // Waits for `duration` unless a stop comes first; false when stopped.
    bool wait_for(std::chrono::milliseconds duration) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable stopped_;
    std::atomic<bool> stop_requested_{false};
};
