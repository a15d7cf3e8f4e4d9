#include "worker_threads.h"

#include "platform.h"

WorkerThreads::~WorkerThreads()
{
    stop_and_join();
}

void WorkerThreads::start(std::function<void()> job)
{
    std::lock_guard<std::mutex> lock(mutex_);
    join_finished();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    ++running_;
    std::thread thread([this, job = std::move(job), finished] {
        // Workers wait on the network; under load they yield the processor to the GUI thread, so
        // that the window keeps answering while many exchanges run.
        platform::lower_priority_of_this_thread();
        job();
        --running_;
        finished->store(true);
    });
    workers_.push_back({std::move(thread), std::move(finished)});
}

void WorkerThreads::join_finished()
{
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->finished->load()) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void WorkerThreads::stop_and_join()
{
    std::list<Worker> to_join;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_requested_ = true;
        to_join.swap(workers_);
    }
    stop_signal_.notify_all();
    for (auto& worker : to_join)
        worker.thread.join();
}

bool WorkerThreads::wait_unless_stopped(std::chrono::milliseconds duration)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return !stop_signal_.wait_for(lock, duration, [this] { return stop_requested_.load(); });
}
