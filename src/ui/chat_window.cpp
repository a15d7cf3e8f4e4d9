#include "chat_window.h"

#include "accessibility.h"
#include "browser.h"
#include "busy_bar.h"
#include "clickable_label.h"
#include "exchange_runner.h"
#include "image_cache.h"
#include "keyboard_access.h"
#include "resources.h"
#include "shown_text.h"
#include "support_window.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace {

const char* const window_style_sheet =
    "QMainWindow { background-color: #1c2833; }"
    "QLabel { color: white; font-size: 18px; }"
    "QTextEdit { background-color: #f7f9f9; color: #1c2833; font-size: 16px; padding: 10px;"
    " border: none; border-radius: 10px; }"
    "QPushButton { background-color: #2980b9; color: white; font-size: 16px; padding: 10px;"
    " border: none; border-radius: 10px; }"
    "QPushButton:hover { background-color: #21618c; }"
    "QStatusBar { background-color: #1c2833; color: white; font-size: 14px; }";

const char* const chat_area_style = "background-color: #f7f9f9; border: none;";
const char* const status_label_style = "color: white; font-size: 12px;";
const char* const bubble_avatar_style = "border-radius: 20px;";
const char* const user_bubble_style =
    "background-color: #2980b9; color: white; padding: 10px; border-radius: 10px;";
const char* const assistant_bubble_style =
    "background-color: #1c2833; color: white; padding: 10px; border-radius: 10px;";

// The busy indicator's name, which a screen reader also hears when Zelmo starts working.
const char* const work_started_text = "Zelmo réfléchit…";

const QSize header_avatar_size(64, 64);
const QSize header_icon_size(32, 32);
const QSize bubble_avatar_size(40, 40);

// Bubbles show messages as plain text: markup in a message or a reply is shown as typed, never
// rendered, and never makes the label load a file.
QLabel* make_bubble_text(const QString& message, const char* style, const QString& name)
{
    auto* text = new QLabel(shown_text(message));
    text->setProperty(bubble_full_text_property, message);
    text->setObjectName(name);
    text->setTextFormat(Qt::PlainText);
    text->setStyleSheet(QString::fromLatin1(style));
    return text;
}

// Runs an action each time a widget changes size.
class ResizeWatcher : public QObject {
public:
    ResizeWatcher(QWidget* watched, std::function<void()> action) : QObject(watched), action_(std::move(action))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            action_();
        return false;
    }

private:
    std::function<void()> action_;
};

// The widget inside the conversation view. The view sizes it to the height its rows take at the
// view's width (heightForWidth) or to its minimum, whichever is more. A reply's label keeps its
// size hint as its least height, and a wrapped label's hint is reckoned for a narrower width than
// the view gives, a line or more too tall: summed over the rows, that minimum outgrew the rows'
// real height by a line a reply, blank space that pushed the newest reply out of view. Where the
// rows wrap, their height for the width is the one that counts.
class ConversationColumn : public QWidget {
public:
    using QWidget::QWidget;

    QSize minimumSizeHint() const override
    {
        QSize least = QWidget::minimumSizeHint();
        if (layout() && layout()->hasHeightForWidth())
            least.setHeight(0);
        return least;
    }
};

}  // namespace

ChatWindow::ChatWindow(const Conversation& conversation, WebhookSettings support, QWidget* parent)
    : QMainWindow(parent), support_(std::move(support)), exchanges_(new ExchangeRunner(conversation, this))
{
    setWindowTitle(QStringLiteral("Quorvel"));
    setGeometry(100, 100, 900, 700);
    const QIcon icon(resource_path(QStringLiteral("quorvel.ico")));
    if (!icon.availableSizes().isEmpty())
        setWindowIcon(icon);
    setStyleSheet(QString::fromLatin1(window_style_sheet));

    auto* central = new QWidget(this);
    auto* main_layout = new QVBoxLayout(central);
    setCentralWidget(central);

    QWidget* header = build_header();
    QWidget* conversation_view = build_conversation_view();
    QLayout* input_row = build_input_row();
    main_layout->addWidget(header);
    main_layout->addWidget(conversation_view);
    main_layout->addLayout(input_row);

    connect(send_button, &QPushButton::clicked, this, &ChatWindow::send_message);
    connect_exchanges();

    init_status_bar();

    progress_bar = new BusyBar;
    progress_bar->hide();
    // Described before it joins the window, where a screen reader may meet it at once.
    expose_as_busy_indicator(progress_bar, QString::fromUtf8(work_started_text));
    chat_layout->addWidget(progress_bar);

    describe_for_assistive_technology();
    set_up_keyboard_use();
    name_parts();
}

