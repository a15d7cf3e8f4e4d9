#include "todays_service.h"

#include <algorithm>
#include <array>

using Json = nlohmann::json;

namespace {

Json error_body(const std::string& message, const Json& param, const Json& code)
{
    return {{"error", {{"message", message}, {"type", "invalid_request_error"}, {"param", param}, {"code", code}}}};
}

Json message_item(const std::string& id, const std::string& phase, const std::string& text)
{
    return {{"type", "message"},
            {"id", id},
            {"role", "assistant"},
            {"status", "completed"},
            {"phase", phase},
            {"content", {{{"type", "output_text"}, {"text", text}, {"annotations", Json::array()}}}}};
}

// The three-part form of a response of today: what it thinks, what it says before its tool
// call, the call, and its answer.
Json phased_output(const std::string& answer)
{
    return Json::array({
        {{"type", "reasoning"}, {"id", "rs_1"}, {"summary", Json::array()}},
        message_item("msg_commentary", "commentary", todays_commentary),
        {{"type", "function_call"},
         {"id", "fc_1"},
         {"call_id", "call_1"},
         {"name", "lookup"},
         {"arguments", "{}"},
         {"status", "completed"}},
        message_item("msg_answer", "final_answer", answer),
    });
}

Json response_record(const std::string& status, Json output)
{
    return {{"id", "resp_today"},       {"object", "response"}, {"status", status},
            {"model", "gpt-6.1-terra"}, {"store", false},       {"output", std::move(output)}};
}

// The events that stream one output item: added, its text in `pieces` for a message, done.
void stream_item(std::vector<Json>& events, int index, Json item, const std::vector<std::string>& pieces)
{
    Json added = item;
    if (added["type"] == "message")
        added["content"] = Json::array();
    events.push_back({{"type", "response.output_item.added"}, {"output_index", index}, {"item", added}});
    for (const std::string& piece : pieces)
        events.push_back({{"type", "response.output_text.delta"},
                          {"item_id", item["id"]},
                          {"output_index", index},
                          {"content_index", 0},
                          {"delta", piece}});
    events.push_back({{"type", "response.output_item.done"}, {"output_index", index}, {"item", std::move(item)}});
}

std::vector<std::string> in_three(const std::string& text)
{
    const size_t third = std::max<size_t>(text.size() / 3, 1);
    std::vector<std::string> pieces;
    for (size_t start = 0; start < text.size(); start += third)
        pieces.push_back(text.substr(start, third));
    return pieces;
}

}  // namespace

bool is_retired_model(const std::string& model)
{
    static const std::array<const char*, 6> retired = {"gpt-5",     "gpt-5-mini", "gpt-5-nano",
                                                       "gpt-5-pro", "o3",         "o3-pro"};
    // A dated snapshot ("gpt-5-2025-08-07") goes with its model.
    return std::any_of(retired.begin(), retired.end(), [&model](const std::string& name) {
        return model == name || (model.rfind(name + "-20", 0) == 0);
    });
}

Json todays_model(const std::string& model, int& status)
{
    if (is_retired_model(model)) {
        status = 404;
        return error_body("The model `" + model + "` does not exist or you do not have access to it.", "model",
                          "model_not_found");
    }
    static const std::array<const char*, 4> going = {"gpt-4o", "gpt-4o-mini", "gpt-4.1", "gpt-4.1-mini"};
    status = 200;
    Json record = {{"id", model}, {"object", "model"}, {"created", 1790640000}, {"owned_by", "system"}};
    if (std::find(going.begin(), going.end(), model) != going.end())
        record["shutdown_date"] = 1799884800;  // 2027-01-14
    return record;
}

Json route_gone_error(const std::string& method, const std::string& path)
{
    return error_body("Invalid URL (" + method + " " + path + ")", nullptr, nullptr);
}

std::optional<Json> todays_refusal(const Json& request)
{
    if (request.contains("prompt")) {
        const Json id = request["prompt"].is_object() ? request["prompt"].value("id", Json()) : Json();
        return error_body("Prompt with id '" + (id.is_string() ? id.get<std::string>() : "") + "' not found.", "prompt",
                          nullptr);
    }
    const Json model = request.value("model", Json());
    if (model.is_string() && is_retired_model(model.get<std::string>()))
        return error_body("The model `" + model.get<std::string>() +
                              "` does not exist or you do not have access to it.",
                          nullptr, "model_not_found");
    return std::nullopt;
}

std::vector<Json> phased_response_events(const std::string& answer)
{
    const Json output = phased_output(answer);
    std::vector<Json> events = {
        {{"type", "response.created"}, {"response", response_record("in_progress", Json::array())}}};
    stream_item(events, 0, output[0], {});
    stream_item(events, 1, output[1], in_three(todays_commentary));
    stream_item(events, 2, output[2], {});
    stream_item(events, 3, output[3], in_three(answer));
    events.push_back({{"type", "response.completed"}, {"response", response_record("completed", output)}});
    for (size_t sequence = 0; sequence < events.size(); ++sequence)
        events[sequence]["sequence_number"] = sequence;
    return events;
}
