#include "fake_assistant_service.h"

#include "todays_service.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// With a charset, the server leaves the body uncompressed: its brotli at full quality takes
// seconds on the megabyte listings of some tests.
const char* const json_type = "application/json; charset=utf-8";

void send_json(httplib::Response& response, const nlohmann::json& body)
{
    response.set_content(body.dump(), json_type);
}

void send_error(httplib::Response& response, int status, const std::string& message)
{
    response.status = status;
    send_json(response, {{"error", {{"message", message}, {"type", "invalid_request_error"},
                                    {"param", nullptr}, {"code", nullptr}}}});
}

nlohmann::json message_record(const std::string& role, const std::string& text)
{
    return {{"id", "msg_" + std::to_string(std::hash<std::string>{}(role + text) % 100000)},
            {"object", "thread.message"},
            {"role", role},
            {"content", {{{"type", "text"}, {"text", {{"value", text}, {"annotations", nlohmann::json::array()}}}}}}};
}

const char* const demo_refusal = "Je ne peux pas vous aider avec cette demande.";

// A message starting with this word, in any case, plays one of the service's unusual answers.
bool plays(const char* word, const std::string& text)
{
    const std::string start = text.substr(0, std::strlen(word));
    return std::equal(start.begin(), start.end(), word, word + std::strlen(word),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

nlohmann::json message_item(nlohmann::json content)
{
    return {{"type", "message"}, {"id", "msg_out"}, {"role", "assistant"}, {"status", "completed"},
            {"content", std::move(content)}};
}

}  // namespace

std::string incorrect_key_error(const std::string& key)
{
    return nlohmann::json{{"error", {{"message", "Incorrect API key provided: " + key},
                                     {"type", "invalid_request_error"}, {"param", nullptr},
                                     {"code", "invalid_api_key"}}}}
        .dump();
}

nlohmann::json refusal_message(const std::string& refusal)
{
    nlohmann::json message = message_record("assistant", "");
    message["content"] = {{{"type", "refusal"}, {"refusal", refusal}}};
    return message;
}

std::vector<nlohmann::json> refusal_events(const std::string& refusal)
{
    std::vector<nlohmann::json> events = response_events("response.completed", {});
    nlohmann::json& final_response = events.back()["response"];
    final_response["output"] = {message_item(nlohmann::json::array({{{"type", "refusal"}, {"refusal", refusal}}}))};
    const nlohmann::json delta = {{"type", "response.refusal.delta"}, {"item_id", "msg_out"}, {"output_index", 0},
                                  {"content_index", 0}, {"delta", refusal}};
    const nlohmann::json done = {{"type", "response.refusal.done"}, {"item_id", "msg_out"}, {"output_index", 0},
                                 {"content_index", 0}, {"refusal", refusal}};
    events.insert(events.end() - 1, delta);
    events.insert(events.end() - 1, done);
    return events;
}

std::vector<nlohmann::json> incomplete_events(const std::string& text, const std::string& reason)
{
    std::vector<nlohmann::json> events = response_events("response.incomplete", {text});
    events.back()["response"]["incomplete_details"] = {{"reason", reason}};
    return events;
}

nlohmann::json assistant_message(const std::string& text)
{
    return message_record("assistant", text);
}

nlohmann::json response_record(const std::string& status, const std::vector<std::string>& texts)
{
    nlohmann::json output = nlohmann::json::array();
    for (const std::string& text : texts)
        output.push_back({{"type", "message"}, {"id", "msg_out"}, {"role", "assistant"}, {"status", "completed"},
                          {"content", {{{"type", "output_text"}, {"text", text}, {"annotations", nlohmann::json::array()}}}}});
    return {{"id", "resp_1"}, {"object", "response"}, {"status", status}, {"model", "fake-model"}, {"output", output}};
}

std::vector<nlohmann::json> response_events(const std::string& final_type, const std::vector<std::string>& texts)
{
    std::vector<nlohmann::json> events;
    int sequence = 0;
    events.push_back({{"type", "response.created"}, {"sequence_number", sequence++},
                      {"response", response_record("in_progress", {})}});
    for (const std::string& text : texts)
        events.push_back({{"type", "response.output_text.delta"}, {"sequence_number", sequence++},
                          {"item_id", "msg_out"}, {"output_index", 0}, {"content_index", 0}, {"delta", text}});
    const std::string status = final_type == "response.completed" ? "completed"
                               : final_type == "response.failed"  ? "failed"
                                                                  : "incomplete";
    events.push_back({{"type", final_type}, {"sequence_number", sequence++}, {"response", response_record(status, texts)}});
    return events;
}

FakeAssistantService::FakeAssistantService(int port, const Tls* tls)
    : FakeHttpServer(tls), reply_maker_([](const std::string& text) { return "Réponse à : " + text; })
{
    add_routes();
    start(port);
}

FakeAssistantService::~FakeAssistantService()
{
    stop();
}

void FakeAssistantService::add_routes()
{
    const struct {
        Operation operation;
        const char* method;
        const char* pattern;
        void (FakeAssistantService::*answer)(const httplib::Request&, httplib::Response&);
    } routes[] = {
        {Operation::create_thread, "POST", "/v1/threads", &FakeAssistantService::create_thread},
        {Operation::create_message, "POST", R"(/v1/threads/([^/]+)/messages)", &FakeAssistantService::create_message},
        {Operation::list_messages, "GET", R"(/v1/threads/([^/]+)/messages)", &FakeAssistantService::list_messages},
        {Operation::create_run, "POST", R"(/v1/threads/([^/]+)/runs)", &FakeAssistantService::create_run},
        {Operation::retrieve_run, "GET", R"(/v1/threads/([^/]+)/runs/([^/]+))", &FakeAssistantService::retrieve_run},
        {Operation::create_response, "POST", "/v1/responses", &FakeAssistantService::create_response},
        {Operation::retrieve_assistant, "GET", R"(/v1/assistants/([^/]+))", &FakeAssistantService::retrieve_assistant},
        {Operation::retrieve_model, "GET", R"(/v1/models/([^/]+))", &FakeAssistantService::retrieve_model},
    };
    for (const auto& entry : routes) {
        route(entry.method, entry.pattern,
              [this, entry](const httplib::Request& request, httplib::Response& response) {
                  if (!intercept(entry.operation, request, response))
                      (this->*entry.answer)(request, response);
              });
    }
}

bool FakeAssistantService::intercept(Operation operation, const httplib::Request& request,
                                     httplib::Response& response)
{
    std::chrono::milliseconds delay{0};
    std::optional<Answer> answer;
    bool route_gone = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++counts_[operation];
        route_gone = today_ && operation != Operation::create_response && operation != Operation::retrieve_model;
        if (auto found = delays_.find(operation); found != delays_.end())
            delay = found->second;
        if (auto found = answers_.find(operation); found != answers_.end()) {
            answer = found->second;
            if (found->second.times > 0 && --found->second.times == 0)
                answers_.erase(found);
        }
    }
    if (delay.count() > 0)
        pause(delay);
    // What a test scripts comes first, then the route that today's service no longer has.
    if (!answer && route_gone) {
        response.status = 404;
        send_json(response, route_gone_error(request.method, request.path));
        return true;
    }
    if (!answer)
        return false;
    response.status = answer->status;
    for (const auto& [name, value] : answer->headers)
        response.set_header(name, value);
    if (answer->cut_mid_body) {
        const std::string body = answer->body;
        response.set_content_provider(body.size(), json_type,
                                      [body](size_t, size_t, httplib::DataSink& sink) {
                                          sink.write(body.data(), body.size() / 2);
                                          return false;  // drops the connection mid-body
                                      });
    } else {
        response.set_content(answer->body, json_type);
    }
    return true;
}