// The names by which the window's parts are found from outside (QObject::findChild).
void ChatWindow::name_parts()
{
    const std::pair<QObject*, const char*> parts[] = {
        {avatar_label, "avatar_label"},   {chat_area, "chat_area"},         {chat_container, "chat_container"},
        {chat_layout, "chat_layout"},     {input_field, "input_field"},     {progress_bar, "progress_bar"},
        {assistant_label, "assistant_label"}, {developed_by_label, "developed_by_label"},
        {version_label, "version_label"},
    };
    for (const auto& [part, name] : parts)
        part->setObjectName(QLatin1String(name));
}

ChatWindow::~ChatWindow()
{
    // No worker may outlive the window it reports to: ask them to stop and wait for them.
    exchanges_->stop();
}

QWidget* ChatWindow::build_header()
{
    avatar_label = new QLabel;
    avatar_label->setFixedSize(header_avatar_size);
    update_avatar();

    support_icon = make_header_icon(QStringLiteral("support_icon.png"), QStringLiteral("support_icon"));
    connect(support_icon, &ClickableLabel::pressed, this, &ChatWindow::open_support_window);
    update_icon = make_header_icon(QStringLiteral("check_update.png"), QStringLiteral("update_icon"));
    connect(update_icon, &ClickableLabel::pressed, this, &ChatWindow::open_update_url);

    auto* header = new QFrame;
    header->setFrameShape(QFrame::NoFrame);
    auto* row = new QHBoxLayout(header);
    row->addWidget(support_icon, 0, Qt::AlignLeft);
    row->addStretch();
    row->addWidget(avatar_label);
    row->addStretch();
    row->addWidget(update_icon, 0, Qt::AlignRight);
    return header;
}

ClickableLabel* ChatWindow::make_header_icon(const QString& file_name, const QString& name)
{
    auto* icon = new ClickableLabel;
    icon->setObjectName(name);
    icon->setPixmap(scaled_resource_image(file_name, header_icon_size));
    icon->setCursor(Qt::PointingHandCursor);
    return icon;
}

// Names for what the window shows only as images, and for the controls whose look says what
// they are for.
void ChatWindow::describe_for_assistive_technology()
{
    avatar_label->setAccessibleName(QStringLiteral("Zelmo"));
    const QString support = QStringLiteral("Contacter le support");
    support_icon->setAccessibleName(support);
    support_icon->setToolTip(support);
    const QString update = QStringLiteral("Rechercher une mise à jour");
    update_icon->setAccessibleName(update);
    update_icon->setToolTip(update);
    chat_area->setAccessibleName(QStringLiteral("Conversation"));
    input_field->setAccessibleName(QStringLiteral("Votre message"));
    input_field->setAccessibleDescription(QStringLiteral("Ctrl+Entrée envoie le message."));
}

// Tab goes round the window from the input field: "Envoyer", the two header icons, the
// conversation (to scroll it), and back. Every control shows a ring while it has the focus.
void ChatWindow::set_up_keyboard_use()
{
    input_field->setTabChangesFocus(true);
    add_send_shortcut(input_field, [this] { send_message(); });
    // Return on the focused button sends, as Space does.
    send_button->setAutoDefault(true);
    connect(support_icon, &ClickableLabel::activated, this, [this] { open_support_window(nullptr); });
    connect(update_icon, &ClickableLabel::activated, this, [this] { open_update_url(nullptr); });

    const QList<QWidget*> tab_order{input_field, send_button, support_icon, update_icon, chat_area};
    for (int i = 1; i < tab_order.size(); ++i)
        setTabOrder(tab_order[i - 1], tab_order[i]);
    for (QWidget* control : tab_order)
        show_focus_ring(control, Qt::white);
    input_field->setFocus();
}

