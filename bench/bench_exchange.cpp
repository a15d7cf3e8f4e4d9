// One exchange on loopback against the fake service (which answers at once; the run is queued,
// then completed at its first retrieval, polled without waiting): its wall time, against the
// floor of the same five requests sent back to back on one kept-alive libcurl handle; and the
// TCP connections that 100 sequential exchanges open.

#include "assistants_protocol.h"
#include "fake_assistant_service.h"
#include "ignored_events.h"
#include "measure.h"
#include "service_client.h"
#include "settings.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int exchanges = 100;

// Trace lines would drown the table: send standard output elsewhere while measuring.
class QuietStdout {
public:
    QuietStdout() : saved_(dup(STDOUT_FILENO))
    {
        std::fflush(stdout);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }

private:
    int saved_;
};

size_t discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

// The floor: the five requests of an exchange, by hand, on one handle that keeps its connection.
void five_requests(CURL* curl, const std::string& base, int& thread_number)
{
    const std::string thread = "/threads/thread_" + std::to_string(thread_number);
    const std::string run = "run_" + std::to_string(thread_number + 1);
    thread_number += 2;
    const struct {
        const char* method;
        std::string path;
        const char* body;
    } steps[] = {{"POST", "/threads", "{}"},
                 {"POST", thread + "/messages", R"({"role":"user","content":"Bonjour"})"},
                 {"POST", thread + "/runs", R"({"assistant_id":"asst_Zelmo4Quorvel9Mendrix012"})"},
                 {"GET", thread + "/runs/" + run, nullptr},
                 {"GET", thread + "/messages", nullptr}};
    curl_slist* headers = nullptr;
    for (const char* header : {"Accept: application/json", "OpenAI-Beta: assistants=v2", "Authorization: Bearer k",
                               "Content-Type: application/json; charset=utf-8", "Expect:"})
        headers = curl_slist_append(headers, header);
    for (const auto& step : steps) {
        const std::string url = base + step.path;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, step.method);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_HTTPGET, step.body ? 0L : 1L);
        if (step.body)
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, step.body);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
        curl_easy_perform(curl);
    }
    curl_slist_free_all(headers);
}

}  // namespace

int main()
{
    // The run is polled at once: what is measured is the client and the wire, not the wait.
    const PollingPolicy no_wait{std::chrono::milliseconds(0)};
    StopToken stop;
    IgnoredEvents events;
    double exchange_ms = 0;
    double floor_ms = 0;
    int connections = 0;
    {
        QuietStdout quiet;
        FakeAssistantService service;
        const ServiceClient client("k", service.base_url());
        const Assistants conversation(client, Settings::default_assistant_id, no_wait);
        FakeAssistantService floor_service;
        CURL* curl = curl_easy_init();
        int thread_number = 1;
        conversation.exchange("Bonjour", stop, events);  // warm up both
        five_requests(curl, floor_service.base_url(), thread_number);
        // Alternately, so that both meet the same state of the machine.
        std::vector<double> exchange_times, floor_times;
        for (int i = 0; i < 3 * exchanges; ++i) {
            auto start = bench::Clock::now();
            conversation.exchange("Bonjour", stop, events);
            exchange_times.push_back(bench::milliseconds_since(start));
            start = bench::Clock::now();
            five_requests(curl, floor_service.base_url(), thread_number);
            floor_times.push_back(bench::milliseconds_since(start));
        }
        exchange_ms = bench::median(exchange_times);
        floor_ms = bench::median(floor_times);
        curl_easy_cleanup(curl);

        FakeAssistantService counted;
        const ServiceClient counting_client("k", counted.base_url());
        const Assistants counting_conversation(counting_client, Settings::default_assistant_id, no_wait);
        for (int i = 0; i < exchanges; ++i)
            counting_conversation.exchange("Bonjour", stop, events);
        connections = counted.connections();
    }
    bench::print_row("one exchange on loopback (5 requests), median of 300", exchange_ms, floor_ms, "ms", "<= 1.2x");
    bench::print_note("TCP connections opened by 100 sequential exchanges", std::to_string(connections) + " (goal: 1)");
    return 0;
}
