// Appending a bubble to a conversation of 10, 100, 1,000 and 5,000 bubbles: the wall time of one
// append until the window has laid it out and painted it (median of several appends at that
// size, each removed again before the next), against the append of the 10th; and the memory a
// bubble costs. Also the time to show one reply of several megabytes. Then the append at the
// 50th, 150th and 300th message (two bubbles each), beside the smallest Qt window with the same
// kind of view, a scroll area of labels in a vertical layout, grown alike in the same run.

#include "chat_window.h"
#include "measure.h"
#include "test_windows.h"
#include "window_parts.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

constexpr int appends_per_size = 21;

QString reply_text(int number)
{
    return QString("Réponse numéro %1 : une phrase de longueur ordinaire, qui tient sur une ou deux lignes "
                   "selon la largeur de la fenêtre.").arg(number);
}

// The window's conversation column is found once (parts() searches the whole window, which
// would cost more than the appends measured) and handed to what grows and shrinks it.

void grow_to(ChatWindow& window, QLayout* column, int bubbles)
{
    while (column->count() - 1 < bubbles) {
        const int next = column->count();
        if (next % 2)
            window.add_user_message(QString("Question %1").arg(next));
        else
            window.add_assistant_message(reply_text(next));
        if (next % 100 == 0)
            QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
}

void remove_last(QLayout* column)
{
    delete column->itemAt(column->count() - 1)->widget();
    QCoreApplication::processEvents();
}

double append_ms(ChatWindow& window, QLayout* column)
{
    std::vector<double> times;
    for (int i = 0; i < appends_per_size; ++i) {
        const auto start = bench::Clock::now();
        window.add_assistant_message(reply_text(i));
        QCoreApplication::processEvents();  // layout, scroll and paint
        times.push_back(bench::milliseconds_since(start));
        remove_last(column);
    }
    return bench::median(times);
}

// A reply of `bytes` bytes, many lines of ordinary text, as one bubble: the wall time until the
// window has laid it out and painted it (median of five), in a short conversation.
double big_reply_ms(ChatWindow& window, QLayout* column, int bytes)
{
    QString text;
    while (text.size() < bytes)
        text += reply_text(text.size()) + '\n';
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        const auto start = bench::Clock::now();
        window.add_assistant_message(text);
        QCoreApplication::processEvents();
        times.push_back(bench::milliseconds_since(start));
        remove_last(column);
    }
    return bench::median(times);
}

// The smallest window with the same kind of view: labels in a vertical layout, aligned to the
// top, in a scroll area that follows its end; a reply's label wraps.
class SmallestView {
public:
    SmallestView()
    {
        area_.resize(900, 700);
        area_.setWidgetResizable(true);
        auto* column = new QWidget;
        layout_ = new QVBoxLayout(column);
        layout_->setAlignment(Qt::AlignTop);
        area_.setWidget(column);
        QObject::connect(area_.verticalScrollBar(), &QScrollBar::rangeChanged, &area_,
                         [this](int, int maximum) { area_.verticalScrollBar()->setValue(maximum); });
        area_.show();
    }

    void add(const QString& text, bool reply)
    {
        auto* label = new QLabel(text);
        label->setWordWrap(reply);
        layout_->addWidget(label, 0, reply ? Qt::AlignLeft : Qt::AlignRight);
    }
    int count() const { return layout_->count(); }
    void remove_last() { delete layout_->itemAt(layout_->count() - 1)->widget(); }

private:
    QScrollArea area_;
    QVBoxLayout* layout_;
};

// A conversation of either window: its appends and removals, and its number of bubbles.
struct Conversation {
    std::function<void(const QString&, bool)> add;
    std::function<int()> bubbles;
    std::function<void()> remove_last;
};

// The median time of appending the next message's two bubbles at `messages` messages.
double message_append_ms(const Conversation& conversation, int messages)
{
    while (conversation.bubbles() < 2 * (messages - 1)) {
        conversation.add(QString("Question %1").arg(conversation.bubbles()), false);
        conversation.add(reply_text(conversation.bubbles()), true);
    }
    QCoreApplication::processEvents();
    std::vector<double> times;
    for (int i = 0; i < appends_per_size; ++i) {
        const auto start = bench::Clock::now();
        conversation.add(QStringLiteral("Question"), false);
        conversation.add(reply_text(i), true);
        QCoreApplication::processEvents();
        times.push_back(bench::milliseconds_since(start));
        conversation.remove_last();
        conversation.remove_last();
        QCoreApplication::processEvents();
    }
    return bench::median(times);
}

void compare_with_smallest_view()
{
    OfflineWindow offline;
    ChatWindow& window = offline.window;
    window.show();
    QLayout* const column = parts(window).chat_layout;
    const Conversation ours{[&](const QString& text, bool reply) {
                                reply ? window.add_assistant_message(text) : window.add_user_message(text);
                            },
                            [column] { return column->count() - 1; }, [column] { remove_last(column); }};
    SmallestView smallest;
    const Conversation floor{[&](const QString& text, bool reply) { smallest.add(text, reply); },
                             [&] { return smallest.count(); }, [&] { smallest.remove_last(); }};
    double first_ours = 0;
    double first_floor = 0;
    for (const int messages : {50, 150, 300}) {
        const double ours_ms = message_append_ms(ours, messages);
        const double floor_ms = message_append_ms(floor, messages);
        first_ours = first_ours ? first_ours : ours_ms;
        first_floor = first_floor ? first_floor : floor_ms;
        bench::print_row("append the " + std::to_string(messages) + "th message (floor: the smallest window)",
                         ours_ms, floor_ms, "ms", "");
        if (messages == 300)
            bench::print_note("300th message against the 50th (the smallest window's in brackets)",
                              std::to_string(ours_ms / first_ours).substr(0, 4) + "x (" +
                                  std::to_string(floor_ms / first_floor).substr(0, 4) + "x), goal <= 1.2x");
    }
}

// The append against the 10th, as the conversation grows to 5,000 bubbles, and a large reply.
void measure_growth()
{
    OfflineWindow offline;
    ChatWindow& window = offline.window;
    window.show();
    QCoreApplication::processEvents();
    QLayout* const column = parts(window).chat_layout;

    grow_to(window, column, 9);
    const double tenth = append_ms(window, column);
    bench::print_row("append the 10th bubble (floor)", tenth, tenth, "ms", "");
    for (const int megabytes : {1, 4})
        bench::print_row("show a reply of " + std::to_string(megabytes) + " MB",
                         big_reply_ms(window, column, megabytes << 20), tenth, "ms", "< 100 ms");
    long rss_at_1000 = 0;
    for (int size : {100, 1000, 5000}) {
        grow_to(window, column, size - 1);
        const double ms = append_ms(window, column);
        bench::print_row("append the " + std::to_string(size) + "th bubble", ms, tenth, "ms",
                         size == 5000 ? "<= 3x and < 16 ms" : "");
        if (size == 1000)
            rss_at_1000 = bench::status_field("VmRSS");
    }
    const long rss_at_5000 = bench::status_field("VmRSS");
    bench::print_note("memory per bubble (RSS from 1,000 to 5,000 bubbles)",
                      std::to_string((rss_at_5000 - rss_at_1000) * 1024 / 4000) + " bytes");
}

}  // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    measure_growth();
    compare_with_smallest_view();
    return 0;
}
