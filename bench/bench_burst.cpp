// 200 exchanges started at once through the window against the fake service (each run in
// progress for one poll of a second), against one exchange alone: all replies must arrive, and
// a 5 ms timer on the GUI thread must stay on time; peak threads and memory are reported.

#include "chat_window.h"
#include "fake_assistant_service.h"
#include "measure.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLayout>
#include <QTextEdit>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

namespace {

struct BurstResult {
    double ms = 0;
    int replies = 0;
    // While the exchanges start, before the first reply (the in-process fake service's threads
    // share the two cores), and while the replies arrive.
    double worst_lateness_starting_ms = 0;
    double worst_lateness_replying_ms = 0;
    long peak_threads = 0;
};

int count_replies(ChatWindow& window)
{
    int replies = 0;
    for (int i = 0; i < window.chat_layout->count(); ++i) {
        QWidget* row = window.chat_layout->itemAt(i)->widget();
        if (row && row->findChild<QWidget*>("assistant_bubble_text"))
            ++replies;
    }
    return replies;
}

BurstResult run_burst(int messages)
{
    FakeAssistantService service;
    service.set_run_statuses({"queued", "in_progress", "completed"});
    ServiceClient client("k", service.base_url());
    ChatWindow window(client);
    window.show();
    QCoreApplication::processEvents();

    BurstResult result;
    const auto start = bench::Clock::now();
    QElapsedTimer since_tick;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const double late = since_tick.nsecsElapsed() / 1e6 - 5.0;
        double& worst = count_replies(window) == 0 ? result.worst_lateness_starting_ms : result.worst_lateness_replying_ms;
        worst = std::max(worst, late);
        result.peak_threads = std::max(result.peak_threads, bench::status_field("Threads"));
        since_tick.restart();
    });

    for (int i = 0; i < messages; ++i) {
        window.input_field->setPlainText(QString("Message %1").arg(i));
        window.send_message();
    }
    since_tick.start();
    ticker.start(5);
    while (count_replies(window) < messages && bench::milliseconds_since(start) < 60000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    result.ms = bench::milliseconds_since(start);
    ticker.stop();
    result.replies = count_replies(window);
    return result;
}

}  // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);  // trace lines off the table
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    const BurstResult alone = run_burst(1);
    const BurstResult burst = run_burst(200);
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);

    bench::print_row("200 exchanges at once: time until the last reply", burst.ms, alone.ms, "ms", "");
    bench::print_note("200 exchanges at once: replies arrived", std::to_string(burst.replies) + " of 200 (goal: all)");
    bench::print_row("200 at once: worst lateness of a 5 ms GUI timer, replies arriving",
                     burst.worst_lateness_replying_ms, alone.worst_lateness_replying_ms, "ms", "< 20 ms");
    bench::print_row("200 at once: worst lateness of a 5 ms GUI timer, before any reply",
                     burst.worst_lateness_starting_ms, alone.worst_lateness_starting_ms, "ms", "< 20 ms");
    bench::print_note("200 exchanges at once: peak threads, peak RSS",
                      std::to_string(burst.peak_threads) + " threads, " +
                          std::to_string(bench::status_field("VmHWM") / 1024) + " MiB");
    return 0;
}
