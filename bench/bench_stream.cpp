// Streamed replies (Responses protocol) through the window, against a stream server of its own
// run in a child process, as a remote service would take none of this process's time:
// - the time from the first delta leaving the server to the first paint of the bubble, against
//   the time plain libcurl takes to read the same bytes;
// - a reply of 4,000 deltas at 1,000 a second: the lateness of a 5 ms GUI timer, and the
//   bubble's repaints;
// - 50 streams at once: replies complete and exact, and the lateness of the GUI timer;
// - the CPU time of a reply streamed in 4,000 deltas against the same reply in one delta.
// The message chooses what the server streams: "first", "flood", "fast", "one", "many N".

#include "chat_window.h"
#include "lateness_probe.h"
#include "measure.h"
#include "responses_protocol.h"
#include "service_client.h"
#include "tracked_conversation.h"
#include "window_parts.h"

#include <httplib.h>

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QTextEdit>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using Json = nlohmann::json;

namespace {

constexpr int port = 18777;
constexpr int flood_deltas = 4000;
constexpr int many_streams = 50;

// Written by the server process, read by the measuring one: steady clocks are the same on both
// sides of a fork.
struct Shared {
    std::atomic<int64_t> first_delta_sent_ns{0};
};

std::string milliseconds_text(double ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", ms);
    return text;
}

int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(bench::Clock::now().time_since_epoch()).count();
}

std::string event(const Json& payload)
{
    return "event: " + payload["type"].get<std::string>() + "\ndata: " + payload.dump() + "\n\n";
}

Json response(const std::string& status, const std::string& text)
{
    Json output = Json::array();
    if (!text.empty())
        output.push_back({{"type", "message"}, {"role", "assistant"},
                          {"content", {{{"type", "output_text"}, {"text", text}}}}});
    return {{"id", "resp_1"}, {"object", "response"}, {"status", status}, {"output", output}};
}

std::string delta(const std::string& text)
{
    return event({{"type", "response.output_text.delta"}, {"delta", text}});
}

// The pieces of a reply; `deltas` of them, each a short word.
std::vector<std::string> pieces_of(const std::string& seed, int deltas)
{
    std::vector<std::string> pieces;
    for (int i = 0; i < deltas; ++i)
        pieces.push_back(seed + std::to_string(i) + (i % 12 == 11 ? "\n" : " "));
    return pieces;
}

std::string joined(const std::vector<std::string>& pieces)
{
    std::string text;
    for (const std::string& piece : pieces)
        text += piece;
    return text;
}

// Streams one response as the message asks; pauses between pieces where the scenario says.
void stream_reply(const std::string& message, httplib::DataSink& sink, Shared& shared)
{
    const auto send = [&sink](const std::string& bytes) { return sink.write(bytes.data(), bytes.size()); };
    send(event({{"type", "response.created"}, {"response", response("in_progress", "")}}));
    std::vector<std::string> pieces;
    std::chrono::microseconds spacing{0};
    if (message == "first") {
        pieces = {"Bonjour, ", "voici la suite."};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        shared.first_delta_sent_ns = now_ns();
        send(delta(pieces[0]));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        send(delta(pieces[1]));
    } else {
        if (message == "flood")
            spacing = std::chrono::microseconds(1000);
        if (message.rfind("many ", 0) == 0)
            spacing = std::chrono::microseconds(10000);
        const int count = message == "one" ? 1 : message.rfind("many ", 0) == 0 ? 200 : flood_deltas;
        pieces = message == "one" ? std::vector<std::string>{joined(pieces_of("mot", flood_deltas))}
                                  : pieces_of(message.rfind("many ", 0) == 0 ? message.substr(5) + "-" : "mot", count);
        auto next = bench::Clock::now();
        for (const std::string& piece : pieces) {
            if (spacing.count() > 0) {
                next += spacing;
                std::this_thread::sleep_until(next);
            }
            if (!send(delta(piece)))
                return;
        }
    }
    send(event({{"type", "response.completed"}, {"response", response("completed", joined(pieces))}}));
    sink.done();
}

