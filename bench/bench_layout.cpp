// Replies that cost far more to lay out than their length says: combining marks piled on one
// letter, many short lines, text that changes direction at every character. For each, the
// longest pass of the event loop (the worst lateness of a 5 ms GUI timer):
// - while it is shown as a whole reply, and in the second after;
// - while it is streamed, as the exchanges show a stream (at most about thirty updates a second),
//   and in the second after its end;
// - when a later message joins the window that holds it;
// - when that window is resized.
// The floor is the same measure with an ordinary reply of the same length.
// Arguments, to measure fewer: the names of the replies ("marks", "lines", "directions").

#include "chat_window.h"
#include "lateness_probe.h"
#include "measure.h"
#include "test_windows.h"

#include <QApplication>
#include <QEventLoop>
#include <QLayout>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

constexpr int stream_ms = 3000;
constexpr int settle_ms = 1000;
constexpr int stream_update_ms = 33;  // as the exchanges show a stream
constexpr int repeats = 4;

struct Reply {
    std::string name;
    std::string description;
    QString text;
};

// One letter under 20,000 acute accents.
QString piled_marks()
{
    return QStringLiteral("a") + QString(20000, QChar(0x0301));
}

QString short_lines()
{
    return QStringLiteral("x\n").repeated(100000);
}

// Latin and Hebrew letters in turn, with a space now and then so that the text wraps.
QString mixed_directions()
{
    QString text;
    for (int i = 0; text.size() < 20000; ++i)
        text += i % 8 == 7 ? QChar(' ') : i % 2 ? QChar(0x05d0 + i % 27) : QChar('a' + i % 26);
    return text;
}

QString ordinary_text(int length)
{
    QString text;
    while (text.size() < length)
        text += QStringLiteral("Une phrase de longueur ordinaire, qui tient sur une ou deux lignes selon la largeur. ");
    return text.left(length);
}

std::vector<Reply> hostile_replies()
{
    return {{"marks", "20,000 marks on one letter", piled_marks()},
            {"lines", "100,000 short lines", short_lines()},
            {"directions", "direction changing 15,000 times", mixed_directions()}};
}

void run_event_loop_for(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The longest pass of the event loop from `act` (run from the loop) until `settle` ms later.
double worst_pass_ms(const std::function<void()>& act, int settle)
{
    bench::LatenessProbe probe;
    QTimer::singleShot(0, act);
    run_event_loop_for(settle);
    return probe.worst_ms;
}

struct Figures {
    double whole = 0;
    double streamed = 0;
    double later_message = 0;
    double resize = 0;
};

std::unique_ptr<OfflineWindow> open_window()
{
    auto offline = std::make_unique<OfflineWindow>();
    offline->window.show();
    for (int i = 0; i < 2; ++i) {
        offline->window.add_user_message(QStringLiteral("Une question"));
        offline->window.add_assistant_message(ordinary_text(300));
    }
    run_event_loop_for(200);
    return offline;
}

// The reply as it grows over stream_ms of wall time, shown at most every stream_update_ms as
// the exchanges do; then its end, and settle_ms more.
double streamed_worst_pass_ms(ChatWindow& window, const QString& text)
{
    constexpr quint64 reply = 1;
    bench::LatenessProbe probe;
    const auto start = bench::Clock::now();
    QTimer updates;
    QEventLoop loop;
    QObject::connect(&updates, &QTimer::timeout, [&] {
        const double share = std::min(1.0, bench::milliseconds_since(start) / stream_ms);
        window.show_streamed_text(reply, text.left(std::max(1, static_cast<int>(text.size() * share))));
        if (share >= 1.0) {
            updates.stop();
            window.end_streamed_reply(reply, text);
            QTimer::singleShot(settle_ms, &loop, &QEventLoop::quit);
        }
    });
    updates.start(stream_update_ms);
    loop.exec();
    return probe.worst_ms;
}

double worst_of(int times, const std::function<double(int)>& measure)
{
    double worst = 0;
    for (int i = 0; i < times; ++i)
        worst = std::max(worst, measure(i));
    return worst;
}

Figures measure(const QString& text)
{
    Figures figures;
    {
        auto offline = open_window();
        ChatWindow& window = offline->window;
        figures.whole = worst_pass_ms([&] { window.add_assistant_message(text); }, settle_ms);
        figures.later_message = worst_of(repeats, [&](int) {
            return worst_pass_ms([&] { window.add_assistant_message(ordinary_text(200)); }, 200);
        });
        const QSize size = window.size();
        figures.resize = worst_of(repeats, [&](int i) {
            return worst_pass_ms([&] { window.resize(size.width() - (i % 2 ? 0 : 150), size.height()); }, 300);
        });
    }
    auto offline = open_window();
    figures.streamed = streamed_worst_pass_ms(offline->window, text);
    return figures;
}

bool wanted(const std::string& name, int argc, char* argv[])
{
    if (argc < 2)
        return true;
    for (int i = 1; i < argc; ++i) {
        if (name == argv[i])
            return true;
    }
    return false;
}

}  // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform's warnings about window hints, off the table.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QApplication app(argc, argv);
    for (const Reply& reply : hostile_replies()) {
        if (!wanted(reply.name, argc, argv))
            continue;
        const Figures floor = measure(ordinary_text(reply.text.size()));
        const Figures hostile = measure(reply.text);
        const std::string goal = "< 50 ms";
        bench::print_row(reply.description + ": longest pass, whole reply", hostile.whole, floor.whole, "ms", goal);
        bench::print_row(reply.description + ": longest pass, streamed", hostile.streamed, floor.streamed, "ms", goal);
        bench::print_row(reply.description + ": longest pass, a later message", hostile.later_message,
                         floor.later_message, "ms", goal);
        bench::print_row(reply.description + ": longest pass, a resize", hostile.resize, floor.resize, "ms", goal);
    }
    return 0;
}
