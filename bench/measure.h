#pragma once

// Small measuring helpers shared by the benchmarks: wall clocks, medians, memory and a table row.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double milliseconds_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The median wall time of `runs` calls, in milliseconds.
inline double median_ms(int runs, const std::function<void()>& call)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        call();
        times.push_back(milliseconds_since(start));
    }
    return median(times);
}

// A field of /proc/self/status, in kB or as a count ("VmRSS", "VmHWM", "Threads").
inline long status_field(const std::string& name)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(name + ":", 0) == 0)
            return std::stol(line.substr(name.size() + 1));
    }
    return -1;
}

// One line of the figures table: the figure, its value, its floor, the ratio and the goal.
inline void print_row(const std::string& figure, double value, double floor, const std::string& unit,
                      const std::string& goal)
{
    std::printf("| %-58s | %10.3f %-3s | %10.3f %-3s | %6.2fx | %s |\n", figure.c_str(), value, unit.c_str(), floor,
                unit.c_str(), floor > 0 ? value / floor : 0.0, goal.c_str());
    std::fflush(stdout);
}

inline void print_note(const std::string& figure, const std::string& value)
{
    std::printf("| %-58s | %s |\n", figure.c_str(), value.c_str());
    std::fflush(stdout);
}

}  // namespace bench
