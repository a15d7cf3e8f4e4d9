// 200 exchanges started at once through the window against the fake service (each run queued,
// in progress at its first retrieval and completed at its second, polled once a second: about
// two seconds an exchange), against one exchange alone: all replies must arrive, and a 5 ms
// timer on the GUI thread must stay on time; peak threads and memory are reported.
// The fake service runs as a process of its own at a lower priority, as a remote service would
// take none of this machine's time.
//   bench_burst FAKE_SERVICE_PROGRAM

#include "assistants_protocol.h"
#include "chat_window.h"
#include "measure.h"
#include "service_client.h"
#include "settings.h"
#include "window_parts.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLayout>
#include <QTextEdit>
#include <QTimer>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct BurstResult {
    double ms = 0;
    int replies = 0;
    // While the exchanges start, before the first reply (the workers share the machine's cores
    // with the fake service's process, which runs at a lower priority), and while the replies
    // arrive.
    double worst_lateness_starting_ms = 0;
    double worst_lateness_replying_ms = 0;
    // The one pass of the event loop that lays out and paints the user bubbles of the burst.
    double showing_messages_ms = 0;
    long peak_threads = 0;
};

int count_replies(ChatWindow& window)
{
    int replies = 0;
    for (int i = 0; i < parts(window).chat_layout->count(); ++i) {
        QWidget* row = parts(window).chat_layout->itemAt(i)->widget();
        if (row && row->findChild<QWidget*>("assistant_bubble_text"))
            ++replies;
    }
    return replies;
}

bool port_answers(int port)
{
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    return connected;
}

// The fake service program under `nice`, on `port`, until the returned process is ended.
pid_t start_fake_service(const char* program, int port)
{
    const std::string port_text = std::to_string(port);
    char* argv[] = {const_cast<char*>("nice"), const_cast<char*>("-n"), const_cast<char*>("10"),
                    const_cast<char*>(program), const_cast<char*>(port_text.c_str()), nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    if (posix_spawnp(&child, "nice", &quiet, nullptr, argv, environ) != 0)
        std::exit(1);
    posix_spawn_file_actions_destroy(&quiet);
    const auto start = bench::Clock::now();
    while (!port_answers(port) && bench::milliseconds_since(start) < 10000)
        usleep(10000);
    return child;
}

BurstResult run_burst(int messages, int port)
{
    ServiceClient client("k", "http://127.0.0.1:" + std::to_string(port) + "/v1");
    const Assistants conversation(client, Settings::default_assistant_id);
    ChatWindow window(conversation);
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
        parts(window).input_field->setPlainText(QString("Message %1").arg(i));
        window.send_message();
    }
    const auto shown = bench::Clock::now();
    QCoreApplication::processEvents();
    result.showing_messages_ms = bench::milliseconds_since(shown);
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
    if (argc < 2)
        return 2;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int port = 18765;
    const pid_t fake = start_fake_service(argv[1], port);
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);  // trace lines off the table
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    const BurstResult alone = run_burst(1, port);
    const BurstResult burst = run_burst(200, port);
    kill(fake, SIGTERM);
    waitpid(fake, nullptr, 0);
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);

    bench::print_row("200 exchanges at once: time until the last reply", burst.ms, alone.ms, "ms", "");
    bench::print_note("200 exchanges at once: replies arrived", std::to_string(burst.replies) + " of 200 (goal: all)");
    bench::print_row("200 at once: worst lateness of a 5 ms GUI timer, replies arriving",
                     burst.worst_lateness_replying_ms, alone.worst_lateness_replying_ms, "ms", "< 20 ms");
    bench::print_row("200 at once: one pass laying out the 200 user bubbles", burst.showing_messages_ms,
                     alone.showing_messages_ms, "ms", "");
    bench::print_row("200 at once: worst lateness of a 5 ms GUI timer, before any reply",
                     burst.worst_lateness_starting_ms, alone.worst_lateness_starting_ms, "ms", "< 20 ms");
    bench::print_note("200 exchanges at once: peak threads, peak RSS",
                      std::to_string(burst.peak_threads) + " threads, " +
                          std::to_string(bench::status_field("VmHWM") / 1024) + " MiB");
    return 0;
}
