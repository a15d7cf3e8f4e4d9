#include "trace.h"

#include <cstdio>

namespace {

void write_line(std::FILE* stream, const std::string& line)
{
    const std::string whole = line + '\n';
    // One stdio call per line: the stream's own lock keeps the line whole.
    std::fwrite(whole.data(), 1, whole.size(), stream);
    std::fflush(stream);
}

}  // namespace

void trace_line(const std::string& line)
{
    write_line(stdout, line);
}

void report_error(const std::string& line)
{
    write_line(stderr, line);
}
