#include "worker_threads.h"

#include "platform.h"
#include "trace.h"

namespace {

// An exception that left a job would end the whole process: it ends only that job, reported.
void run_reporting_errors(const std::function<void()>& job) noexcept
{
    try {
        job();
    } catch (const std::exception& error) {
        report_error(std::string("A worker stopped: ") + error.what());
    } catch (...) {
        report_error("A worker stopped on an unknown error");
    }
}

}  // namespace

WorkerThreads::~WorkerThreads()
{
    join_all();
}

void WorkerThreads::start(std::function<void()> job)
{
    std::lock_guard<std::mutex> lock(mutex_);
    join_finished();
    try {
        auto finished = std::make_shared<std::atomic<bool>>(false);
        // The slot exists before the thread, so that nothing can fail once the thread runs.
        Worker& worker = workers_.emplace_back();
        worker.finished = finished;
        try {
            worker.thread = std::thread([job = std::move(job), finished] {
                // Workers wait on the network; under load they yield the processor to the GUI
                // thread, so that the window keeps answering while many exchanges run.
                platform::lower_priority_of_this_thread();
                run_reporting_errors(job);
                finished->store(true);
            });
        } catch (...) {
            workers_.pop_back();
            throw;
        }
    } catch (const std::exception& error) {
        // No thread (the system refused one): this job is lost, the program goes on.
        report_error(std::string("A worker could not start: ") + error.what());
    }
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

void WorkerThreads::join_all()
{
    std::list<Worker> to_join;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        to_join.swap(workers_);
    }
    for (auto& worker : to_join)
        worker.thread.join();
}
