// A small stand-in for the assistant service, for trying the program without a key:
//   quorvel-fake-service [PORT]
// listens on 127.0.0.1 (port 8765 unless told), prints the address to put in OPENAI_BASE_URL and answers every message after a short
// "in progress" run, until Ctrl+C.

#include "fake_assistant_service.h"

#include <csignal>
#include <cstdlib>
#include <cstdio>

namespace {
volatile std::sig_atomic_t stop_requested = 0;
void request_stop(int) { stop_requested = 1; }
}  // namespace

int main(int argc, char* argv[])
{
    const int port = argc > 1 ? std::atoi(argv[1]) : 8765;
    std::signal(SIGINT, request_stop);
    std::signal(SIGTERM, request_stop);
    FakeAssistantService service(port);
    service.set_run_statuses({"queued", "in_progress", "completed"});
    service.set_reply_maker([](const std::string& text) {
        return "Bonjour ! Je suis Zelmo, un assistant de démonstration. Vous avez écrit :\n« " + text + " »";
    });
    std::printf("OPENAI_BASE_URL=%s\n", service.base_url().c_str());
    std::fflush(stdout);
    while (!stop_requested)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
}
