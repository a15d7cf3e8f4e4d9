#pragma once

#include <string>
#include <vector>

// Sends what the process writes to standard output and standard error into files for the time
// of one test step, then hands the text back. Should the test end before `finish` (a failed
// check), the captured text is written back to the real streams, so nothing is lost.
class OutputCapture {
public:
    OutputCapture();
    ~OutputCapture();
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    struct Text {
        std::string out;
        std::string err;
    };
    Text finish();
    // What standard output holds so far, for a test that waits for a line; the capture goes on.
    std::string out_so_far() const;

private:
    int saved_out_ = -1;
    int saved_err_ = -1;
    std::string out_path_;
    std::string err_path_;
    bool finished_ = false;
};

// The lines of a text, without their line ends.
std::vector<std::string> lines_of(const std::string& text);