[[noreturn]] void serve(Shared& shared)
{
    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    // Each event leaves at once, as a streaming service sends it, not held back for an ACK.
    server.set_socket_options([](socket_t socket) {
        const int on = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    });
    server.Post("/v1/responses", [&shared](const httplib::Request& request, httplib::Response& answer) {
        const std::string message = Json::parse(request.body)["input"];
        answer.set_chunked_content_provider("text/event-stream", [message, &shared](size_t, httplib::DataSink& sink) {
            stream_reply(message, sink, shared);
            return true;
        });
    });
    server.listen("127.0.0.1", port);
    _exit(0);
}

// The reply a scenario streams, as the bubble must end.
std::string expected_reply(const std::string& message)
{
    if (message.rfind("many ", 0) == 0)
        return joined(pieces_of(message.substr(5) + "-", 200));
    return joined(pieces_of("mot", flood_deltas));
}

// Counts the paints of assistant bubbles and notes the first one after it is armed.
class PaintWatch : public QObject {
public:
    int paints = 0;
    int64_t first_paint_ns = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* happened) override
    {
        if (happened->type() == QEvent::Paint && watched->objectName() == QLatin1String("assistant_bubble_text")) {
            ++paints;
            if (first_paint_ns == 0)
                first_paint_ns = now_ns();
        }
        return false;
    }
};

QStringList reply_texts(ChatWindow& window)
{
    QStringList texts;
    for (int i = 0; i < parts(window).chat_layout->count(); ++i) {
        QWidget* row = parts(window).chat_layout->itemAt(i)->widget();
        if (auto* text = row ? row->findChild<QLabel*>(QStringLiteral("assistant_bubble_text")) : nullptr)
            texts << bubble_full_text(text);
    }
    return texts;
}

void send(ChatWindow& window, const QString& message)
{
    parts(window).input_field->setPlainText(message);
    window.send_message();
}

// Until `replies` replies are shown and the conversation has ended `exchanges` exchanges in all.
void wait_until_replied(ChatWindow& window, const TrackedConversation& conversation, int exchanges, int replies)
{
    const auto start = bench::Clock::now();
    while ((conversation.ended() < exchanges || reply_texts(window).size() < replies) &&
           bench::milliseconds_since(start) < 120000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    QCoreApplication::processEvents();
}

ServiceClient streaming_client()
{
    return ServiceClient("k", "http://127.0.0.1:" + std::to_string(port) + "/v1");
}

// First delta sent to first paint of its bubble, each message in a window of its own.
std::vector<double> first_paint_ms(Shared& shared, int runs)
{
    const ServiceClient client = streaming_client();
    const TrackedConversation conversation(std::make_unique<Responses>(client, ResponseSetup{"bench", "", "", ""}));
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        ChatWindow window(conversation);
        window.show();
        PaintWatch watch;
        qApp->installEventFilter(&watch);
        shared.first_delta_sent_ns = 0;
        send(window, "first");
        wait_until_replied(window, conversation, i + 1, 1);
        qApp->removeEventFilter(&watch);
        times.push_back((watch.first_paint_ns - shared.first_delta_sent_ns.load()) / 1e6);
    }
    return times;
}

size_t note_first_arrival(char* data, size_t size, size_t count, void* arrived)
{
    int64_t& first = *static_cast<int64_t*>(arrived);
    if (first == 0 && std::string(data, size * count).find("output_text.delta") != std::string::npos)
        first = now_ns();
    return size * count;
}

// The same stream read by plain libcurl: first delta sent to its bytes read.
std::vector<double> raw_arrival_ms(Shared& shared, int runs)
{
    std::vector<double> times;
    CURL* curl = curl_easy_init();
    for (int i = 0; i < runs; ++i) {
        int64_t arrived = 0;
        shared.first_delta_sent_ns = 0;
        curl_easy_setopt(curl, CURLOPT_URL, ("http://127.0.0.1:" + std::to_string(port) + "/v1/responses").c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, R"({"model":"bench","input":"first","stream":true})");
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, note_first_arrival);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &arrived);
        curl_easy_perform(curl);
        times.push_back((arrived - shared.first_delta_sent_ns.load()) / 1e6);
    }
    curl_easy_cleanup(curl);
    return times;
}

