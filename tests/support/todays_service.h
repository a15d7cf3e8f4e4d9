#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

// What the hosted service answers in December 2026, for FakeAssistantService to play it:
// - every route of the Assistants interface is gone (shut down 2026-08-26): 404, the error the
//   service gives for a route it does not have;
// - stored prompts are gone (shut down 2026-11-30): a response that names one gets 404;
// - the gpt-5 family and o3 were shut down on 2026-12-11: 404 "model_not_found";
// - gpt-4o, gpt-4o-mini, gpt-4.1 and gpt-4.1-mini go on 2027-01-14, which their records say;
// - a response of a reasoning model holds a reasoning item, a message of the "commentary" phase,
//   a tool call, then the message of the "final_answer" phase, and streams them in that order.

// The models the service no longer serves.
bool is_retired_model(const std::string& model);

// The service's answer to GET /v1/models/{model}: the model's record, with its shutdown date for
// the models announced to go (gpt-4o and gpt-4.1, and their small ones, on 2027-01-14), or for a
// retired one 404 "model_not_found". The status goes to `status`.
nlohmann::json todays_model(const std::string& model, int& status);

// The service's answer to a route it does not have.
nlohmann::json route_gone_error(const std::string& method, const std::string& path);

// The service's refusal of a response's creation, when today's service refuses `request`:
// 404 for a prompt, or for a retired model.
std::optional<nlohmann::json> todays_refusal(const nlohmann::json& request);

// The words a model of today writes before it calls a tool, which are not the reply.
inline constexpr const char* todays_commentary = "Je vérifie cela avant de répondre.";

// The events of a response of today's reasoning model whose final answer is `answer`, the
// answer arriving in three deltas.
std::vector<nlohmann::json> phased_response_events(const std::string& answer);
