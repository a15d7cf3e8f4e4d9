#pragma once

#include <string>

// Diagnostic lines: one plain line per event on standard output. Each line is written in one
// piece, so that lines of concurrent workers interleave line by line and never mid-line.
void trace_line(const std::string& line);

// A failure report, one line on standard error.
void report_error(const std::string& line);
