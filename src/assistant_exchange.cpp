#include "assistant_exchange.h"

#include "chat_window.h"
#include "service_client.h"
#include "trace.h"

#include <QTextEdit>

using Json = nlohmann::json;

namespace {

std::string text_form(const Json& record)
{
    return record.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string string_member(const Json& object, const char* member, const std::string& what)
{
    if (!object.is_object() || !object.contains(member) || !object[member].is_string())
        throw ServiceError("read " + what + ": no " + member + " in the answer");
    return object[member].get<std::string>();
}

std::string first_part_text(const Json& message)
{
    if (!message.contains("content") || !message["content"].is_array() || message["content"].empty())
        throw ServiceError("read reply: the assistant message has no content part");
    const Json& part = message["content"].front();
    if (!part.is_object() || !part.contains("text") || !part["text"].is_object())
        throw ServiceError("read reply: the first content part of the assistant message holds no text");
    return string_member(part["text"], "value", "reply");
}

}  // namespace

bool is_final_run_status(const std::string& status)
{
    return status == "completed" || status == "failed" || status == "cancelled" || status == "expired" ||
           status == "incomplete" || status == "requires_action";
}

std::string record_id(const Json& record, const char* what)
{
    return string_member(record, "id", what);
}

std::string run_status(const Json& run)
{
    return string_member(run, "status", "run");
}

std::optional<std::string> first_assistant_text(const Json& listing)
{
    if (!listing.is_object() || !listing.contains("data") || !listing["data"].is_array())
        throw ServiceError("read reply: the listing has no list of messages");
    for (const Json& message : listing["data"]) {
        if (message.is_object() && message.value("role", Json()) == "assistant")
            return first_part_text(message);
    }
    return std::nullopt;
}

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
        const std::string thread_id = record_id(thread, "thread");

        service_.create_message(thread_id, text, cancel);
        trace_line("User message added to thread: " + text);

        Json run = service_.create_run(thread_id, assistant_id_, cancel);
        trace_line("Run created: " + text_form(run));
        const std::string run_id = record_id(run, "run");
        QMetaObject::invokeMethod(this, [this] { show_loading_animation(); }, Qt::QueuedConnection);

        // Poll once a second until the run is final, within the bound.
        for (int polls = 0; !is_final_run_status(run_status(run)); ++polls) {
            if (polls == polling_.max_polls)
                throw ServiceError("retrieve run: the run is still " + run_status(run) + " after " +
                                   std::to_string(polls) + " retrievals");
            if (!workers_.wait_unless_stopped(polling_.interval))
                throw ServiceError("retrieve run: stopped as the program closes");
            run = service_.retrieve_run(thread_id, run_id, cancel);
            trace_line("Run status: " + run_status(run));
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
