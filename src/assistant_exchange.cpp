#include "chat_window.h"
#include "service_client.h"
#include "trace.h"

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
    hooks.show_busy = [this] {
        QMetaObject::invokeMethod(this, [this] { show_loading_animation(); }, Qt::QueuedConnection);
    };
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
        QMetaObject::invokeMethod(this, [this] { hide_loading_animation(); }, Qt::QueuedConnection);
    } catch (const std::exception& error) {
        report_error(std::string("Assistant exchange failed: ") + error.what());
    }
}

void ChatWindow::update_assistant_response(const QString& message)
{
    add_assistant_message(message);
}
