// The network's part of the time between "Envoyer" and the reply, over a link whose bytes take a
// fixed time each way (a relay on 127.0.0.1 that holds every byte for that time), against the
// tests' fake service over HTTP/1.1 and over HTTP/2 with TLS:
// - click to request at the service, for the first message of a session and for later ones, each
//   sent once the reply before it has come, with the connections the session opened;
// - the first message against today's service, whose Assistants route answers 404 first;
// - the first message when the conversation got ready from the user's first key, as the window
//   has it do, the click coming 2 s later or at once, against plain libcurl on one kept handle
//   whose connection was opened at that key (or, at once, opened by the click);
// - the floor: the one-way delay itself, and plain libcurl reusing one handle over the same link;
// - the price of listening to libcurl's informational lines (CURLOPT_VERBOSE with a debug
//   callback), as plain libcurl reading a reply of 4,000 events with and without it.

#include "delay_link.h"
#include "fake_assistant_service.h"
#include "http2_server.h"
#include "measure.h"
#include "protocols.h"
#include "responses_protocol.h"
#include "service_client.h"
#include "settings.h"
#include "test_certificates.h"
#include "zelmo.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <unistd.h>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using Json = nlohmann::json;
using bench::Clock;

namespace {

constexpr std::chrono::milliseconds one_way{100};
constexpr int later_messages = 4;
constexpr int first_message_runs = 5;
constexpr std::chrono::milliseconds typing_before_click{2000};

class NoEvents : public ConversationEvents {
public:
    void work_started() override {}
    void text_arrived(const std::string&) override {}
};

// When each message reached the service: the fake's reply maker runs as the request arrives.
class ArrivalClock {
public:
    explicit ArrivalClock(FakeAssistantService& service)
    {
        service.set_reply_maker([this](const std::string& text) {
            const std::lock_guard<std::mutex> lock(mutex_);
            last_ = Clock::now();
            return "Réponse à : " + text;
        });
    }
    Clock::time_point last() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return last_;
    }

private:
    mutable std::mutex mutex_;
    Clock::time_point last_;
};

struct SessionFigures {
    double first_ms = 0;
    double later_ms = 0;  // the median of the later messages
    int connections = 0;
};

// The connections opened, as the server that the client speaks to saw them.
int connections_seen(const FakeAssistantService& service, const Http2Server* front)
{
    if (!front)
        return service.connections();
    std::set<int> seen;
    for (const Http2Server::Request& request : front->requests())
        seen.insert(request.connection);
    return static_cast<int>(seen.size());
}

// The program's trace lines would bury the table: they go nowhere while a session runs.
class QuietOutput {
public:
    QuietOutput() : saved_(::dup(STDOUT_FILENO)), saved_error_(::dup(STDERR_FILENO))
    {
        std::fflush(stdout);
        const int nowhere = ::open("/dev/null", O_WRONLY);
        ::dup2(nowhere, STDOUT_FILENO);
        ::dup2(nowhere, STDERR_FILENO);
        ::close(nowhere);
    }
    ~QuietOutput()
    {
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::dup2(saved_error_, STDERR_FILENO);
        ::close(saved_);
        ::close(saved_error_);
    }
    QuietOutput(const QuietOutput&) = delete;
    QuietOutput& operator=(const QuietOutput&) = delete;

private:
    const int saved_;
    const int saved_error_;
};

// One session: a first message, then later ones, each sent once the reply before it came.
SessionFigures run_session(bool http2, bool todays_service)
{
    const QuietOutput quiet;
    FakeAssistantService service;
    if (todays_service)
        service.play_todays_service();
    const ArrivalClock arrivals(service);
    std::unique_ptr<Http2Server> front = http2 ? std::make_unique<Http2Server>(service.root_url()) : nullptr;
    const std::string target = front ? front->root_url() : service.root_url();
    DelayLink link(target.substr(target.rfind(':') + 1), one_way);
    const std::string scheme = http2 ? "https" : "http";
    const ServiceClient client("sk-bench", scheme + "://127.0.0.1:" + std::to_string(link.port()) + "/v1",
                               http2 ? test_certificates().ca_file : std::string());
    Settings settings;
    if (!todays_service)
        settings.model = "gpt-bench";
    const std::unique_ptr<Conversation> conversation = make_conversation(settings, client);

    SessionFigures figures;
    std::vector<double> later;
    for (int message = 0; message <= later_messages; ++message) {
        const StopToken stop;
        NoEvents events;
        const auto clicked = Clock::now();
        conversation->exchange("message " + std::to_string(message), stop, events);
        const double ms = std::chrono::duration<double, std::milli>(arrivals.last() - clicked).count();
        if (message == 0)
            figures.first_ms = ms;
        else
            later.push_back(ms);
    }
    figures.later_ms = bench::median(later);
    figures.connections = connections_seen(service, front.get());
    return figures;
}

