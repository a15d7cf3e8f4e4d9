#pragma once

#include "service_client.h"
#include "worker_threads.h"

#include <QMainWindow>
#include <QMouseEvent>
#include <QString>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTextEdit;
class QVBoxLayout;
class ClickableLabel;
class StreamedReply;

// The property of a bubble's text label that holds the whole message; the label may show only
// its beginning.
inline constexpr const char* bubble_full_text_property = "full_text";
QString bubble_full_text(const QLabel* bubble_text);

// The program's main window: header, conversation view, input row and status bar, with the
// display operations that the assistant exchange uses.
class ChatWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit ChatWindow(ServiceClient& service = client(), QWidget* parent = nullptr);
    ~ChatWindow() override;

    static constexpr const char* update_page_url = "https://www.mendrix.com/quorvel/mises-a-jour";
    static constexpr const char* default_assistant_id = "asst_Zelmo4Quorvel9Mendrix012";

    void init_status_bar();
    void update_avatar();
    // The header icons' actions. The event is the mouse press that asked for them, or none when
    // the keyboard or a screen reader did; it is not used.
    void open_update_url(QMouseEvent* event);
    void open_support_window(QMouseEvent* event);

    void add_user_message(const QString& message);
    void add_assistant_message(const QString& message);
    void show_loading_animation();
    void hide_loading_animation();

    // The assistant exchange.
    void send_message();
    void get_assistant_response(const QString& user_message);
    void update_assistant_response(const QString& message);
    // A streamed reply (Responses protocol): its bubble grows as its text comes, and ends with
    // the final text, or with what came and a mark that the reply was interrupted.
    void show_streamed_text(const std::shared_ptr<StreamedReply>& reply);
    void end_streamed_reply(const std::shared_ptr<StreamedReply>& reply, const QString& final_text);

    // The copy menu of assistant bubbles.
    void show_copy_menu(QLabel* label, const QPoint& pos);
    void copy_to_clipboard(const QString& text);

    void set_polling_policy(const PollingPolicy& policy) { polling_ = policy; }
    // The exchanges still running, and the deliveries of finished ones not yet shown.
    int running_exchanges() const
    {
        return workers_.running() + in_transit_.load() + static_cast<int>(deliveries_.size());
    }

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

signals:
    void assistant_response_received(const QString& message);

private:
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
    QLabel* newest_assistant_bubble() const;
    // Changes the text of a bubble, the text shown and the whole text kept for "Copier".
    static void set_bubble_text(QLabel* bubble_text, const QString& message);
    void end_exchange(const std::string& reply, const std::shared_ptr<StreamedReply>& streamed);
    // Workers' effects on the window, applied on the GUI thread in the order they came.
    void deliver(std::function<void()> step);
    void deliver_from_worker(std::function<void()> step);
    void apply_deliveries();

    ServiceClient& service_;
    std::string assistant_id_;
    PollingPolicy polling_;
    // Set when a bubble is added: the view follows the conversation's growth until the user
    // scrolls it.
    bool follow_new_bubbles_ = false;
    // A burst of replies is shown a few milliseconds' worth per pass of the event loop, so that
    // the window keeps answering while many exchanges end at once.
    std::deque<std::function<void()>> deliveries_;
    bool deliveries_scheduled_ = false;
    // Posted by a worker, not yet queued on the GUI thread. A worker's reply signal is always
    // followed by its posted hide, so counting the posts covers the replies too.
    std::atomic<int> in_transit_{0};
    WorkerThreads workers_;
};
