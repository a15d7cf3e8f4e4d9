#include "chat_window.h"
#include "service_client.h"
#include "streamed_reply.h"
#include "trace.h"

#include <QElapsedTimer>
#include <QTextEdit>
#include <QTimer>

void ChatWindow::send_message()
{
    const QString text = input_field->toPlainText();
    if (text.isEmpty())
        return;
    add_user_message(text);
    input_field->clear();
    workers_.start([this, text] { get_assistant_response(text); });
}

// Runs on a worker thread: talks to the service and reaches the window only through queued
// deliveries to the GUI thread.
void ChatWindow::get_assistant_response(const QString& user_message)
{
    auto streamed = std::make_shared<StreamedReply>();
    ExchangeHooks hooks;
    hooks.show_busy = [this] { deliver_from_worker([this] { show_loading_animation(); }); };
    hooks.wait = [this](std::chrono::milliseconds duration) { return workers_.wait_unless_stopped(duration); };
    hooks.cancel = &workers_.stop_flag();
    hooks.polling = polling_;
    hooks.on_text_delta = [this, streamed](const std::string& piece) {
        if (streamed->add(piece))
            deliver_from_worker([this, streamed] { show_streamed_text(streamed); });
    };
    try {
        end_exchange(service_.exchange(user_message.toStdString(), assistant_id_, hooks), streamed);
    } catch (const std::exception& error) {
        report_error(std::string("Assistant exchange failed: ") + error.what());
        // What came of the reply stays, marked as interrupted.
        if (streamed->started())
            deliver_from_worker([this, streamed] { end_streamed_reply(streamed, QString()); });
    }
}

// On the worker: a reply that came in one piece gets its bubble now; a streamed one already has
// its bubble, which takes the final text (none: the reply was interrupted).
void ChatWindow::end_exchange(const std::string& reply, const std::shared_ptr<StreamedReply>& streamed)
{
    if (!reply.empty())
        trace_line("Assistant response: " + reply);
    else
        trace_line("No assistant response found");
    if (streamed->started()) {
        deliver_from_worker(
            [this, streamed, text = QString::fromStdString(reply)] { end_streamed_reply(streamed, text); });
    } else if (!reply.empty()) {
        emit assistant_response_received(QString::fromStdString(reply));
    }
    deliver_from_worker([this] { hide_loading_animation(); });
}

void ChatWindow::show_streamed_text(const std::shared_ptr<StreamedReply>& reply)
{
    // About thirty updates a second: more would only lay the bubble out again for the eye to miss.
    constexpr qint64 min_interval_ms = 33;
    if (reply->ended)
        return;
    if (reply->bubble && reply->since_shown.isValid() && reply->since_shown.elapsed() < min_interval_ms) {
        const int wait = static_cast<int>(min_interval_ms - reply->since_shown.elapsed());
        QTimer::singleShot(wait, this, [this, reply] { deliver([this, reply] { show_streamed_text(reply); }); });
        return;
    }
    reply->shown += reply->take();
    if (reply->bubble) {
        set_bubble_text(reply->bubble, reply->shown);
    } else {
        add_assistant_message(reply->shown);
        reply->bubble = newest_assistant_bubble();
    }
    reply->since_shown.start();
}

void ChatWindow::end_streamed_reply(const std::shared_ptr<StreamedReply>& reply, const QString& final_text)
{
    reply->ended = true;
    QString text = final_text;
    if (text.isEmpty()) {
        text = reply->shown + reply->take();
        if (!text.endsWith(QLatin1Char('\n')))
            text += QLatin1Char('\n');
        text += QStringLiteral("[réponse interrompue]");
    }
    // Laying out a long reply again costs the GUI thread milliseconds: skipped when the streamed
    // text is already the final one, as it is nearly always.
    if (reply->bubble && text != reply->shown)
        set_bubble_text(reply->bubble, text);
    else if (!reply->bubble)
        add_assistant_message(text);
}

void ChatWindow::update_assistant_response(const QString& message)
{
    deliver([this, message] { add_assistant_message(message); });
}

// Queued to the GUI thread, where it joins the other deliveries in the order it was sent.
void ChatWindow::deliver_from_worker(std::function<void()> step)
{
    ++in_transit_;
    QMetaObject::invokeMethod(
        this,
        [this, step = std::move(step)]() mutable {
            deliver(std::move(step));
            --in_transit_;
        },
        Qt::QueuedConnection);
}

void ChatWindow::deliver(std::function<void()> step)
{
    deliveries_.push_back(std::move(step));
    if (!deliveries_scheduled_) {
        deliveries_scheduled_ = true;
        QMetaObject::invokeMethod(this, &ChatWindow::apply_deliveries, Qt::QueuedConnection);
    }
}

void ChatWindow::apply_deliveries()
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
        QMetaObject::invokeMethod(this, &ChatWindow::apply_deliveries, Qt::QueuedConnection);
    }
}
