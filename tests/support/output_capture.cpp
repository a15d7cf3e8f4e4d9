#include "output_capture.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

std::string make_temp_file()
{
    char name[] = "/tmp/quorvel-capture-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0)
        close(fd);
    return name;
}

int redirect(int stream_fd, const std::string& path)
{
    const int saved = dup(stream_fd);
    int flags = O_WRONLY | O_TRUNC;
#ifdef O_BINARY
    flags |= O_BINARY;  // Windows: the lines as written, without carriage returns added
#endif
    const int target = open(path.c_str(), flags);
    dup2(target, stream_fd);
    close(target);
    return saved;
}

void restore(int stream_fd, int saved)
{
    dup2(saved, stream_fd);
    close(saved);
}

bool is_test_framework_line(const std::string& line)
{
    for (const char* prefix : {"QWARN  : ", "QDEBUG : ", "QINFO  : ", "QSYSTEM: "}) {
        if (line.rfind(prefix, 0) == 0)
            return true;
    }
    return false;
}

// The captured text without the lines the test framework writes itself (toolkit warnings that
// QtTest logs to standard output): only the program's own lines remain.
std::string read_program_lines(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string text;
    for (std::string line; std::getline(in, line);) {
        if (!is_test_framework_line(line))
            text += line + (in.eof() ? "" : "\n");
    }
    return text;
}

std::string read_and_remove(const std::string& path)
{
    std::string text = read_program_lines(path);
    std::remove(path.c_str());
    return text;
}

}  // namespace

OutputCapture::OutputCapture() : out_path_(make_temp_file()), err_path_(make_temp_file())
{
    std::fflush(stdout);
    std::fflush(stderr);
    saved_out_ = redirect(STDOUT_FILENO, out_path_);
    saved_err_ = redirect(STDERR_FILENO, err_path_);
}

OutputCapture::~OutputCapture()
{
    if (finished_)
        return;
    const Text text = finish();
    std::fwrite(text.out.data(), 1, text.out.size(), stdout);
    std::fwrite(text.err.data(), 1, text.err.size(), stderr);
}

std::string OutputCapture::out_so_far() const
{
    std::fflush(stdout);
    return finished_ ? std::string() : read_program_lines(out_path_);
}

OutputCapture::Text OutputCapture::finish()
{
    finished_ = true;
    std::fflush(stdout);
    std::fflush(stderr);
    restore(STDOUT_FILENO, saved_out_);
    restore(STDERR_FILENO, saved_err_);
    return {read_and_remove(out_path_), read_and_remove(err_path_)};
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
