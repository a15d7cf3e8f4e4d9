// A desktop citizen over a day: what the program's window costs the machine in each phase of a
// user's day, beside the smallest Qt Widgets window comparable to it (citizen_floor.cpp), in the
// same run, on the X desktop it is started on (scripts/bench starts Xvfb with openbox), against a
// stand-in of the service on 127.0.0.1 that streams its replies (the Responses protocol).
//   bench_citizen QUORVEL FLOOR
// Each phase is measured over `window_seconds` of the process's own counters (/proc): CPU time,
// wake-ups (the context switches of its threads, voluntary or not) and resident memory. The
// window is driven as a user drives it, through xdotool; another program's window (xmessage)
// takes the focus, or covers the window whole.

#include "fake_assistant_service.h"
#include "measure.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using Json = nlohmann::json;

constexpr int window_seconds = 5;
// A reply awaited for longer than the three phases that measure the wait.
constexpr std::chrono::seconds awaited_reply{40};
constexpr int messages_in_a_day = 300;

// What /proc tells of a process at one moment, all its threads together.
struct Counters {
    double cpu_ms = 0;
    long wakeups = 0;
    long rss_kib = 0;
    // The part of it that is the process's own (heap, stacks), not pages of the libraries'
    // files, which the first request maps in once a session.
    long anon_kib = 0;
};

long field_after(const std::string& text, const std::string& name)
{
    const size_t at = text.find(name + ":");
    return at == std::string::npos ? 0 : std::stol(text.substr(at + name.size() + 1));
}

std::string file_text(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

Counters read_counters(qint64 pid)
{
    Counters counters;
    const QString process = "/proc/" + QString::number(pid);
    // utime and stime, fields 14 and 15, after the command's closing parenthesis: every thread's,
    // those that ended included.
    const std::string stat = file_text(process + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index >= 14)
            ticks += std::stol(field);
    }
    counters.cpu_ms = 1000.0 * static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const QString& task : QDir(process + "/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const std::string status = file_text(process + "/task/" + task + "/status");
        counters.wakeups += field_after(status, "voluntary_ctxt_switches") + field_after(status, "nonvoluntary_ctxt_switches");
    }
    const std::string status = file_text(process + "/status");
    counters.rss_kib = field_after(status, "VmRSS");
    counters.anon_kib = field_after(status, "RssAnon");
    return counters;
}

// A phase's rates: CPU milliseconds and wake-ups a second, and the resident memory at its end.
struct Rates {
    double cpu_ms_per_s = 0;
    double wakeups_per_s = 0;
    double rss_mib = 0;
    double anon_mib = 0;
};

Rates measure(qint64 pid, int seconds = window_seconds)
{
    const Counters before = read_counters(pid);
    QThread::sleep(static_cast<unsigned long>(seconds));
    const Counters after = read_counters(pid);
    return {(after.cpu_ms - before.cpu_ms) / seconds, static_cast<double>(after.wakeups - before.wakeups) / seconds,
            static_cast<double>(after.rss_kib) / 1024.0, static_cast<double>(after.anon_kib) / 1024.0};
}

std::string run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(30000);
    return process.readAllStandardOutput().trimmed().toStdString();
}

std::string xdotool(const QStringList& arguments)
{
    return run("xdotool", arguments);
}

// The visible window of `pid` titled `title`, once it is mapped.
std::string window_of(qint64 pid, const QString& title)
{
    for (int tries = 0; tries < 300; ++tries) {
        const std::string found =
            xdotool({"search", "--onlyvisible", "--pid", QString::number(pid), "--name", "^" + title + "$"});
        if (!found.empty())
            return found.substr(found.rfind('\n') + 1);
        QThread::msleep(100);
    }
    throw std::runtime_error("no window titled " + title.toStdString());
}

void activate(const std::string& window)
{
    xdotool({"windowactivate", "--sync", QString::fromStdString(window)});
    QThread::msleep(300);
}

void minimise(const std::string& window)
{
    xdotool({"windowminimize", "--sync", QString::fromStdString(window)});
    QThread::msleep(300);
}

// Another program's window, as the user's other work: small beside the window, or covering it.
class OtherWork {
public:
    explicit OtherWork(bool covering)
    {
        const QString geometry = covering ? "1280x900+0+0" : "200x80+1060+800";
        process_.start("xmessage", {"-title", "autre-travail", "-geometry", geometry, "Autre travail"});
        process_.waitForStarted();
        window_ = window_of(process_.processId(), "autre-travail");
        activate(window_);
    }
    ~OtherWork()
    {
        process_.kill();
        process_.waitForFinished();
    }
    OtherWork(const OtherWork&) = delete;
    OtherWork& operator=(const OtherWork&) = delete;

private:
    QProcess process_;
    std::string window_;
};

