#include "chat_window.h"
#include "service_answers.h"
#include "service_client.h"
#include "trace.h"

#include <QTextEdit>

using Json = nlohmann::json;

namespace {

std::string text_form(const Json& record)
{
    return record.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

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
    const auto* cancel = &workers_.stop_flag();
    try {
        const std::string text = user_message.toStdString();
        const Json thread = service_.create_thread(cancel);
        trace_line("Thread created: " + text_form(thread));
        const std::string thread_id = record_id(thread, "create thread");

        service_.create_message(thread_id, text, cancel);
        trace_line("User message added to thread: " + text);

        Json run = service_.create_run(thread_id, assistant_id_, cancel);
        trace_line("Run created: " + text_form(run));
        const std::string run_id = record_id(run, "create run");
        QMetaObject::invokeMethod(this, [this] { show_loading_animation(); }, Qt::QueuedConnection);

        // Poll once a second until the run is final, within the bound.
        for (int polls = 0; !is_final_run_status(run_status(run, polls ? "retrieve run" : "create run")); ++polls) {
            if (polls == polling_.max_polls)
                throw ServiceError("retrieve run: the run is still " + run_status(run, "retrieve run") + " after " +
                                   std::to_string(polls) + " retrievals");
            if (!workers_.wait_unless_stopped(polling_.interval))
                throw ServiceError("retrieve run: stopped as the program closes");
            run = service_.retrieve_run(thread_id, run_id, cancel);
            trace_line("Run status: " + run_status(run, "retrieve run"));
        }

        const Json listing = service_.list_messages(thread_id, cancel);
        trace_line("Messages retrieved: " + text_form(listing));
        const std::optional<std::string> reply = first_assistant_text(listing);
        if (reply && !reply->empty()) {
            trace_line("Assistant response: " + *reply);
            emit assistant_response_received(QString::fromStdString(*reply));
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