// The CPU time of the calling thread, on which curl_easy_perform runs the whole transfer.
double thread_cpu_ms()
{
    timespec used{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return used.tv_sec * 1000.0 + used.tv_nsec / 1e6;
}

size_t drop_body(char*, size_t size, size_t count, void*)
{
    return size * count;
}

int count_debug_lines(CURL*, curl_infotype type, char*, size_t, void* user)
{
    if (type == CURLINFO_TEXT)
        ++*static_cast<long*>(user);
    return 0;
}

// Plain libcurl reusing one handle over the same link: the floor of a later message.
double plain_libcurl_later_ms(bool http2)
{
    FakeAssistantService service;
    const ArrivalClock arrivals(service);
    std::unique_ptr<Http2Server> front = http2 ? std::make_unique<Http2Server>(service.root_url()) : nullptr;
    const std::string target = front ? front->root_url() : service.root_url();
    DelayLink link(target.substr(target.rfind(':') + 1), one_way);
    const std::string url =
        std::string(http2 ? "https" : "http") + "://127.0.0.1:" + std::to_string(link.port()) + "/v1/responses";
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    std::vector<double> times;
    for (int message = 0; message <= later_messages; ++message) {
        const std::string body = Json{{"model", "gpt-bench"}, {"input", "m"}, {"stream", true}}.dump();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, drop_body);
        if (http2)
            curl_easy_setopt(curl, CURLOPT_CAINFO, test_certificates().ca_file.c_str());
        const auto sent = Clock::now();
        curl_easy_perform(curl);
        if (message > 0)
            times.push_back(std::chrono::duration<double, std::milli>(arrivals.last() - sent).count());
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return bench::median(times);
}

void row(const std::string& figure, double value, double floor, const std::string& goal)
{
    std::printf("| %s | %.0f ms | %.0f ms | %.2f | %s |\n", figure.c_str(), value, floor, value / floor, goal.c_str());
}

// The fake service over HTTP/2 with TLS behind the slow link, as the hosted service is reached.
struct LinkedService {
    explicit LinkedService(bool todays_service)
    {
        if (todays_service)
            service.play_todays_service();
    }
    std::string base_url() const { return "https://127.0.0.1:" + std::to_string(link.port()) + "/v1"; }

    FakeAssistantService service;
    const ArrivalClock arrivals{service};
    const Http2Server front{service.root_url()};
    DelayLink link{front.root_url().substr(front.root_url().rfind(':') + 1), one_way};
};

// The first message of a session, clicked `typing` after the user's first key, from which the
// conversation got ready on a thread of its own as the window's runner has it do.
double first_message_after_typing_ms(bool todays_service, std::chrono::milliseconds typing)
{
    const QuietOutput quiet;
    LinkedService linked(todays_service);
    const ServiceClient client("sk-bench", linked.base_url(), test_certificates().ca_file);
    Settings settings;
    if (!todays_service)
        settings.model = "gpt-bench";
    const std::unique_ptr<Conversation> conversation = make_conversation(settings, client);
    const StopToken stop;
    std::thread getting_ready([&conversation, &stop] {
        try {
            conversation->get_ready(stop);
        } catch (const std::exception&) {
            // The message then goes as it would have: what this row measures.
        }
    });
    std::this_thread::sleep_for(typing);
    NoEvents events;
    const auto clicked = Clock::now();
    conversation->exchange("message", stop, events);
    const double ms = std::chrono::duration<double, std::milli>(linked.arrivals.last() - clicked).count();
    getting_ready.join();
    return ms;
}

// Plain libcurl on one handle: a read at the first key opens its connection, and the response's
// creation goes at the click, `typing` later; at once, the click opens the connection itself.
double plain_libcurl_first_ms(std::chrono::milliseconds typing)
{
    LinkedService linked(false);
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_CAINFO, test_certificates().ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, drop_body);
    if (typing.count() > 0) {
        curl_easy_setopt(curl, CURLOPT_URL, (linked.base_url() + "/models/gpt-bench").c_str());
        curl_easy_perform(curl);
        std::this_thread::sleep_for(typing);
    }
    const std::string body = Json{{"model", "gpt-bench"}, {"input", "m"}, {"stream", true}}.dump();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, (linked.base_url() + "/responses").c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    const auto clicked = Clock::now();
    curl_easy_perform(curl);
    const double ms = std::chrono::duration<double, std::milli>(linked.arrivals.last() - clicked).count();
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return ms;
}

