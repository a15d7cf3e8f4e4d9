#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// Reading the service's answers into what the exchange uses. Each throws ServiceError, naming the
// operation that gave the answer, when the answer lacks what the exchange needs.

// A run has ended: completed, failed or cancelled, and also expired, incomplete and
// requires_action (this program submits no tool outputs), which would otherwise be polled for ever.
bool is_final_run_status(const std::string& status);

std::string record_id(const nlohmann::json& record, const char* operation);
std::string run_status(const nlohmann::json& run, const char* operation);

// The text of the first content part of the first assistant message of a listing, in the
// listing's order; nothing when the listing has no assistant message.
std::optional<std::string> first_assistant_text(const nlohmann::json& listing);

// The status of a response record of the Responses interface.
std::string response_status(const nlohmann::json& response);

// The text of a response's output messages: their output_text parts, in order, joined. Other
// output items (reasoning, tool calls) and other parts (refusals) are skipped.
std::string response_output_text(const nlohmann::json& response);

// The text form of a record for the trace lines: compact JSON, any invalid UTF-8 replaced, cut
// after `max_record_text_bytes`. Records come from parse_untrusted_json, so their depth is
// bounded before they are printed.
std::string record_text(const nlohmann::json& record);

// Enough of a record to see what the service said; a listing of long messages would otherwise
// write megabytes to the terminal.
inline constexpr size_t max_record_text_bytes = 4096;