struct StreamRun {
    double worst_lateness_ms = 0;
    int paints = 0;
    int exact = 0;
    double cpu_ms = 0;
};

double process_cpu_ms()
{
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return used.tv_sec * 1e3 + used.tv_nsec / 1e6;
}

// Sends the messages at once and waits for every reply.
StreamRun run_streams(const QStringList& messages)
{
    const ServiceClient client = streaming_client();
    const TrackedConversation conversation(std::make_unique<Responses>(client, ResponseSetup{"bench", "", "", ""}));
    ChatWindow window(conversation);
    window.show();
    QCoreApplication::processEvents();
    PaintWatch watch;
    qApp->installEventFilter(&watch);
    const double cpu_before = process_cpu_ms();
    // As in bench_burst, the pass that lays out the user bubbles of the burst is not counted: the
    // probe watches the streams.
    for (const QString& message : messages)
        send(window, message);
    QCoreApplication::processEvents();
    bench::LatenessProbe probe;
    wait_until_replied(window, conversation, messages.size(), messages.size());
    StreamRun run;
    run.cpu_ms = process_cpu_ms() - cpu_before;
    run.worst_lateness_ms = probe.worst_ms;
    qApp->removeEventFilter(&watch);
    run.paints = watch.paints;
    QStringList expected;
    for (const QString& message : messages)
        expected << QString::fromStdString(expected_reply(message.toStdString()));
    QStringList shown = reply_texts(window);
    expected.sort();
    shown.sort();
    for (int i = 0; i < std::min(expected.size(), shown.size()); ++i)
        run.exact += expected[i] == shown[i] ? 1 : 0;
    return run;
}

}  // namespace

int main(int argc, char* argv[])
{
    auto* shared = static_cast<Shared*>(
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    new (shared) Shared;
    const pid_t server = fork();
    if (server == 0)
        serve(*shared);
    usleep(300000);

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);  // trace lines off the table
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);

    const std::vector<double> raw = raw_arrival_ms(*shared, 100);
    const std::vector<double> painted = first_paint_ms(*shared, 100);
    const StreamRun flood = run_streams({"flood"});
    QStringList many;
    for (int i = 0; i < many_streams; ++i)
        many << QString("many %1").arg(i);
    const StreamRun at_once = run_streams(many);
    std::vector<double> streamed_cpu, one_cpu;
    for (int i = 0; i < 9; ++i) {
        streamed_cpu.push_back(run_streams({"fast"}).cpu_ms);
        one_cpu.push_back(run_streams({"one"}).cpu_ms);
    }

    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);

    bench::print_row("stream: first delta sent to first paint, median of 100", bench::median(painted),
                     bench::median(raw), "ms", "< 20 ms");
    bench::print_row("stream: first delta sent to first paint, worst of 100",
                     *std::max_element(painted.begin(), painted.end()), *std::max_element(raw.begin(), raw.end()),
                     "ms", "< 20 ms");
    bench::print_note("4,000 deltas at 1,000/s: worst lateness of a 5 ms GUI timer",
                      milliseconds_text(flood.worst_lateness_ms) + " (goal: < 20 ms)");
    bench::print_note("4,000 deltas at 1,000/s: bubble repaints, reply exact",
                      std::to_string(flood.paints) + ", " + (flood.exact == 1 ? "yes" : "NO"));
    bench::print_note("50 streams at once: replies complete and exact",
                      std::to_string(at_once.exact) + " of 50 (goal: all)");
    bench::print_note("50 streams at once: worst lateness of a 5 ms GUI timer",
                      milliseconds_text(at_once.worst_lateness_ms) + " (goal: < 20 ms)");
    bench::print_row("CPU time of a reply in 4,000 deltas, against one delta", bench::median(streamed_cpu),
                     bench::median(one_cpu), "ms", "<= 1.5x");
    return 0;
}
