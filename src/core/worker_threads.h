#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

// The worker threads of one owner. Each runs one job and ends; finished threads are joined when
// the next one starts, and `join_all` waits for the running ones (which the owner has asked to
// stop first), so no thread outlives its owner.
class WorkerThreads {
public:
    WorkerThreads() = default;
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;
    ~WorkerThreads();

    void start(std::function<void()> job);

    // Waits for every thread to end.
    void join_all();

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    void join_finished();

    std::mutex mutex_;
    std::list<Worker> workers_;
};
