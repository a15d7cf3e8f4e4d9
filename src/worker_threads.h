#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

// The worker threads of one owner. Each runs one job and ends; finished threads are joined when
// the next one starts, and `stop_and_join` asks the running ones to stop and waits for them, so
// no thread outlives its owner.
class WorkerThreads {
public:
    WorkerThreads() = default;
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;
    ~WorkerThreads();

    void start(std::function<void()> job);

    // Raises the stop flag, wakes every `wait_unless_stopped`, and joins every thread.
    void stop_and_join();

    // Sleeps for `duration` unless a stop is asked first; returns false when stopped.
    bool wait_unless_stopped(std::chrono::milliseconds duration);

    const std::atomic<bool>& stop_flag() const { return stop_requested_; }
    int running() const { return running_.load(); }

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    void join_finished();

    std::mutex mutex_;
    std::condition_variable stop_signal_;
    std::list<Worker> workers_;
    std::atomic<bool> stop_requested_{false};
    std::atomic<int> running_{0};
};
