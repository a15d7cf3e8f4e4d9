// Appending a bubble to a conversation of 10, 100, 1,000 and 5,000 bubbles: the wall time of one
// append until the window has laid it out and painted it (median of several appends at that
// size, each removed again before the next), against the append of the 10th; and the memory a
// bubble costs. Also the time to show one reply of several megabytes.

#include "chat_window.h"
#include "measure.h"
#include "test_windows.h"
#include "window_parts.h"

#include <QApplication>
#include <QLayout>
#include <QScrollArea>

namespace {

constexpr int appends_per_size = 21;

QString reply_text(int number)
{
    return QString("Réponse numéro %1 : une phrase de longueur ordinaire, qui tient sur une ou deux lignes "
                   "selon la largeur de la fenêtre.").arg(number);
}

void grow_to(ChatWindow& window, int bubbles)
{
    while (parts(window).chat_layout->count() - 1 < bubbles) {
        const int next = parts(window).chat_layout->count();
        if (next % 2)
            window.add_user_message(QString("Question %1").arg(next));
        else
            window.add_assistant_message(reply_text(next));
        if (next % 100 == 0)
            QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
}

void remove_last(ChatWindow& window)
{
    delete parts(window).chat_layout->itemAt(parts(window).chat_layout->count() - 1)->widget();
    QCoreApplication::processEvents();
}

double append_ms(ChatWindow& window)
{
    std::vector<double> times;
    for (int i = 0; i < appends_per_size; ++i) {
        const auto start = bench::Clock::now();
        window.add_assistant_message(reply_text(i));
        QCoreApplication::processEvents();  // layout, scroll and paint
        times.push_back(bench::milliseconds_since(start));
        remove_last(window);
    }
    return bench::median(times);
}

// A reply of `bytes` bytes, many lines of ordinary text, as one bubble: the wall time until the
// window has laid it out and painted it (median of five), in a short conversation.
double big_reply_ms(ChatWindow& window, int bytes)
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
        remove_last(window);
    }
    return bench::median(times);
}

}  // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    OfflineWindow offline;
    ChatWindow& window = offline.window;
    window.show();
    QCoreApplication::processEvents();

    grow_to(window, 9);
    const double tenth = append_ms(window);
    bench::print_row("append the 10th bubble (floor)", tenth, tenth, "ms", "");
    for (const int megabytes : {1, 4})
        bench::print_row("show a reply of " + std::to_string(megabytes) + " MB", big_reply_ms(window, megabytes << 20),
                         tenth, "ms", "< 100 ms");
    long rss_at_1000 = 0;
    for (int size : {100, 1000, 5000}) {
        grow_to(window, size - 1);
        if (size == 5000)
            rss_at_1000 = rss_at_1000 ? rss_at_1000 : bench::status_field("VmRSS");
        const double ms = append_ms(window);
        bench::print_row("append the " + std::to_string(size) + "th bubble", ms, tenth, "ms",
                         size == 5000 ? "<= 3x and < 16 ms" : "");
        if (size == 1000)
            rss_at_1000 = bench::status_field("VmRSS");
    }
    const long rss_at_5000 = bench::status_field("VmRSS");
    bench::print_note("memory per bubble (RSS from 1,000 to 5,000 bubbles)",
                      std::to_string((rss_at_5000 - rss_at_1000) * 1024 / 4000) + " bytes");
    return 0;
}
