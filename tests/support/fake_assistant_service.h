#pragma once

#include "fake_http_server.h"

#include <QMetaType>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>

// A stand-in for the assistant service under /v1: the Assistants interface (threads, messages and
// runs, kept in memory; the assistant itself, read only), the models' records, and the Responses
// interface (POST /responses, streamed, of a model or of
// any stored prompt, which all play the same assistant). By default every run is "queued" when
// created and "completed" at its first retrieval, and the thread then holds an assistant message
// made by `reply_maker` from the user's text. Tests script statuses, listings, failures and
// delays per operation.
class FakeAssistantService : public FakeHttpServer {
public:
    using Json = nlohmann::json;

    // The service's operations that the fake answers, by which tests script and count them.
    enum class Operation {
        create_thread,
        create_message,
        create_run,
        retrieve_run,
        list_messages,
        create_response,
        retrieve_assistant,
        retrieve_model,
    };

    struct Answer {
        int status = 200;
        std::string body;
        httplib::Headers headers = {};
        // How many calls get this answer before the normal one comes back; -1 for all.
        int times = -1;
        // Announce the whole body, send half of it and close the connection.
        bool cut_mid_body = false;
    };

    explicit FakeAssistantService(int port = 0, const Tls* tls = nullptr);
    ~FakeAssistantService() override;

    // The address to hand to the client as its base (ends in /v1).
    std::string base_url() const { return root_url() + "/v1"; }

    void set_reply_maker(std::function<std::string(const std::string&)> maker);
    // Statuses of every run: the first at creation, then one per retrieval; the last repeats.
    void set_run_statuses(std::vector<std::string> statuses);
    // The `data` list that every listing returns instead of the thread's own messages.
    void set_listing_data(Json data);
    void clear_listing_data();
    // Calls of `operation` get this answer instead of the normal one.
    void set_answer(Operation operation, Answer answer);
    void clear_answer(Operation operation);
    // Every call of `operation` waits this long before it answers.
    void set_delay(Operation operation, std::chrono::milliseconds delay);

    // The events that every streamed response sends instead of its own, each as one server-sent
    // event; with `drop_connection`, the connection is then dropped instead of closed.
    void set_response_events(std::vector<Json> events, bool drop_connection = false);
    // Every streamed response waits this long before each of its events, as a model writes.
    void set_event_pause(std::chrono::milliseconds pause);
    // Every streamed response is silent this long after its first event, as a reasoning model
    // thinks before it writes.
    void set_thinking(std::chrono::milliseconds thinking);
    // Answers as the hosted service does today (todays_service.h): no Assistants routes, no
    // prompts, no retired models, and replies with commentary before their final answer.
    void play_todays_service();

    int count(Operation operation) const;
    int distinct_threads() const;

private:
    struct Thread {
        Json messages = Json::array();  // newest first, as the service lists them
        std::map<std::string, size_t> run_steps;
        Json assistant_id;
    };

    // Each operation's route answers as scripted, or else as the service would.
    void add_routes();
    // The thread that the request's path names, or nothing after answering 404; called with the
    // mutex held.
    Thread* find_thread(const httplib::Request& request, httplib::Response& response);
    // Counts the call, waits and applies a scripted answer, or else today's 404 for a route the
    // service no longer has; true when one of them was sent.
    bool intercept(Operation operation, const httplib::Request& request, httplib::Response& response);
    // The service's own answers; the ids are the route's matches.
    void create_thread(const httplib::Request& request, httplib::Response& response);
    void create_message(const httplib::Request& request, httplib::Response& response);
    void create_run(const httplib::Request& request, httplib::Response& response);
    void retrieve_run(const httplib::Request& request, httplib::Response& response);
    void list_messages(const httplib::Request& request, httplib::Response& response);
    void create_response(const httplib::Request& request, httplib::Response& response);
    void retrieve_assistant(const httplib::Request& request, httplib::Response& response);
    void retrieve_model(const httplib::Request& request, httplib::Response& response);
    std::vector<Json> response_events_for(const Json& request);
    Json run_record(const std::string& thread_id, const std::string& run_id, size_t step) const;
    void complete_run(Thread& thread);

    std::function<std::string(const std::string&)> reply_maker_;
    std::vector<std::string> run_statuses_{"queued", "completed"};
    std::optional<Json> listing_data_;
    std::optional<std::vector<Json>> response_events_;
    bool drop_response_connection_ = false;
    bool today_ = false;
    std::chrono::milliseconds event_pause_{0};
    std::chrono::milliseconds thinking_{0};
    std::map<Operation, Answer> answers_;
    std::map<Operation, std::chrono::milliseconds> delays_;
    std::map<Operation, int> counts_;
    std::map<std::string, Thread> threads_;
    int next_id_ = 1;
};

// Lets tests put operations in the columns of their data tables.
Q_DECLARE_METATYPE(FakeAssistantService::Operation)

// Words that, at the start of a message, make the fake answer as the service does in its unusual
// cases: the assistant declines (both protocols), or the reply is cut at its length limit
// (Responses protocol). The demo uses them too.
inline constexpr const char* declining_word = "refuse";
inline constexpr const char* cutting_word = "tronque";

// The service's error answer to a key it does not know. Its message repeats the key, as the
// service's own does, so that tests see the program keep the key out of all it writes.
std::string incorrect_key_error(const std::string& key);

// An assistant message record of the service, with one text part.
nlohmann::json assistant_message(const std::string& text);
// An assistant message record whose one part is a refusal.
nlohmann::json refusal_message(const std::string& refusal);
// The events of a response in which the model declines, and of one cut for `reason`.
std::vector<nlohmann::json> refusal_events(const std::string& refusal);
std::vector<nlohmann::json> incomplete_events(const std::string& text, const std::string& reason);

// A response record of the Responses interface with one output message per text, and the
// server-sent events that stream it: created, one delta per text, then `final_type`.
nlohmann::json response_record(const std::string& status, const std::vector<std::string>& texts);
std::vector<nlohmann::json> response_events(const std::string& final_type, const std::vector<std::string>& texts);