FakeAssistantService::Thread* FakeAssistantService::find_thread(const httplib::Request& request,
                                                              httplib::Response& response)
{
    const std::string thread_id = request.matches[1];
    auto thread = threads_.find(thread_id);
    if (thread != threads_.end())
        return &thread->second;
    send_error(response, 404, "No thread found with id '" + thread_id + "'.");
    return nullptr;
}

void FakeAssistantService::create_thread(const httplib::Request&, httplib::Response& response)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string id = "thread_" + std::to_string(next_id_++);
    threads_[id];
    send_json(response, {{"id", id}, {"object", "thread"}, {"created_at", 1765800000}, {"metadata", Json::object()}});
}

void FakeAssistantService::create_message(const httplib::Request& request, httplib::Response& response)
{
    const Json body = Json::parse(request.body, nullptr, false);
    std::lock_guard<std::mutex> lock(mutex_);
    Thread* thread = find_thread(request, response);
    if (!thread)
        return;
    if (!body.is_object() || !body.contains("content") || !body["content"].is_string())
        return send_error(response, 400, "Invalid message.");
    Json message = message_record(body.value("role", ""), body["content"].get<std::string>());
    thread->messages.insert(thread->messages.begin(), message);
    send_json(response, message);
}

void FakeAssistantService::create_run(const httplib::Request& request, httplib::Response& response)
{
    const std::string thread_id = request.matches[1];
    const Json body = Json::parse(request.body, nullptr, false);
    std::lock_guard<std::mutex> lock(mutex_);
    Thread* thread = find_thread(request, response);
    if (!thread)
        return;
    if (!body.is_object() || !body.contains("assistant_id"))
        return send_error(response, 400, "Missing required parameter: 'assistant_id'.");
    const std::string run_id = "run_" + std::to_string(next_id_++);
    thread->run_steps[run_id] = 0;
    thread->assistant_id = body["assistant_id"];
    if (run_statuses_.front() == "completed")
        complete_run(*thread);
    send_json(response, run_record(thread_id, run_id, 0));
}