void ChatWindow::update_avatar()
{
    const QPixmap avatar = scaled_resource_image(QStringLiteral("zelmo.png"), avatar_label->size());
    if (!avatar.isNull())
        avatar_label->setPixmap(avatar);
}

QWidget* ChatWindow::build_conversation_view()
{
    chat_area = new QScrollArea;
    chat_area->setWidgetResizable(true);
    chat_area->setStyleSheet(QString::fromLatin1(chat_area_style));
    chat_container = new ConversationColumn(chat_area);
    chat_layout = new QVBoxLayout(chat_container);
    chat_layout->setAlignment(Qt::AlignTop);
    chat_area->setWidget(chat_container);

    QScrollBar* bar = chat_area->verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, this,
            [this](int, int maximum) { keep_newest_bubble_in_view(maximum); });
    connect(bar, &QScrollBar::actionTriggered, this, [this] { follow_new_bubbles_ = false; });
    new ResizeWatcher(chat_area->viewport(), [this] { fit_replies_to_view(); });
    return chat_area;
}

QLayout* ChatWindow::build_input_row()
{
    input_field = new QTextEdit;
    input_field->setPlaceholderText(QStringLiteral("Tapez votre message ici..."));
    input_field->setFixedHeight(100);
    send_button = new QPushButton(QStringLiteral("Envoyer"));
    send_button->setObjectName(QStringLiteral("send_button"));

    auto* row = new QHBoxLayout;
    row->addWidget(input_field);
    row->addWidget(send_button);
    return row;
}

QLabel* ChatWindow::make_status_label(const QString& text)
{
    auto* label = new QLabel(text);
    label->setStyleSheet(QString::fromLatin1(status_label_style));
    return label;
}

void ChatWindow::init_status_bar()
{
    assistant_label = make_status_label(QStringLiteral("Assistant: Zelmo"));
    developed_by_label = make_status_label(QStringLiteral("Développé par Mendrix"));
    version_label = make_status_label(QStringLiteral("Version " QUORVEL_VERSION));

    QStatusBar* bar = statusBar();
    bar->addPermanentWidget(assistant_label, 1);
    bar->addPermanentWidget(new QWidget, 1);
    bar->addPermanentWidget(developed_by_label, 1);
    bar->addPermanentWidget(new QWidget, 1);
    bar->addPermanentWidget(version_label, 0);
}

void ChatWindow::open_update_url(QMouseEvent*)
{
    open_in_browser(QUrl(QString::fromLatin1(update_page_url)));
}

void ChatWindow::open_support_window(QMouseEvent*)
{
    SupportWindow form(support_, this, &support_draft_);
    form.exec();
}

QLabel* ChatWindow::make_bubble_avatar(const QString& file_name)
{
    auto* avatar = new QLabel;
    avatar->setFixedSize(bubble_avatar_size);
    avatar->setPixmap(scaled_resource_image(file_name, bubble_avatar_size));
    avatar->setStyleSheet(QString::fromLatin1(bubble_avatar_style));
    // The bubble's text says who speaks; the avatar repeats it.
    hide_from_assistive_technology(avatar);
    return avatar;
}

void ChatWindow::add_user_message(const QString& message)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setAlignment(Qt::AlignRight);
    QLabel* text = make_bubble_text(message, user_bubble_style, QStringLiteral("user_bubble_text"));
    text->setAccessibleDescription(QStringLiteral("Vous"));
    text->setWordWrap(false);
    layout->addWidget(text);
    layout->addWidget(make_bubble_avatar(QStringLiteral("logo_quorvel.png")));
    append_row(row);
}