// One of the two windows, started on this desktop, and the phases it goes through.
class Subject {
public:
    virtual ~Subject() = default;
    virtual qint64 pid() const = 0;
    virtual std::string window() const = 0;
    // A reply awaited from now on, until `reply_done` returns.
    virtual void await_reply() = 0;
    virtual void stream_reply() = 0;
    virtual void reply_done() = 0;
    virtual void exchange_messages(int count) = 0;
};

// The program, against the stand-in service.
class Quorvel : public Subject {
public:
    Quorvel(const QString& program, FakeAssistantService& service) : service_(service)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home_.path());
        environment.insert("XDG_CONFIG_HOME", home_.filePath("config"));
        environment.insert("OPENAI_API_KEY", "sk-bench");
        environment.insert("OPENAI_BASE_URL", QString::fromStdString(service.base_url()));
        environment.insert("OPENAI_MODEL", "gpt-bench");
        process_.setProcessEnvironment(environment);
        process_.setStandardOutputFile(home_.filePath("output.log"));
        process_.setStandardErrorFile(QProcess::nullDevice());
        // Beside its images, as the build folder has them.
        process_.setWorkingDirectory(QFileInfo(program).absolutePath());
        process_.start(program, QStringList());
        window_ = window_of(process_.processId(), "Quorvel");
        activate(window_);
    }
    ~Quorvel() override
    {
        process_.terminate();
        if (!process_.waitForFinished(10000))
            process_.kill();
    }

    qint64 pid() const override { return process_.processId(); }
    std::string window() const override { return window_; }

    void await_reply() override
    {
        service_.set_response_events(response_events("response.completed", {"Une réponse réfléchie."}));
        service_.set_thinking(awaited_reply);
        activate(window_);
        send("Une question qui fait réfléchir");
    }
    void stream_reply() override
    {
        service_.set_thinking(std::chrono::milliseconds(0));
        // 4,000 characters in 160 pieces over 10 s, as a model writes.
        std::vector<std::string> pieces(160, std::string("Une part de la réponse. "));
        std::vector<Json> events = response_events("response.completed", pieces);
        std::string whole;
        for (const std::string& piece : pieces)
            whole += piece;
        events.back()["response"] = response_record("completed", {whole});
        service_.set_response_events(events);
        service_.set_event_pause(std::chrono::milliseconds(62));
        activate(window_);
        send("Une longue réponse, s'il vous plaît");
        reply_done();
    }
    void reply_done() override { wait_for_replies(++sent_); }
    void exchange_messages(int count) override
    {
        service_.set_event_pause(std::chrono::milliseconds(0));
        service_.set_response_events(response_events("response.completed", {"Réponse de quelques mots, comme souvent."}));
        for (int message = 1; message <= count; ++message) {
            send("Question " + std::to_string(message));
            wait_for_replies(++sent_);
        }
    }

private:
    void send(const std::string& text)
    {
        xdotool({"type", "--delay", "4", QString::fromStdString(text)});
        xdotool({"key", "ctrl+Return"});
    }

    // Until the program traced `count` replies in all.
    void wait_for_replies(int count) const
    {
        for (int tries = 0; tries < 1200; ++tries) {
            const std::string output = file_text(home_.filePath("output.log"));
            int replies = 0;
            for (size_t at = output.find("Assistant response: "); at != std::string::npos;
                 at = output.find("Assistant response: ", at + 1))
                ++replies;
            if (replies >= count)
                return;
            QThread::msleep(100);
        }
        throw std::runtime_error("the program did not reply");
    }

    FakeAssistantService& service_;
    QTemporaryDir home_;
    QProcess process_;
    std::string window_;
    int sent_ = 0;
};

// The smallest comparable window, told what to do on its standard input.
class Floor : public Subject {
public:
    explicit Floor(const QString& program)
    {
        process_.setStandardErrorFile(QProcess::nullDevice());
        // Without the GL stack, as the program starts Qt: else Mesa's LLVM alone would make 44 MiB
        // of the floor's memory on a desktop without a GPU.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_XCB_GL_INTEGRATION", "none");
        process_.setProcessEnvironment(environment);
        process_.start(program, QStringList());
        window_ = window_of(process_.processId(), "Plancher");
        activate(window_);
    }
    ~Floor() override
    {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(10000))
            process_.kill();
    }

    qint64 pid() const override { return process_.processId(); }
    std::string window() const override { return window_; }
    void await_reply() override { tell("busy"); }
    void stream_reply() override { tell("stream"); }
    void reply_done() override { tell("idle"); }
    void exchange_messages(int count) override { tell("messages " + std::to_string(count)); }

private:
    // Sends the command and waits for its "done".
    void tell(const std::string& command)
    {
        process_.write((command + "\n").c_str());
        process_.waitForBytesWritten();
        while (!process_.canReadLine())
            process_.waitForReadyRead(60000);
        process_.readLine();
    }

    QProcess process_;
    std::string window_;
};

