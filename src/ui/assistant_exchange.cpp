// The window's side of an exchange: the send action, the worker's entry, and the delivery of
// what the runner tells, as bubbles and the busy indicator.

#include "chat_window.h"
#include "exchange_runner.h"

#include <QApplication>
#include <QLabel>
#include <QTextDocument>
#include <QTextEdit>

void ChatWindow::send_message()
{
    const QString text = input_field->toPlainText();
    if (text.isEmpty())
        return;
    add_user_message(text);
    input_field->clear();
    exchanges_->start([this, text] { get_assistant_response(text); });
}

// Runs on a worker thread: touches no widget; what comes of the exchange reaches the window as
// the runner's signals, on the GUI thread.
void ChatWindow::get_assistant_response(const QString& user_message)
{
    exchanges_->exchange(user_message.toStdString());
}

void ChatWindow::update_assistant_response(const QString& message)
{
    add_assistant_message(message);
    announce_reply(message);
    ask_for_attention();
}

void ChatWindow::show_streamed_text(quint64 reply, const QString& text)
{
    QPointer<QLabel>& bubble = streamed_bubbles_[reply];
    if (bubble) {
        set_bubble_text(bubble, text);
    } else {
        add_assistant_message(text);
        bubble = newest_assistant_bubble();
    }
}

void ChatWindow::end_streamed_reply(quint64 reply, const QString& text)
{
    QPointer<QLabel> bubble;
    if (auto streamed = streamed_bubbles_.extract(reply))
        bubble = streamed.mapped();
    // Laying out a long reply again costs the GUI thread milliseconds: skipped when the streamed
    // text is already the final one, as it is nearly always.
    if (!bubble)
        add_assistant_message(text);
    else if (text != bubble_full_text(bubble))
        set_bubble_text(bubble, text);
    // Spoken now that it is whole: the pieces, as they came, were not.
    announce_reply(text);
    ask_for_attention();
}

// A reply that lands while the user is in another window is easy to miss: the desktop is asked
// to mark the window, its own way (on X11 the window manager's demands-attention state, which
// taskbars show; on Windows the taskbar's flash), without taking the focus. Qt clears the mark when the window is activated.
void ChatWindow::ask_for_attention()
{
    if (!isActiveWindow())
        QApplication::alert(this);
}

void ChatWindow::connect_exchanges()
{
    connect(exchanges_, &ExchangeRunner::work_started, this, &ChatWindow::show_loading_animation);
    connect(exchanges_, &ExchangeRunner::work_started, this, &ChatWindow::announce_work_started);
    connect(exchanges_, &ExchangeRunner::replied, this, &ChatWindow::assistant_response_received);
    connect(this, &ChatWindow::assistant_response_received, this, &ChatWindow::update_assistant_response);
    connect(exchanges_, &ExchangeRunner::reply_grew, this, &ChatWindow::show_streamed_text);
    connect(exchanges_, &ExchangeRunner::reply_ended, this, &ChatWindow::end_streamed_reply);
    connect(exchanges_, &ExchangeRunner::work_finished, this, &ChatWindow::hide_loading_animation);
    // The user's own edits, typed or pasted, are the ones that can be undone; the field's
    // emptying once a message is sent cannot. The first of them gets the conversation ready
    // while the message is being written.
    connect(input_field->document(), &QTextDocument::undoAvailable, this, [this](bool available) {
        if (available)
            exchanges_->get_ready();
    });
}
