// The memory of a session whose replies are as long as a service may make them: 20 messages one
// after the other, then 10 at once, through the window and the Responses protocol, against a
// fake service in a process of its own that answers every message with the same long reply.
// Each case runs in a fresh process, whose peak resident memory is the figure; its floor is the
// same process with its window shown, before any message.
//   bench_memory                      (every case, one table row each)
//   bench_memory CASE MESSAGES AT_ONCE REPLY_BYTES

#include "chat_window.h"
#include "fake_assistant_service.h"
#include "measure.h"
#include "protocols.h"
#include "service_client.h"
#include "settings.h"
#include "tracked_conversation.h"
#include "window_parts.h"

#include <QApplication>
#include <QLayout>
#include <QTest>
#include <QTextEdit>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Case {
    const char* name;
    int messages;
    int at_once;
    long reply_bytes;
    const char* goal;
};

// Lines of ordinary text, as a long reply is written.
std::string long_reply(long bytes)
{
    std::string reply;
    reply.reserve(static_cast<size_t>(bytes));
    while (static_cast<long>(reply.size()) < bytes)
        reply += "Une ligne de réponse ordinaire, comme un modèle en écrit beaucoup quand on le laisse faire.\n";
    reply.resize(static_cast<size_t>(bytes));
    return reply;
}

// The fake service, in a child process that ends with the benchmark's process.
pid_t start_service(long reply_bytes, int port_pipe)
{
    const pid_t child = fork();
    if (child != 0)
        return child;
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // ends with the benchmark, whatever becomes of it
    FakeAssistantService service;
    const std::string reply = long_reply(reply_bytes);
    service.set_reply_maker([reply](const std::string&) { return reply; });
    const std::string url = service.base_url();
    if (write(port_pipe, url.data(), url.size()) < 0)
        std::_Exit(1);
    close(port_pipe);
    ::pause();  // until the parent ends it
    std::_Exit(0);
}

int assistant_bubbles(ChatWindow& window)
{
    int count = 0;
    for (int i = 0; i < parts(window).chat_layout->count(); ++i) {
        QWidget* row = parts(window).chat_layout->itemAt(i)->widget();
        if (row && row->findChild<QWidget*>("assistant_bubble_text"))
            ++count;
    }
    return count;
}

void send_and_wait(ChatWindow& window, const TrackedConversation& conversation, int at_once)
{
    const int sent = conversation.ended();
    for (int i = 0; i < at_once; ++i) {
        parts(window).input_field->setPlainText(QString("Message %1").arg(i));
        window.send_message();
    }
    while (conversation.ended() < sent + at_once)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QTest::qWait(50);
}

// One case in this process: prints its floor and peak memory in kB, and the replies shown.
int run_case(int argc, char* argv[], int messages, int at_once, long reply_bytes)
{
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        return 1;
    const pid_t service = start_service(reply_bytes, pipe_ends[1]);
    close(pipe_ends[1]);
    char url[256] = {};
    if (read(pipe_ends[0], url, sizeof url - 1) <= 0)
        return 1;

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Settings settings;
    settings.base_url = url;
    settings.api_key = "sk-bench";
    settings.model = "gpt-bench";
    const ServiceClient client(settings);
    const TrackedConversation conversation(make_conversation(settings, client));
    int replies = 0;
    long floor_kb = 0;
    {
        ChatWindow window(conversation, settings.webhook());
        window.show();
        QCoreApplication::processEvents();
        floor_kb = bench::status_field("VmHWM");
        for (int sent = 0; sent < messages; sent += at_once)
            send_and_wait(window, conversation, at_once);
        replies = assistant_bubbles(window);
    }
    // On standard error, apart from the trace lines that the exchanges write on standard output.
    std::fprintf(stderr, "result: %ld %ld %d\n", floor_kb, bench::status_field("VmHWM"), replies);
    kill(service, SIGKILL);
    waitpid(service, nullptr, 0);
    return 0;
}

// Runs one case in a fresh process of this program and prints its row.
void measure(const char* self, const Case& c)
{
    const std::string command = std::string(self) + " case " + std::to_string(c.messages) + " " +
                                std::to_string(c.at_once) + " " + std::to_string(c.reply_bytes) + " 2>&1 >/dev/null";
    FILE* child = popen(command.c_str(), "r");
    long floor_kb = 0, peak_kb = 0;
    int replies = 0;
    bool read = false;
    char line[4096];
    while (child && std::fgets(line, sizeof line, child))
        read = read || std::sscanf(line, "result: %ld %ld %d", &floor_kb, &peak_kb, &replies) == 3;
    if (child)
        pclose(child);
    if (!read) {
        bench::print_note(c.name, "failed");
        return;
    }
    bench::print_row(std::string(c.name) + " (" + std::to_string(replies) + " shown)", peak_kb / 1024.0,
                     floor_kb / 1024.0, "MiB", c.goal);
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc == 5 && std::string(argv[1]) == "case")
        return run_case(argc, argv, std::atoi(argv[2]), std::atoi(argv[3]), std::atol(argv[4]));

    const long near_old_cap = 15900L * 1024;  // what a service could answer under the old cap
    const long near_cap = 1000L * 1000;        // the longest reply kept now
    const Case cases[] = {
        {"memory: 20 replies of 15.9 MiB in a row, peak RSS", 20, 1, near_old_cap, "<= 300 MB"},
        {"memory: 10 replies of 15.9 MiB at once, peak RSS", 10, 10, near_old_cap, "<= 400 MB"},
        {"memory: 20 replies of 1 MB in a row, peak RSS", 20, 1, near_cap, "<= 300 MB"},
        {"memory: 10 replies of 1 MB at once, peak RSS", 10, 10, near_cap, "<= 400 MB"},
    };
    for (const Case& c : cases)
        measure(argv[0], c);
    return 0;
}