double median_of_runs(const std::function<double()>& run)
{
    std::vector<double> values;
    for (int i = 0; i < first_message_runs; ++i)
        values.push_back(run());
    return bench::median(values);
}

// The first message once the conversation got ready from the first key, for each service and each
// wait before the click, against the one-way delay and plain libcurl.
void first_message_rows(double delay)
{
    for (const auto typing : {typing_before_click, std::chrono::milliseconds(0)}) {
        const std::string when = typing.count() > 0 ? "typed 2 s before the click" : "click right after the first key";
        const double plain = median_of_runs([typing] { return plain_libcurl_first_ms(typing); });
        for (const bool today : {false, true}) {
            const double value = median_of_runs([today, typing] { return first_message_after_typing_ms(today, typing); });
            const std::string service = today ? "today's service over HTTP/2 with TLS" : "HTTP/2 over TLS";
            char goal[128];
            std::snprintf(goal, sizeof goal, "%s; plain libcurl, one kept handle: %.0f ms (%.2f)",
                          typing.count() > 0 ? "<= 1.2 (one-way delay)" : "(one-way delay)", plain, value / plain);
            row("network, " + service + ": first message, " + when + ", click to request", value, delay, goal);
        }
    }
}

// One read by plain libcurl of the reply `url` streams, with or without the informational lines
// going to a callback; the CPU time it took.
double read_stream_cpu_ms(const std::string& url, bool verbose)
{
    CURL* curl = curl_easy_init();
    long lines = 0;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, R"({"model":"gpt-bench","input":"m","stream":true})");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, drop_body);
    curl_easy_setopt(curl, CURLOPT_CAINFO, test_certificates().ca_file.c_str());
    if (verbose) {
        curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, count_debug_lines);
        curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &lines);
        curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    }
    const double before = thread_cpu_ms();
    curl_easy_perform(curl);
    const double used = thread_cpu_ms() - before;
    curl_easy_cleanup(curl);
    return used;
}

// The CPU time of plain libcurl reading one reply of 4,000 events over HTTP/2 with TLS, without
// and with the informational lines going to a callback: medians of reads taken in turns.
std::pair<double, double> stream_read_cpu_ms()
{
    FakeAssistantService service;
    std::vector<Json> events;
    for (int i = 0; i < 4000; ++i)
        events.push_back({{"type", "response.output_text.delta"}, {"delta", "mot "}});
    events.push_back({{"type", "response.completed"}, {"response", {{"id", "r"}, {"status", "completed"}}}});
    service.set_response_events(events);
    const Http2Server front(service.root_url());
    const std::string url = front.root_url() + "/v1/responses";
    std::vector<double> quiet;
    std::vector<double> verbose;
    for (int run = 0; run < 41; ++run) {
        quiet.push_back(read_stream_cpu_ms(url, false));
        verbose.push_back(read_stream_cpu_ms(url, true));
    }
    return {bench::median(quiet), bench::median(verbose)};
}

}  // namespace

int main()
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const double delay = static_cast<double>(one_way.count());
    for (const bool http2 : {false, true}) {
        const std::string wire = http2 ? "HTTP/2 over TLS" : "HTTP/1.1";
        const SessionFigures session = run_session(http2, false);
        const double floor = plain_libcurl_later_ms(http2);
        row("network, " + wire + ": first message, click to request", session.first_ms, delay, "(one-way delay)");
        row("network, " + wire + ": later message, click to request", session.later_ms, floor,
            "<= 1.2 x plain libcurl reusing one handle");
        row("network, " + wire + ": plain libcurl reusing one handle", floor, delay, "(one-way delay)");
        std::printf("| network, %s: connections for %d messages | %d | 1 | %.2f | 1 |\n", wire.c_str(),
                    later_messages + 1, session.connections, session.connections / 1.0);
    }
    const SessionFigures today = run_session(true, true);
    row("network, today's service over HTTP/2 with TLS: first message (404 on Assistants first)", today.first_ms, delay,
        "(one-way delay)");
    row("network, today's service over HTTP/2 with TLS: later message", today.later_ms, delay, "(one-way delay)");
    first_message_rows(delay);
    const auto [quiet, verbose] = stream_read_cpu_ms();
    std::printf("| libcurl reading 4,000 events over HTTP/2 with TLS, CPU, informational lines to a callback | "
                "%.1f ms | %.1f ms | %.2f | <= 1.05 |\n",
                verbose, quiet, verbose / quiet);
    return 0;
}
