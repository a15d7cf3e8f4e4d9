#pragma once

#include <string>

// Diagnostic lines: one plain line per event on standard output. Each line is written in one
// piece, so that lines of concurrent workers interleave line by line and never mid-line.
//
// Every line goes through one filter first: each registered secret is masked, and control
// characters are escaped (a line break as \n, ESC as \x1b), so that nothing a server or a
// user sends can split a line, forge another one or drive the terminal.
void trace_line(const std::string& line);

// A failure report, one line on standard error, through the same filter.
void report_error(const std::string& line);

// From now on, `secret` (and its percent-encoded form) is masked as "***" in every line.
void register_secret(const std::string& secret);

// Replaces every occurrence of `secret` in `text`, and of its percent-encoded form (as it
// stands in a URL), by "***".
std::string redact_secret(std::string text, const std::string& secret);

// The text with every registered secret masked. Whatever cuts or escapes a text that may hold a
// secret calls this first: a cut through a secret, or an escape inside it, would leave a piece
// that the mask no longer recognises.
std::string mask_secrets(std::string text);

// The line as it is written: secrets masked, control characters escaped.
std::string printable_line(const std::string& line);

// Whether the text holds a C0 control character or DEL.
bool has_control_character(const std::string& text);