void ChatWindow::add_assistant_message(const QString& message)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setAlignment(Qt::AlignLeft);
    QLabel* avatar = make_bubble_avatar(QStringLiteral("zelmo.png"));

    QLabel* text = make_bubble_text(message, assistant_bubble_style, QStringLiteral("assistant_bubble_text"));
    text->setAccessibleDescription(QStringLiteral("Zelmo"));
    text->setWordWrap(true);
    text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    text->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(text, &QLabel::customContextMenuRequested, this,
            [this, text](const QPoint& pos) { show_copy_menu(text, pos); });

    auto* container = new QWidget;
    auto* column = new QVBoxLayout(container);
    column->addWidget(text);
    column->setContentsMargins(0, 0, 0, 0);
    column->setAlignment(Qt::AlignLeft);
    text->resize(text->sizeHint());
    container->resize(container->sizeHint());

    layout->addWidget(avatar);
    layout->addWidget(container);
    reply_boxes_.emplace_back(container);
    fit_reply_to_view(container, layout);
    row->resize(row->sizeHint());
    append_row(row);
    announce_new_text(text);
}

// A wide user bubble widens the whole column, which the view then scrolls sideways; a reply
// still wraps within the view. The box of its text is as wide as the view at most, less what
// surrounds it: the column's margins and, in its row, the margins, the avatar and the spacing
// (the same in every row). The box, not the text, is bounded: the row's layout then reckons
// the text's height for the width that the text really gets.
void ChatWindow::fit_reply_to_view(QWidget* box, const QLayout* row_layout)
{
    if (reply_surround_ < 0) {
        const QMargins column = chat_layout->contentsMargins();
        const QMargins row = row_layout->contentsMargins();
        reply_surround_ = column.left() + column.right() + row.left() + row.right() + bubble_avatar_size.width() +
                          row_layout->spacing();
    }
    box->setMaximumWidth(widest_reply_box());
}

// Widening or narrowing the view wraps every reply anew.
void ChatWindow::fit_replies_to_view()
{
    const int widest = widest_reply_box();
    for (const QPointer<QWidget>& box : reply_boxes_)
        if (box)
            box->setMaximumWidth(widest);
}

int ChatWindow::widest_reply_box() const
{
    return std::max(chat_area->viewport()->width() - reply_surround_, 1);
}

void ChatWindow::append_row(QWidget* row)
{
    chat_layout->addWidget(row);
    // The layout grows only when it is next processed; until then the maximum is the old one,
    // so the view keeps following the growth in keep_newest_bubble_in_view.
    follow_new_bubbles_ = true;
    QScrollBar* bar = chat_area->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void ChatWindow::keep_newest_bubble_in_view(int maximum)
{
    if (follow_new_bubbles_)
        chat_area->verticalScrollBar()->setValue(maximum);
}

void ChatWindow::show_loading_animation()
{
    progress_bar->show();
}

void ChatWindow::hide_loading_animation()
{
    progress_bar->hide();
}

void ChatWindow::announce_work_started()
{
    announce(this, QString::fromUtf8(work_started_text));
}

// The reply as its bubble shows it: a reply of megabytes is spoken as far as the bubble goes.
void ChatWindow::announce_reply(const QString& message)
{
    announce(this, shown_text(message));
}

void ChatWindow::show_copy_menu(QLabel* label, const QPoint& pos)
{
    QMenu menu(this);
    QAction* copy = menu.addAction(QStringLiteral("Copier"));
    connect(copy, &QAction::triggered, this, [this, label] { copy_to_clipboard(bubble_full_text(label)); });
    menu.exec(label->mapToGlobal(pos));
}

QString bubble_full_text(const QLabel* bubble_text)
{
    const QVariant full = bubble_text->property(bubble_full_text_property);
    return full.isValid() ? full.toString() : bubble_text->text();
}

void ChatWindow::copy_to_clipboard(const QString& text)
{
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

void ChatWindow::set_bubble_text(QLabel* bubble_text, const QString& message)
{
    bubble_text->setProperty(bubble_full_text_property, message);
    bubble_text->setText(shown_text(message));
}

QLabel* ChatWindow::newest_assistant_bubble() const
{
    QLayoutItem* newest = chat_layout->itemAt(chat_layout->count() - 1);
    QWidget* row = newest ? newest->widget() : nullptr;
    return row ? row->findChild<QLabel*>(QStringLiteral("assistant_bubble_text")) : nullptr;
}