void FakeAssistantService::retrieve_run(const httplib::Request& request, httplib::Response& response)
{
    const std::string thread_id = request.matches[1];
    const std::string run_id = request.matches[2];
    std::lock_guard<std::mutex> lock(mutex_);
    auto thread = threads_.find(thread_id);
    if (thread == threads_.end() || !thread->second.run_steps.count(run_id))
        return send_error(response, 404, "No run found with id '" + run_id + "'.");
    size_t& step = thread->second.run_steps[run_id];
    const size_t previous = step;
    step = std::min(step + 1, run_statuses_.size() - 1);
    if (step != previous && run_statuses_[step] == "completed")
        complete_run(thread->second);
    send_json(response, run_record(thread_id, run_id, step));
}

void FakeAssistantService::list_messages(const httplib::Request& request, httplib::Response& response)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Thread* thread = find_thread(request, response);
    if (!thread)
        return;
    const Json data = listing_data_ ? *listing_data_ : thread->messages;
    send_json(response, {{"object", "list"}, {"data", data}, {"has_more", false}});
}

void FakeAssistantService::create_response(const httplib::Request& request, httplib::Response& response)
{
    const Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("input") || !(body.contains("model") || body.contains("prompt")))
        return send_error(response, 400, "Missing required parameter: 'input', and 'model' or 'prompt'.");
    if (body.contains("prompt") && !(body["prompt"].is_object() && body["prompt"].value("id", Json()).is_string()))
        return send_error(response, 400, "Missing required parameter: 'prompt.id'.");
    std::vector<Json> events;
    bool drop = false;
    std::chrono::milliseconds event_pause{0};
    std::chrono::milliseconds thinking{0};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (today_) {
            if (const auto refusal = todays_refusal(body)) {
                response.status = 404;
                return send_json(response, *refusal);
            }
        }
        events = response_events_ ? *response_events_ : response_events_for(body);
        drop = drop_response_connection_;
        event_pause = event_pause_;
        thinking = thinking_;
    }
    // Without a pause, the whole stream goes in one write.
    std::vector<std::string> stream(1);
    for (const Json& event : events) {
        if ((event_pause.count() > 0 || thinking.count() > 0) && !stream.back().empty())
            stream.emplace_back();
        stream.back() += "event: " + event.value("type", std::string("message")) + "\ndata: " +
                         event.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n\n";
    }
    response.set_chunked_content_provider("text/event-stream", [this, stream, drop, event_pause,
                                                                thinking](size_t, httplib::DataSink& sink) {
        for (size_t index = 0; index < stream.size(); ++index) {
            if (event_pause.count() > 0)
                pause(event_pause);
            if (index == 1 && thinking.count() > 0)
                pause(thinking);
            if (!sink.write(stream[index].data(), stream[index].size()))
                return false;
        }
        if (drop)
            return false;
        sink.done();
        return true;
    });
}

void FakeAssistantService::retrieve_assistant(const httplib::Request& request, httplib::Response& response)
{
    send_json(response, {{"id", request.matches[1]},
                         {"object", "assistant"},
                         {"created_at", 1765800000},
                         {"name", "Zelmo"},
                         {"model", "gpt-4o"},
                         {"instructions", "Tu es Zelmo."},
                         {"tools", Json::array()}});
}

