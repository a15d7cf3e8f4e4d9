#pragma once

#include "settings.h"
#include "support_draft.h"

#include <QMainWindow>
#include <QMouseEvent>
#include <QPointer>
#include <QString>

#include <map>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTextEdit;
class QVBoxLayout;
class ClickableLabel;
class Conversation;
class ExchangeRunner;

// The property of a bubble's text label that holds the whole message; the label may show only
// its beginning.
inline constexpr const char* bubble_full_text_property = "full_text";
QString bubble_full_text(const QLabel* bubble_text);

// The program's main window: header, conversation view, input row and status bar, with the
// display operations that the assistant exchange uses.
class ChatWindow : public QMainWindow {
    Q_OBJECT
public:
    // Messages go through `conversation`, which must outlive the window; `support` names where
    // the support form goes.
    explicit ChatWindow(const Conversation& conversation, WebhookSettings support = {}, QWidget* parent = nullptr);
    ~ChatWindow() override;

    static constexpr const char* update_page_url = "https://www.mendrix.com/quorvel/mises-a-jour";

    void add_user_message(const QString& message);
    void add_assistant_message(const QString& message);
    void show_loading_animation();
    void hide_loading_animation();

    // Sends what the input field holds, as "Envoyer" does.
    void send_message();
    // A streamed reply (Responses protocol): its bubble grows as its text comes, and ends with
    // the final text, or with what came and a mark that the reply was interrupted.
    void show_streamed_text(quint64 reply, const QString& text);
    void end_streamed_reply(quint64 reply, const QString& text);

signals:
    void assistant_response_received(const QString& message);

private:
    void init_status_bar();
    void update_avatar();
    // The header icons' actions. The event is the mouse press that asked for them, or none when
    // the keyboard or a screen reader did; it is not used.
    void open_update_url(QMouseEvent* event);
    void open_support_window(QMouseEvent* event);

    // The assistant exchange: the worker's entry, and the reply's arrival on the GUI thread.
    void get_assistant_response(const QString& user_message);
    void update_assistant_response(const QString& message);

    // The copy menu of assistant bubbles.
    void show_copy_menu(QLabel* label, const QPoint& pos);
    void copy_to_clipboard(const QString& text);

    QWidget* build_header();
    QWidget* build_conversation_view();
    QLayout* build_input_row();
    ClickableLabel* make_header_icon(const QString& file_name, const QString& name);
    QLabel* make_bubble_avatar(const QString& file_name);
    QLabel* make_status_label(const QString& text);
    void describe_for_assistive_technology();
    void set_up_keyboard_use();
    void append_row(QWidget* row);
    void keep_newest_bubble_in_view(int maximum);
    // What a screen reader speaks of an exchange, leaving the focus where it is: that Zelmo has
    // started working on a message, and each reply once it has ended, whole.
    void announce_work_started();
    void announce_reply(const QString& message);
    void ask_for_attention();
    QLabel* newest_assistant_bubble() const;
    void fit_reply_to_view(QWidget* box, const QLayout* row_layout);
    void fit_replies_to_view();
    int widest_reply_box() const;
    // Changes the text of a bubble, the text shown and the whole text kept for "Copier".
    static void set_bubble_text(QLabel* bubble_text, const QString& message);
    void connect_exchanges();
    void name_parts();

    // The window's parts, found from outside by these object names.
    QLabel* avatar_label = nullptr;
    QScrollArea* chat_area = nullptr;
    QWidget* chat_container = nullptr;
    QVBoxLayout* chat_layout = nullptr;
    QTextEdit* input_field = nullptr;
    QPushButton* send_button = nullptr;
    ClickableLabel* support_icon = nullptr;
    ClickableLabel* update_icon = nullptr;
    QProgressBar* progress_bar = nullptr;
    QLabel* assistant_label = nullptr;
    QLabel* developed_by_label = nullptr;
    QLabel* version_label = nullptr;

    WebhookSettings support_;
    // What the support form held when its last sending failed, for the next form of the session.
    SupportDraft support_draft_;
    // Set when a bubble is added: the view follows the conversation's growth until the user
    // scrolls it.
    bool follow_new_bubbles_ = false;
    // The bubbles of the replies that are streamed now.
    std::map<quint64, QPointer<QLabel>> streamed_bubbles_;
    // The box of every reply's text, kept within the view's width, and what surrounds one in
    // the view (unknown until the first reply).
    std::vector<QPointer<QWidget>> reply_boxes_;
    int reply_surround_ = -1;
    ExchangeRunner* exchanges_;
};