struct Day {
    Rates idle_focused, idle_unfocused, idle_minimised;
    Rates awaited_visible, awaited_covered, awaited_minimised;
    double stream_cpu_s = 0;
    double rss_after_reply = 0, anon_after_reply = 0;
    double rss_before_messages = 0, rss_after_messages = 0;
};

// The phases of a day, in order, for one subject.
Day live_a_day(Subject& subject)
{
    Day day;
    day.idle_focused = measure(subject.pid());
    {
        const OtherWork other(false);
        day.idle_unfocused = measure(subject.pid());
    }
    minimise(subject.window());
    day.idle_minimised = measure(subject.pid());
    activate(subject.window());
    subject.await_reply();
    day.awaited_visible = measure(subject.pid());
    {
        const OtherWork other(true);
        day.awaited_covered = measure(subject.pid());
    }
    minimise(subject.window());
    day.awaited_minimised = measure(subject.pid());
    activate(subject.window());
    subject.reply_done();
    QThread::sleep(2);
    const Counters after_reply = read_counters(subject.pid());
    day.rss_after_reply = after_reply.rss_kib / 1024.0;
    day.anon_after_reply = after_reply.anon_kib / 1024.0;
    const Counters before_stream = read_counters(subject.pid());
    subject.stream_reply();
    day.stream_cpu_s = (read_counters(subject.pid()).cpu_ms - before_stream.cpu_ms) / 1000.0;
    day.rss_before_messages = read_counters(subject.pid()).rss_kib / 1024.0;
    subject.exchange_messages(messages_in_a_day);
    QThread::sleep(2);
    day.rss_after_messages = read_counters(subject.pid()).rss_kib / 1024.0;
    return day;
}

void rate_rows(const std::string& phase, const Rates& quorvel, const Rates& floor, const std::string& goal)
{
    bench::print_row("desktop day, " + phase + ": CPU per second", quorvel.cpu_ms_per_s, floor.cpu_ms_per_s, "ms", goal);
    bench::print_row("desktop day, " + phase + ": wake-ups per second", quorvel.wakeups_per_s, floor.wakeups_per_s, "",
                     goal);
}

void print_day(const Day& quorvel, const Day& floor)
{
    rate_rows("idle, focused (the text cursor blinks)", quorvel.idle_focused, floor.idle_focused, "as the floor");
    rate_rows("idle, another window focused", quorvel.idle_unfocused, floor.idle_unfocused, "0");
    rate_rows("idle, minimised", quorvel.idle_minimised, floor.idle_minimised, "0");
    rate_rows("a reply awaited, the indicator seen", quorvel.awaited_visible, floor.awaited_visible,
              "<= 0.25 x Qt's indeterminate QProgressBar");
    rate_rows("a reply awaited, the window covered", quorvel.awaited_covered, floor.awaited_covered, "0");
    rate_rows("a reply awaited, minimised", quorvel.awaited_minimised, floor.awaited_minimised, "0");
    bench::print_row("desktop day, a streamed reply of 4,000 characters over 10 s: CPU", quorvel.stream_cpu_s,
                     floor.stream_cpu_s, "s", "as the floor");
    bench::print_row("desktop day, resident memory, idle", quorvel.idle_focused.rss_mib, floor.idle_focused.rss_mib,
                     "MiB", "");
    bench::print_row("desktop day, resident memory, a reply awaited", quorvel.awaited_visible.rss_mib,
                     floor.awaited_visible.rss_mib, "MiB", "as idle");
    bench::print_row("desktop day, resident memory, once the reply came", quorvel.rss_after_reply,
                     floor.rss_after_reply, "MiB", "as idle");
    bench::print_row("desktop day, its own memory (heap, stacks), idle", quorvel.idle_focused.anon_mib,
                     floor.idle_focused.anon_mib, "MiB", "");
    bench::print_row("desktop day, its own memory (heap, stacks), a reply awaited", quorvel.awaited_visible.anon_mib,
                     floor.awaited_visible.anon_mib, "MiB", "");
    bench::print_row("desktop day, its own memory (heap, stacks), once the reply came", quorvel.anon_after_reply,
                     floor.anon_after_reply, "MiB", "as idle");
    const auto per_message = [](const Day& day) {
        return (day.rss_after_messages - day.rss_before_messages) * 1024.0 / messages_in_a_day;
    };
    bench::print_row("desktop day, resident memory a message, over 300", per_message(quorvel), per_message(floor), "KiB",
                     "<= 2 x the floor");
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    if (argc < 3 || qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "usage, on an X desktop: bench_citizen QUORVEL FLOOR\n");
        return 2;
    }
    try {
        Day quorvel_day;
        {
            FakeAssistantService service;
            Quorvel quorvel(argv[1], service);
            quorvel_day = live_a_day(quorvel);
        }
        Day floor_day;
        {
            Floor floor(argv[2]);
            floor_day = live_a_day(floor);
        }
        print_day(quorvel_day, floor_day);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_citizen: %s\n", error.what());
        return 1;
    }
    return 0;
}
