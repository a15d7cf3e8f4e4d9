// Small stand-ins for the assistant service and the support webhook, for trying the program
// without keys:
//   quorvel-fake-service [PORT] [today | quick]
// The assistant service listens on 127.0.0.1:PORT (8765 unless told) and answers every message
// after a short run, or streams its reply over two seconds; with "today", it plays the hosted
// service as it stands now (no Assistants routes, no prompts, no retired models, commentary
// before the answer); with "quick", it answers at once, for a long conversation. The webhook
// listens on PORT + 1 and prints every support request it gets. Both stop on Ctrl+C.

#include "fake_assistant_service.h"
#include "fake_webhook.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
volatile std::sig_atomic_t stop_requested = 0;
void request_stop(int) { stop_requested = 1; }
}  // namespace

int main(int argc, char* argv[])
{
    const int port = argc > 1 ? std::atoi(argv[1]) : 8765;
    std::signal(SIGINT, request_stop);
    std::signal(SIGTERM, request_stop);
    const bool quick = argc > 2 && std::strcmp(argv[2], "quick") == 0;
    FakeAssistantService service(port);
    service.set_run_statuses(quick ? std::vector<std::string>{"completed"}
                                   : std::vector<std::string>{"queued", "in_progress", "completed"});
    if (argc > 2 && std::strcmp(argv[2], "today") == 0)
        service.play_todays_service();
    // A streamed reply (with OPENAI_PROMPT_ID or OPENAI_MODEL set) is written over two seconds, as a
    // model would.
    service.set_event_pause(std::chrono::milliseconds(quick ? 0 : 400));
    // A message that starts with "longue" gets a reply of many lines, to try a reply taller than
    // the view.
    service.set_reply_maker([](const std::string& text) {
        std::string reply = "Bonjour ! Je suis Zelmo, un assistant de démonstration. Vous avez écrit :\n« " + text + " »";
        if (text.rfind("longue", 0) == 0)
            for (int line = 1; line <= 60; ++line)
                reply += "\nLigne " + std::to_string(line) + " d'une longue réponse, écrite pour remplir la vue.";
        return reply;
    });
    FakeWebhook webhook(port + 1);
    std::printf("OPENAI_BASE_URL=%s\nIFTTT_BASE_URL=%s\n", service.base_url().c_str(), webhook.root_url().c_str());
    std::fflush(stdout);

    size_t reported = 0;
    while (!stop_requested) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto requests = webhook.requests();
        for (; reported < requests.size(); ++reported)
            std::printf("Support request: %s\n", requests[reported].body.c_str());
        std::fflush(stdout);
    }
    return 0;
}
