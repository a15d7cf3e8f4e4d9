#pragma once

#include "stop_token.h"
#include "worker_threads.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

class Conversation;
class StreamedReply;

// Runs the exchanges of one window, each on a worker thread of its own, all stopped by one token
// when the window closes. What a worker learns reaches the GUI thread as the signals below, in
// the order it happened; a burst of them is emitted a few milliseconds' worth per pass of the
// event loop, so that the window keeps answering while many exchanges end at once.
class ExchangeRunner : public QObject {
    Q_OBJECT
public:
    explicit ExchangeRunner(const Conversation& conversation, QObject* parent = nullptr);
    ~ExchangeRunner() override;

    // Runs `job` on a worker thread of its own.
    void start(std::function<void()> job);

    // On a worker: sends `text` through the conversation, writes the reply's trace line or the
    // report of its failure, and tells the GUI thread what came of it.
    void exchange(const std::string& text);

    // Has the conversation get ready for the first message, on a worker, unless it is ready or
    // getting ready: once a session, and again after a failure. Nothing of it reaches the window;
    // a failure is one trace line, and the first message then goes as it would have.
    void get_ready();

    // Asks every exchange to stop at once, and waits for their workers.
    void stop();

signals:
    // The work exists on the service: the reply is on its way.
    void work_started();
    // A reply that came whole.
    void replied(const QString& text);
    // A streamed reply: the text that has come so far, about thirty times a second at most, then
    // its final text (or what came, marked as interrupted). `reply` tells the replies apart.
    void reply_grew(quint64 reply, const QString& text);
    void reply_ended(quint64 reply, const QString& text);
    // The exchange has ended with a reply or with none. Not after a failure: that exchange
    // leaves the busy indicator as it is, for another exchange to hide.
    void work_finished();

private:
    class WorkerEvents;

    void end_exchange(const std::string& reply, const std::shared_ptr<StreamedReply>& streamed);
    void show_streamed_text(const std::shared_ptr<StreamedReply>& reply);
    void end_streamed_reply(const std::shared_ptr<StreamedReply>& reply, const QString& final_text);
    // Steps for the GUI thread, applied there in the order they came.
    void deliver(std::function<void()> step);
    void deliver_from_worker(std::function<void()> step);
    void apply_deliveries();

    // Traces why the reads at the first edit failed.
    void trace_failed_reads(const char* why) const;

    // Whether the reads at the first edit are still to go: not_ready again after a failure
    // that another try may mend, ready once they went, or after a proxy's refusal.
    enum class Readiness { not_ready, getting_ready, ready };

    const Conversation& conversation_;
    StopToken stop_;
    std::atomic<Readiness> readiness_{Readiness::not_ready};
    std::atomic<std::uint64_t> next_reply_id_{0};
    std::deque<std::function<void()>> deliveries_;
    bool deliveries_scheduled_ = false;
    WorkerThreads workers_;
};
