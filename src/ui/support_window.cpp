#include "support_window.h"

#include "http_transport.h"
#include "keyboard_access.h"
#include "trace.h"

#include <QApplication>
#include <QCloseEvent>
#include <QColor>
#include <QEventLoop>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <thread>
#include <tuple>
#include <utility>

namespace {

// Dark slate on the form's light background.
const QColor focus_ring_colour(0x1c, 0x28, 0x33);

// The form keeps its light look under any system theme: its labels are black and its message
// field white by design, and on a dark theme's background they, and the dark focus ring, could
// no longer be read. A palette built from one light grey gives a light window, white fields and
// black text, as the toolkit's default look does; the one-line fields then match the message
// field. The window style sheet that the form inherits stops a palette from passing to the
// children, so each of them gets it too.
void keep_light_look(QWidget* form)
{
    const QPalette light(QColor(0xef, 0xef, 0xef));
    form->setPalette(light);
    for (QWidget* child : form->findChildren<QWidget*>())
        child->setPalette(light);
}

// The label names its field for screen readers too, as its buddy.
QLabel* make_form_label(const QString& text, QWidget* field)
{
    auto* label = new QLabel(text);
    label->setStyleSheet(QStringLiteral("color: black;"));
    label->setBuddy(field);
    return label;
}

std::string support_body(const QString& name, const QString& email, const QString& message)
{
    // An ordered object keeps value1, value2, value3 in this order on the wire.
    const nlohmann::ordered_json body = {
        {"value1", name.toStdString()},
        {"value2", email.toStdString()},
        {"value3", message.toStdString()},
    };
    return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

HttpRequest support_request(const WebhookSettings& settings, const std::string& body, std::chrono::milliseconds limit,
                            const StopToken& stop)
{
    HttpRequest request;
    request.method = "POST";
    request.url = webhook_trigger_url(without_trailing_slashes(settings.base_url), settings.key);
    request.ca_file = settings.ca_file;
    request.headers = {"Content-Type: application/json; charset=utf-8"};
    request.body = body;
    request.limits.total = limit;
    request.stop = &stop;
    return request;
}

// Sends the form and returns its outcome line, and whether the webhook took it; a stop ends the
// transfer at once. Runs on a worker, so nothing may escape it: every failure becomes the error
// line.
std::pair<std::string, bool> post_support_message(const WebhookSettings& settings, const std::string& body,
                                                  std::chrono::milliseconds limit, const StopToken& stop) noexcept
{
    const std::string& key = settings.key;
    if (key.empty())
        return {"Error sending support message: the setting IFTTT_WEBHOOK_KEY is not set", false};
    try {
        // Masked in every line from now on, whatever text of the transport or a server holds it.
        register_secret(key);
        const HttpResponse response = send_http(support_request(settings, body, limit, stop));
        if (response.status == 200)
            return {"Support message sent successfully", true};
        return {"Failed to send message: " + std::to_string(response.status), false};
    } catch (const std::exception& error) {
        return {redact_secret(std::string("Error sending support message: ") + error.what(), key), false};
    } catch (...) {
        return {"Error sending support message: the request could not be made", false};
    }
}

}  // namespace

std::string webhook_trigger_url(const std::string& base_url, const std::string& key)
{
    return base_url + "/trigger/" + SupportWindow::event_name + "/with/key/" + encode_path_segment(key);
}

SupportWindow::SupportWindow(WebhookSettings settings, QWidget* parent, SupportDraft* draft)
    : QDialog(parent), settings_(std::move(settings)), draft_(draft)
{
    setWindowTitle(QStringLiteral("Support"));
    setGeometry(300, 300, 400, 400);

    name_input = new QLineEdit;
    name_input->setObjectName(QStringLiteral("name_input"));
    email_input = new QLineEdit;
    email_input->setObjectName(QStringLiteral("email_input"));
    message_input = new QTextEdit;
    message_input->setObjectName(QStringLiteral("message_input"));
    message_input->setFixedHeight(150);
    message_input->setStyleSheet(QStringLiteral("background-color: white; color: black;"));

    auto* form = new QFormLayout;
    form->addRow(make_form_label(QStringLiteral("Nom :"), name_input), name_input);
    form->addRow(make_form_label(QStringLiteral("Email :"), email_input), email_input);
    form->addRow(make_form_label(QStringLiteral("Message :"), message_input), message_input);

    auto* send_button = new QPushButton(QStringLiteral("Envoyer"));
    send_button->setObjectName(QStringLiteral("send_button"));
    connect(send_button, &QPushButton::clicked, this, &SupportWindow::send_support_message);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(send_button);

    set_up_keyboard_use(send_button);
    keep_light_look(this);
    if (draft_) {
        name_input->setText(draft_->name);
        email_input->setText(draft_->email);
        message_input->setPlainText(draft_->message);
    }
}

// Tab moves from field to field and on to "Envoyer", as in the main window; Ctrl+Return sends
// from any field. Return after a name or an address moves on to the next field: a user who
// presses it there has not finished the form, and the dialog would send it half filled. Every
// control shows a ring while it has the focus.
void SupportWindow::set_up_keyboard_use(QPushButton* send_button)
{
    message_input->setTabChangesFocus(true);
    add_send_shortcut(this, [this] { send_support_message(); });
    move_on_with_return(name_input, email_input);
    move_on_with_return(email_input, message_input);
    for (QWidget* control : std::initializer_list<QWidget*>{name_input, email_input, message_input, send_button})
        show_focus_ring(control, focus_ring_colour);
}

void SupportWindow::send_support_message()
{
    const SupportDraft sent = typed();
    const Outcome outcome = post_while_painting(support_body(sent.name, sent.email, sent.message));
    trace_line(outcome.line);
    if (draft_)
        *draft_ = outcome.delivered ? SupportDraft() : sent;
    accept();
}

SupportDraft SupportWindow::typed() const
{
    return {name_input->text(), email_input->text(), message_input->toPlainText()};
}

// The POST is synchronous for the user: nothing typed or clicked acts until its outcome is known.
// It runs on a worker meanwhile, while this thread goes on painting and answering the desktop in
// a loop that takes no user input, so that no window looks frozen or is marked not responding.
SupportWindow::Outcome SupportWindow::post_while_painting(const std::string& body)
{
    QEventLoop loop;
    StopToken stop;
    Outcome outcome;
    std::thread worker([&] {
        std::tie(outcome.line, outcome.delivered) = post_support_message(settings_, body, time_limit_, stop);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    sending_ = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    QApplication::restoreOverrideCursor();
    sending_ = false;
    // The loop also ends when the application quits: the transfer is stopped, not waited for.
    stop.request_stop();
    worker.join();
    return outcome;
}

// Closing the form while it is sent would hide it before its outcome is known.
void SupportWindow::closeEvent(QCloseEvent* event)
{
    if (sending_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
