// Start-up: process start to first paint of the window, and peak memory, for the program and for
// a bare Qt Widgets program that shows one empty QMainWindow, started the same way (offscreen),
// alternately, several times each; medians. Then the instructions each executes up to its first
// paint, counted once under valgrind's callgrind: a figure that does not move with the
// machine's load, as times on a shared machine do.
//   bench_startup PROGRAM_PROBE FLOOR_PROBE [RUNS]

#include "measure.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

extern char** environ;

namespace {

struct StartUp {
    double ms = 0;
    double peak_rss_kb = 0;
};

StartUp start_once(const char* probe)
{
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    char* argv[] = {const_cast<char*>(probe), nullptr};

    const auto start = bench::Clock::now();
    pid_t child = 0;
    if (posix_spawn(&child, probe, &actions, nullptr, argv, environ) != 0)
        std::exit(1);
    close(pipe_ends[1]);
    char line[16];
    const ssize_t got = read(pipe_ends[0], line, sizeof line);
    StartUp result;
    result.ms = bench::milliseconds_since(start);
    close(pipe_ends[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    posix_spawn_file_actions_destroy(&actions);
    if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s did not paint\n", probe);
        std::exit(1);
    }
    result.peak_rss_kb = static_cast<double>(usage.ru_maxrss);
    return result;
}

// The instructions that `probe` executes from its start to its first paint, as callgrind's
// "totals:" line counts them (the probe leaves at its first paint), or -1 without valgrind.
double instructions_to_first_paint(const char* probe)
{
    const std::string counts = "/tmp/bench_startup_callgrind." + std::to_string(getpid());
    const std::string command = "valgrind --tool=callgrind --dump-instr=no --callgrind-out-file=" + counts + " " +
                                probe + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return -1;
    std::ifstream file(counts);
    double total = -1;
    for (std::string line; std::getline(file, line);) {
        if (line.rfind("totals:", 0) == 0)
            total = std::stod(line.substr(7));
    }
    std::remove(counts.c_str());
    return total;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 3)
        return 2;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 15;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    start_once(argv[1]);  // warm the file cache for both
    start_once(argv[2]);
    std::vector<double> program_ms, floor_ms, program_kb, floor_kb;
    for (int i = 0; i < runs; ++i) {
        const StartUp program = start_once(argv[1]);
        const StartUp floor = start_once(argv[2]);
        program_ms.push_back(program.ms);
        floor_ms.push_back(floor.ms);
        program_kb.push_back(program.peak_rss_kb);
        floor_kb.push_back(floor.peak_rss_kb);
    }
    bench::print_row("start-up: process start to first paint", bench::median(program_ms), bench::median(floor_ms),
                     "ms", "<= 1.25x");
    bench::print_row("start-up: peak RSS", bench::median(program_kb) / 1024, bench::median(floor_kb) / 1024, "MiB",
                     "<= 1.25x");
    const double program_instructions = instructions_to_first_paint(argv[1]);
    const double floor_instructions = instructions_to_first_paint(argv[2]);
    if (program_instructions < 0 || floor_instructions < 0)
        bench::print_note("start-up: instructions to first paint", "not counted: valgrind is missing");
    else
        bench::print_row("start-up: instructions to first paint (millions)", program_instructions / 1e6,
                         floor_instructions / 1e6, "M", "<= 1.25x");
    return 0;
}
