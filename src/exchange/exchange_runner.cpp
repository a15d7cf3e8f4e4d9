#include "exchange_runner.h"

#include "conversation.h"
#include "service_error.h"
#include "streamed_reply.h"
#include "trace.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QTimer>

// What the conversation tells on the worker, turned into steps for the GUI thread.
class ExchangeRunner::WorkerEvents : public ConversationEvents {
public:
    WorkerEvents(ExchangeRunner& runner, std::shared_ptr<StreamedReply> streamed)
        : runner_(runner), streamed_(std::move(streamed))
    {
    }

    void work_started() override
    {
        runner_.deliver_from_worker([runner = &runner_] { emit runner->work_started(); });
    }

    void text_arrived(const std::string& piece) override
    {
        if (streamed_->add(piece))
            runner_.deliver_from_worker([runner = &runner_, streamed = streamed_] { runner->show_streamed_text(streamed); });
    }

private:
    ExchangeRunner& runner_;
    std::shared_ptr<StreamedReply> streamed_;
};

ExchangeRunner::ExchangeRunner(const Conversation& conversation, QObject* parent)
    : QObject(parent), conversation_(conversation)
{
}

ExchangeRunner::~ExchangeRunner()
{
    stop();
}

void ExchangeRunner::start(std::function<void()> job)
{
    workers_.start(std::move(job));
}

void ExchangeRunner::get_ready()
{
    Readiness expected = Readiness::not_ready;
    if (!readiness_.compare_exchange_strong(expected, Readiness::getting_ready))
        return;
    workers_.start([this] {
        try {
            conversation_.get_ready(stop_);
            readiness_ = Readiness::ready;
        } catch (const ServiceError& error) {
            trace_failed_reads(error.what());
            // A proxy that refused the sign-in would refuse it again: the reads do not go again
            // this session, and the user's password is not sent once more for them.
            readiness_ = error.proxy_failed() ? Readiness::ready : Readiness::not_ready;
        } catch (const std::exception& error) {
            trace_failed_reads(error.what());
            readiness_ = Readiness::not_ready;
        }
    });
}

void ExchangeRunner::trace_failed_reads(const char* why) const
{
    // A closing window stops the read: nothing went wrong.
    if (!stop_.stop_requested())
        trace_line(std::string("Getting ready failed, the first message goes as usual: ") + why);
}

void ExchangeRunner::stop()
{
    stop_.request_stop();
    workers_.join_all();
}

void ExchangeRunner::exchange(const std::string& text)
{
    auto streamed = std::make_shared<StreamedReply>(next_reply_id_++);
    WorkerEvents events(*this, streamed);
    try {
        end_exchange(conversation_.exchange(text, stop_, events), streamed);
    } catch (const std::exception& error) {
        report_error(std::string("Assistant exchange failed: ") + error.what());
        // What came of the reply stays, marked as interrupted.
        if (streamed->started())
            deliver_from_worker([this, streamed] { end_streamed_reply(streamed, QString()); });
    }
}

// On the worker: a reply that came in one piece is told now; a streamed one already has its
// bubble, which takes the final text.
void ExchangeRunner::end_exchange(const std::string& reply, const std::shared_ptr<StreamedReply>& streamed)
{
    if (!reply.empty())
        trace_line("Assistant response: " + reply);
    else
        trace_line("No assistant response found");
    const QString text = QString::fromStdString(reply);
    if (streamed->started())
        deliver_from_worker([this, streamed, text] { end_streamed_reply(streamed, text); });
    else if (!reply.empty())
        deliver_from_worker([this, text] { emit replied(text); });
    deliver_from_worker([this] { emit work_finished(); });
}

void ExchangeRunner::show_streamed_text(const std::shared_ptr<StreamedReply>& reply)
{
    // About thirty updates a second: more would only lay the bubble out again for the eye to miss.
    constexpr qint64 min_interval_ms = 33;
    if (reply->ended)
        return;
    if (reply->since_shown.isValid() && reply->since_shown.elapsed() < min_interval_ms) {
        const int wait = static_cast<int>(min_interval_ms - reply->since_shown.elapsed());
        QTimer::singleShot(wait, this, [this, reply] { deliver([this, reply] { show_streamed_text(reply); }); });
        return;
    }
    reply->shown += reply->take();
    emit reply_grew(reply->id, reply->shown);
    reply->since_shown.start();
}

// No final text: the reply was interrupted, and what came of it is kept with a mark.
void ExchangeRunner::end_streamed_reply(const std::shared_ptr<StreamedReply>& reply, const QString& final_text)
{
    reply->ended = true;
    QString text = final_text;
    if (text.isEmpty()) {
        text = reply->shown + reply->take();
        if (!text.endsWith(QLatin1Char('\n')))
            text += QLatin1Char('\n');
        text += QStringLiteral("[réponse interrompue]");
    }
    emit reply_ended(reply->id, text);
}

// Queued to the GUI thread, where it joins the other deliveries in the order it was sent.
void ExchangeRunner::deliver_from_worker(std::function<void()> step)
{
    QMetaObject::invokeMethod(
        this, [this, step = std::move(step)]() mutable { deliver(std::move(step)); }, Qt::QueuedConnection);
}

void ExchangeRunner::deliver(std::function<void()> step)
{
    deliveries_.push_back(std::move(step));
    if (!deliveries_scheduled_) {
        deliveries_scheduled_ = true;
        QMetaObject::invokeMethod(this, &ExchangeRunner::apply_deliveries, Qt::QueuedConnection);
    }
}

void ExchangeRunner::apply_deliveries()
{
    // A quarter of a frame of bubbles per pass, leaving room for the layout and the paint
    // that follow them; what is left waits for the next pass.
    constexpr qint64 budget_ms = 4;
    QElapsedTimer spent;
    spent.start();
    deliveries_scheduled_ = false;
    while (!deliveries_.empty() && spent.elapsed() < budget_ms) {
        const std::function<void()> step = std::move(deliveries_.front());
        deliveries_.pop_front();
        step();
    }
    if (!deliveries_.empty()) {
        deliveries_scheduled_ = true;
        QMetaObject::invokeMethod(this, &ExchangeRunner::apply_deliveries, Qt::QueuedConnection);
    }
}
