#include "chat_window.h"
#include "service_client.h"
#include "trace.h"

#include <QElapsedTimer>
#include <QTextEdit>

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
    ExchangeHooks hooks;
    hooks.show_busy = [this] { deliver_from_worker([this] { show_loading_animation(); }); };
    hooks.wait = [this](std::chrono::milliseconds duration) { return workers_.wait_unless_stopped(duration); };
    hooks.cancel = &workers_.stop_flag();
    hooks.polling = polling_;
    try {
        const std::string reply = service_.exchange(user_message.toStdString(), assistant_id_, hooks);
        if (!reply.empty()) {
            trace_line("Assistant response: " + reply);
            emit assistant_response_received(QString::fromStdString(reply));
        } else {
            trace_line("No assistant response found");
        }
        deliver_from_worker([this] { hide_loading_animation(); });
    } catch (const std::exception& error) {
        report_error(std::string("Assistant exchange failed: ") + error.what());
    }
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