void FakeAssistantService::retrieve_model(const httplib::Request& request, httplib::Response& response)
{
    const std::string model = request.matches[1];
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (today_) {
            int status = 200;
            const Json answer = todays_model(model, status);
            response.status = status;
            return send_json(response, answer);
        }
    }
    // A service of earlier days: every model is served, none is announced to go.
    send_json(response, {{"id", model}, {"object", "model"}, {"created", 1765800000}, {"owned_by", "system"}});
}

std::vector<FakeAssistantService::Json> FakeAssistantService::response_events_for(const Json& request)
{
    const std::string input = request["input"].is_string() ? request["input"].get<std::string>() : "";
    if (today_)
        return phased_response_events(reply_maker_(input));
    if (plays(declining_word, input))
        return refusal_events(demo_refusal);
    if (plays(cutting_word, input))
        return incomplete_events(reply_maker_(input), "max_output_tokens");
    // The reply arrives in three deltas, as a model streams it.
    const std::string reply = reply_maker_(input);
    const size_t third = reply.size() / 3;
    std::vector<Json> events = response_events("response.completed", {reply});
    events.erase(events.begin() + 1);
    std::vector<Json> deltas;
    for (size_t start = 0; start < reply.size(); start += std::max<size_t>(third, 1))
        deltas.push_back({{"type", "response.output_text.delta"}, {"item_id", "msg_out"}, {"output_index", 0},
                          {"content_index", 0}, {"delta", reply.substr(start, std::max<size_t>(third, 1))}});
    events.insert(events.begin() + 1, deltas.begin(), deltas.end());
    return events;
}

FakeAssistantService::Json FakeAssistantService::run_record(const std::string& thread_id, const std::string& run_id,
                                                            size_t step) const
{
    return {{"id", run_id}, {"object", "thread.run"}, {"thread_id", thread_id},
            {"assistant_id", threads_.at(thread_id).assistant_id}, {"status", run_statuses_[step]}};
}

void FakeAssistantService::complete_run(Thread& thread)
{
    std::string user_text;
    for (const Json& message : thread.messages) {
        if (message["role"] == "user") {
            user_text = message["content"][0]["text"]["value"];
            break;
        }
    }
    const bool declined = plays(declining_word, user_text);
    thread.messages.insert(thread.messages.begin(),
                           declined ? refusal_message(demo_refusal) : assistant_message(reply_maker_(user_text)));
}

void FakeAssistantService::set_reply_maker(std::function<std::string(const std::string&)> maker)
{
    std::lock_guard<std::mutex> lock(mutex_);
    reply_maker_ = std::move(maker);
}

void FakeAssistantService::set_run_statuses(std::vector<std::string> statuses)
{
    std::lock_guard<std::mutex> lock(mutex_);
    run_statuses_ = std::move(statuses);
}

void FakeAssistantService::set_listing_data(Json data)
{
    std::lock_guard<std::mutex> lock(mutex_);
    listing_data_ = std::move(data);
}

void FakeAssistantService::clear_listing_data()
{
    std::lock_guard<std::mutex> lock(mutex_);
    listing_data_.reset();
}

void FakeAssistantService::set_response_events(std::vector<Json> events, bool drop_connection)
{
    std::lock_guard<std::mutex> lock(mutex_);
    response_events_ = std::move(events);
    drop_response_connection_ = drop_connection;
}

void FakeAssistantService::set_thinking(std::chrono::milliseconds thinking)
{
    std::lock_guard<std::mutex> lock(mutex_);
    thinking_ = thinking;
}

void FakeAssistantService::set_event_pause(std::chrono::milliseconds pause)
{
    std::lock_guard<std::mutex> lock(mutex_);
    event_pause_ = pause;
}

void FakeAssistantService::play_todays_service()
{
    std::lock_guard<std::mutex> lock(mutex_);
    today_ = true;
}

void FakeAssistantService::set_answer(Operation operation, Answer answer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[operation] = std::move(answer);
}

void FakeAssistantService::clear_answer(Operation operation)
{
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.erase(operation);
}

void FakeAssistantService::set_delay(Operation operation, std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock(mutex_);
    delays_[operation] = delay;
}

int FakeAssistantService::count(Operation operation) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = counts_.find(operation);
    return found == counts_.end() ? 0 : found->second;
}

int FakeAssistantService::distinct_threads() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(threads_.size());
}
