// The program against servers that misbehave on purpose: answers too deep, too large or
// compressed past any reason, streams that hold, trickle or speak odd line ends, connections
// dropped after a request was read, servers echoing the key, and HTTP/2 servers that refuse
// streams, go away, reset, flood or starve them. None may crash the process, hang an exchange,
// send a request twice or leak the key; the next exchange still works.

#include "exchange_fixture.h"
#include "hostile_server.h"
#include "ignored_events.h"
#include "qtest_printers.h"
#include "support_window.h"
#include "trace.h"
#include "widget_probe.h"
#include "window_parts.h"
#include "worker_threads.h"

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <set>
#include <sstream>

using Json = nlohmann::json;
using Reply = HostileServer::Reply;
using Operation = FakeAssistantService::Operation;
using Handling = Http2Server::Handling;
Q_DECLARE_METATYPE(Handling)

namespace {

const std::string key = ExchangeFixture::fake_key;

std::string nested_arrays(int depth)
{
    return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
}

std::string sse(const std::string& type, const std::string& data, const std::string& line_end = "\n")
{
    return "event: " + type + line_end + "data: " + data + line_end + line_end;
}

std::string completed_event(const std::string& text, const std::string& line_end = "\n")
{
    return sse("response.completed",
               Json{{"type", "response.completed"}, {"response", response_record("completed", {text})}}.dump(),
               line_end);
}

// Zeros compressed with deflate: 64 KiB on the wire, 32 MiB once inflated.
std::string deflate_bomb()
{
    const QByteArray packed = qCompress(QByteArray(32 * 1024 * 1024, '\0'), 9);
    return packed.mid(4).toStdString();  // qCompress puts the length first; the rest is zlib
}

std::string listing_with_reply(const std::string& reply)
{
    return Json{{"object", "list"}, {"data", {assistant_message(reply)}}}.dump();
}

// A script for the HTTP/2 server: `handling` for the first `times` creations (POST) at `path`,
// an answer for all the other requests.
Http2Server::Script first_creations_at(const std::string& path, Handling handling, int times)
{
    auto handled = std::make_shared<std::atomic<int>>(0);
    return [path, handling, times, handled](const Http2Server::Request& request) {
        if (request.method != "POST" || request.path != path || handled->fetch_add(1) >= times)
            return Handling::answer;
        return handling;
    };
}

// The creations (POST) that reached the HTTP/2 server at `path`, in order.
std::vector<Http2Server::Request> creations_at(const Http2Server& server, const std::string& path)
{
    std::vector<Http2Server::Request> creations;
    for (const Http2Server::Request& request : server.requests()) {
        if (request.method == "POST" && request.path == path)
            creations.push_back(request);
    }
    return creations;
}

// Every creation reached the service once: no two of them carry the same Idempotency-Key.
bool no_creation_twice(const FakeAssistantService& service)
{
    std::set<std::string> keys;
    for (const RecordedRequest& request : service.requests()) {
        if (request.method == "POST" && !keys.insert(request.header("Idempotency-Key")).second)
            return false;
    }
    return true;
}

}  // namespace

class TestHostileServers : public QObject {
    Q_OBJECT
private slots:
    void hostile_answer_costs_one_exchange_data();
    void hostile_answer_costs_one_exchange();
    void reply_comes_at_its_final_event_while_the_stream_holds();
    void window_closed_mid_stream_stops_at_once();
    void whole_stream_then_a_cut_is_a_whole_reply_data();
    void whole_stream_then_a_cut_is_a_whole_reply();
    void endless_reply_is_cut_at_its_cap();
    void trickling_server_cannot_hold_a_call_data();
    void trickling_server_cannot_hold_a_call();
    void request_read_then_dropped_is_not_sent_again_data();
    void request_read_then_dropped_is_not_sent_again();
    void creation_read_by_a_server_that_restarts_is_not_sent_again_data();
    void creation_read_by_a_server_that_restarts_is_not_sent_again();
    void support_form_read_then_dropped_is_sent_once();
    void bytes_after_an_answer_are_no_later_reply_data();
    void bytes_after_an_answer_are_no_later_reply();
    void http2_server_misbehaves_data();
    void http2_server_misbehaves();
    void failing_job_ends_only_itself();
};

// Each row: one operation of the fake service answers as given; the exchange ends with the
// reply shown (or none) and at most one report, the key never written, and a later exchange
// is answered as usual.
void TestHostileServers::hostile_answer_costs_one_exchange_data()
{
    QTest::addColumn<bool>("responses");
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("header");  // "Name: value", or empty
    QTest::addColumn<QString>("reply");      // the bubble shown, or empty for none
    QTest::addColumn<QString>("report");     // part of the one report, or empty for none

    const auto bytes = [](const std::string& text) { return QByteArray::fromStdString(text); };
    const std::string created = sse("response.created", R"({"type":"response.created","response":{"id":"r","status":"in_progress"}})");

    QTest::newRow("thread record 100,000 levels deep")
        << false << Operation::create_thread << bytes(R"({"id":"thread_1","x":)" + nested_arrays(100000) + "}")
        << QByteArray() << "" << "nested deeper than";
    QTest::newRow("response.created event 100,000 levels deep")
        << true << Operation::create_response
        << bytes(sse("response.created", R"({"type":"response.created","response":)" + nested_arrays(100000) + "}"))
        << QByteArray() << "" << "nested deeper than";
    QTest::newRow("error event echoing the key")
        << true << Operation::create_response
        << bytes(created + sse("error", Json{{"type", "error"}, {"code", "invalid_api_key"},
                                             {"message", "Incorrect API key provided: " + key}}.dump()))
        << QByteArray() << "" << "Incorrect API key provided: ***";
    QTest::newRow("failed response echoing the key")
        << true << Operation::create_response
        << bytes(created + sse("response.failed",
                               Json{{"type", "response.failed"},
                                    {"response", {{"status", "failed"}, {"output", Json::array()},
                                                  {"error", {{"code", "server_error"}, {"message", "bad key " + key}}}}}}
                                   .dump()))
        << QByteArray() << "" << "bad key ***";
    QTest::newRow("deflate bomb") << false << Operation::create_thread << bytes(deflate_bomb())
                                  << QByteArray("Content-Encoding: deflate") << "" << "larger than 8 MiB";
    QTest::newRow("stream with CR line ends")
        << true << Operation::create_response
        << bytes(sse("response.created", R"({"type":"response.created","response":{}})", "\r") +
                 completed_event("Bonjour", "\r"))
        << QByteArray() << "Bonjour" << "";
    QTest::newRow("stream with a byte order mark")
        << true << Operation::create_response << bytes("\xEF\xBB\xBF" + created + completed_event("Bonjour"))
        << QByteArray() << "Bonjour" << "";
    QTest::newRow("unused event that is not JSON, then the final one")
        << true << Operation::create_response
        << bytes(created + sse("response.in_progress", "{oops") + completed_event("Bonjour")) << QByteArray()
        << "Bonjour" << "";
    QTest::newRow("stream line past the reader's cap")
        << true << Operation::create_response << bytes(created + "data: " + std::string(17 * 1024 * 1024, 'x'))
        << QByteArray() << "" << "create response: a line of the event stream is longer than";
    const std::string past_reply_cap(1536 * 1024, 'x');
    QTest::newRow("listing whose reply is past the reply cap")
        << false << Operation::list_messages << bytes(listing_with_reply(past_reply_cap)) << QByteArray() << ""
        << "list messages: the reply is longer than 1 MiB";
    QTest::newRow("final event whose reply is past the reply cap")
        << true << Operation::create_response << bytes(created + completed_event(past_reply_cap)) << QByteArray()
        << "" << "create response: the reply is longer than 1 MiB";
    // The text as the server writes it into its JSON, where `@` stands for `escapes`.
    const auto escaped = [](std::string text, const std::string& escapes) {
        return text.replace(text.find('@'), 1, escapes);
    };
    QTest::newRow("listed reply with a lone surrogate")
        << false << Operation::list_messages << bytes(escaped(listing_with_reply("a@b"), R"(\ud800)")) << QByteArray()
        << "a\uFFFDb" << "";
    QTest::newRow("streamed reply with lone surrogates, a pair kept")
        << true << Operation::create_response
        << bytes(created + escaped(completed_event("@"), R"(\udc00 \ud83d\ude00 \ud800\ud800 \\ud800)"))
        << QByteArray() << "\uFFFD \U0001F600 \uFFFD\uFFFD \\ud800" << "";
    QTest::newRow("streamed reply with bytes that are not UTF-8")
        << true << Operation::create_response << bytes(created + escaped(completed_event("@"), "a\xff" "b\xc3(c"))
        << QByteArray() << "a\uFFFDb\uFFFD(c" << "";
    QTest::newRow("reply with control characters")
        << false << Operation::list_messages << bytes(listing_with_reply("a\x1b[2Jb\rThread created: forged\nc"))
        << QByteArray() << "a\x1b[2Jb\rThread created: forged\nc" << "";
}

void TestHostileServers::hostile_answer_costs_one_exchange()
{
    QFETCH(bool, responses);
    QFETCH(Operation, operation);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, header);
    QFETCH(QString, reply);
    QFETCH(QString, report);

    ExchangeFixture f(responses ? "gpt-test" : "");
    httplib::Headers headers;
    if (!header.isEmpty())
        headers.emplace(header.left(header.indexOf(':')).toStdString(), header.mid(header.indexOf(':') + 2).toStdString());
    f.service.set_answer(operation, {200, body.toStdString(), headers, 1});

    f.send("question");
    QVERIFY(f.settle());
    f.send("encore");
    QVERIFY(f.settle());

    QStringList expected{"user: question"};
    if (!reply.isEmpty())
        expected << "assistant: " + reply;
    expected << "user: encore" << "assistant: Réponse à : encore";
    QCOMPARE(bubble_texts(parts(*f.window).chat_layout), expected);
    // Every build, the Windows one included, offers compressed answers, and so meets the bomb
    // inflated, where the cap stops it.
    const QStringList offered = QString::fromStdString(f.service.requests().front().header("Accept-Encoding"))
                                    .split(QRegularExpression(" *, *"));
    QVERIFY2(offered.contains("gzip") && offered.contains("deflate"), qPrintable(offered.join(", ")));
    const auto output = f.output();  // fails the test if the key was written
    check_report(output.err, report);
    // Whatever the server sent, no control character reaches the terminal: each is escaped.
    for (const std::string& line : lines_of(output.out))
        QVERIFY2(!has_control_character(line), line.c_str());
    if (reply.contains("forged"))
        QVERIFY(output.out.find("Assistant response: a\\x1b[2Jb\\rThread created: forged\\nc\n") != std::string::npos);
}

// The final event arrives, then the server keeps the connection open and silent: the reply is
// shown at once rather than when the connection ends (here, not before the test does).
void TestHostileServers::reply_comes_at_its_final_event_while_the_stream_holds()
{
    HostileServer server([](const HostileServer::Request&) {
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";
        return Reply{head + completed_event("Tenu") + ": keep-alive\n\n", Reply::Then::hold};
    });
    ServiceClient client(key, server.root_url() + "/v1");
    const auto conversation = test_conversation(client, "gpt-test");
    ChatWindow window(*conversation);
    window.show();
    OutputCapture capture;
    parts(window).input_field->setPlainText("question");
    QTest::mouseClick(parts(window).send_button, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(bubble_texts(parts(window).chat_layout).size(), 2, 20000);
    QCOMPARE(bubble_texts(parts(window).chat_layout).last(), QString("assistant: Tenu"));
    QTRY_COMPARE(conversation->ended(), 1);
    QCOMPARE(capture.finish().err, std::string());
}

void TestHostileServers::whole_stream_then_a_cut_is_a_whole_reply_data()
{
    QTest::addColumn<bool>("http2");
    QTest::newRow("HTTP/1.1, the connection closed short of its length") << false;
    QTest::newRow("HTTP/2, the stream reset after its last event") << true;
}

// The whole stream comes, its final event included, then the connection or the stream breaks: the
// reply is whole, with no mark of an interruption and no report, and the next message is answered.
void TestHostileServers::whole_stream_then_a_cut_is_a_whole_reply()
{
    QFETCH(bool, http2);
    if (http2) {
        if (tls_servers_missing())
            QSKIP(tls_servers_missing());
        ExchangeFixture f("gpt-test", {}, Http2Front{first_creations_at("/v1/responses", Handling::reset_after_reply, 1), {}});
        f.send("question");
        QVERIFY(f.settle());
        QCOMPARE(bubble_texts(parts(*f.window).chat_layout),
                 QStringList({"user: question", "assistant: Réponse à : question"}));
        QCOMPARE(f.output().err, std::string());
        return;
    }
    const std::string whole = "Bonjour, voici la réponse entière.";
    HostileServer server([&](const HostileServer::Request&) {
        const std::string events =
            sse("response.output_text.delta", Json{{"type", "response.output_text.delta"}, {"delta", whole}}.dump()) +
            completed_event(whole);
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: " +
                                 std::to_string(events.size() + 1000) + "\r\n\r\n";
        return Reply{head + events, Reply::Then::close};
    });
    ServiceClient client(key, server.root_url() + "/v1");
    const auto conversation = test_conversation(client, "gpt-test");
    ChatWindow window(*conversation);
    window.show();
    OutputCapture capture;
    QStringList expected;
    for (const char* message : {"question", "encore"}) {
        parts(window).input_field->setPlainText(message);
        QTest::mouseClick(parts(window).send_button, Qt::LeftButton);
        expected << QString("user: ") + message << "assistant: " + QString::fromStdString(whole);
        QTRY_COMPARE_WITH_TIMEOUT(bubble_texts(parts(window).chat_layout), expected, 20000);
    }
    QCOMPARE(capture.finish().err, std::string());
}

// The reply has begun in its bubble when the window closes while the stream holds: the worker
// stops at once, its last delivery is dropped with the window, and one report says why.
void TestHostileServers::window_closed_mid_stream_stops_at_once()
{
    HostileServer server([](const HostileServer::Request&) {
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";
        const std::string delta = sse("response.output_text.delta",
                                      Json{{"type", "response.output_text.delta"}, {"delta", "Début"}}.dump());
        return Reply{head + sse("response.created", R"({"type":"response.created","response":{}})") + delta,
                     Reply::Then::hold};
    });
    ServiceClient client(key, server.root_url() + "/v1");
    const auto conversation = test_conversation(client, "gpt-test");
    auto window = std::make_unique<ChatWindow>(*conversation);
    window->show();
    OutputCapture capture;
    parts(*window).input_field->setPlainText("question");
    QTest::mouseClick(parts(*window).send_button, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(bubble_texts(parts(*window).chat_layout).size(), 2, 20000);
    QCOMPARE(bubble_texts(parts(*window).chat_layout).last(), QString("assistant: Début"));
    window.reset();  // must stop the worker at once, not wait for the server
    QCoreApplication::processEvents();
    const auto output = capture.finish();
    check_report(output.err, "Assistant exchange failed: create response failed: stopped as the program closes");
    QCOMPARE(server.count("POST", "/v1/responses"), 1);
}

// Deltas past the cap of a reply: the stream is stopped, what came stays with its marker, and
// one report says why, rather than the window holding text without end.
void TestHostileServers::endless_reply_is_cut_at_its_cap()
{
    ExchangeFixture f("gpt-test");
    const std::string piece(1024 * 1024, 'x');
    const std::string delta = sse("response.output_text.delta",
                                  Json{{"type", "response.output_text.delta"}, {"delta", piece}}.dump());
    std::string stream;
    while (stream.size() < 17u * 1024 * 1024)
        stream += delta;
    f.service.set_answer(Operation::create_response, {200, stream, {}, 1});
    f.send("question");
    QVERIFY(f.settle());

    const auto bubbles = shown_bubbles(parts(*f.window).chat_layout);
    QCOMPARE(bubbles.size(), 2);
    const QString kept = bubble_full_text(bubbles[1].text);
    QVERIFY(kept.endsWith("\n[réponse interrompue]"));
    QVERIFY(kept.size() <= 1024 * 1024 + 32);
    const auto output = f.output();
    check_report(output.err, "the reply is longer than 1 MiB");
}

void TestHostileServers::trickling_server_cannot_hold_a_call_data()
{
    QTest::addColumn<bool>("responses");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("paced_from");
    QTest::addColumn<QString>("report");

    const std::string record = R"({"id":"thread_1","object":"thread"})";
    const std::string answer = HostileServer::answer(200, record);
    QTest::newRow("status line and headers, two bytes a second")
        << false << QByteArray::fromStdString(answer) << 0 << "Timeout was reached";
    QTest::newRow("body, two bytes a second") << false << QByteArray::fromStdString(answer)
                                              << int(answer.size() - record.size()) << "Timeout was reached";
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";
    QTest::newRow("stream of keep-alive comments, never an event")
        << true << QByteArray::fromStdString(head + std::string(400, ':') + "\n") << int(head.size())
        << "no event of the stream";
}

// Two bytes a second: the connection is never idle long enough for the no-progress limit, but
// a whole call (or the time between two events of a stream) is bounded too.
void TestHostileServers::trickling_server_cannot_hold_a_call()
{
    QFETCH(bool, responses);
    QFETCH(QByteArray, bytes);
    QFETCH(int, paced_from);
    QFETCH(QString, report);

    HostileServer server([&](const HostileServer::Request&) {
        Reply reply{bytes.toStdString(), Reply::Then::close, std::chrono::milliseconds(500)};
        reply.paced_from = static_cast<size_t>(paced_from);
        return reply;
    });
    ServiceClient client(key, server.root_url() + "/v1");
    HttpLimits limits;
    limits.total = std::chrono::seconds(1);
    limits.between_events = std::chrono::seconds(1);
    client.set_limits(limits);
    const auto conversation = test_conversation(client, responses ? "gpt-test" : "");
    ChatWindow window(*conversation);
    OutputCapture capture;
    parts(window).input_field->setPlainText("question");
    QTest::mouseClick(parts(window).send_button, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(conversation->ended(), 1, 30000);
    const auto output = capture.finish();
    check_report(output.err, report);
}

void TestHostileServers::request_read_then_dropped_is_not_sent_again_data()
{
    QTest::addColumn<QString>("creation");
    QTest::addColumn<QString>("target");  // the request dropped after it was read
    QTest::newRow("create thread") << "create thread" << "/v1/threads";
    QTest::newRow("create message") << "create message" << "/v1/threads/thread_1/messages";
    QTest::newRow("create run") << "create run" << "/v1/threads/thread_1/runs";
    QTest::newRow("create response") << "create response" << "/v1/responses";
}

// The server reads a creation that came on a kept-alive connection, then closes the connection
// without a byte of answer. The creation fails: sending it again could make the service act on
// it twice.
void TestHostileServers::request_read_then_dropped_is_not_sent_again()
{
    QFETCH(QString, creation);
    QFETCH(QString, target);

    HostileServer server([&](const HostileServer::Request& request) {
        if (request.method == "POST" && request.target == target.toStdString() && request.nth_on_connection > 1)
            return Reply{"", Reply::Then::close};
        if (request.target == "/v1/threads")
            return Reply{HostileServer::answer(200, R"({"id":"thread_1"})")};
        return Reply{HostileServer::answer(200, R"({"id":"any","status":"completed"})")};
    });
    const bool responses = creation == "create response";
    ServiceClient client(key, server.root_url() + "/v1");
    OutputCapture capture;
    std::string failure;
    try {
        client.create_thread();  // leaves a kept-alive connection for the next call
        if (responses) {
            client.create_response({"gpt-test", "", "", ""}, "question", [](const ServerSentEvent&) { return false; });
        } else if (creation == "create thread") {
            client.create_thread();
        } else {
            client.create_message("thread_1", "question");
            client.create_run("thread_1", "asst_x");
        }
    } catch (const ServiceError& error) {
        failure = error.what();
    }
    capture.finish();
    QVERIFY2(failure.rfind(creation.toStdString() + " failed", 0) == 0, failure.c_str());
    QVERIFY2(failure.find("not sent again") != std::string::npos, failure.c_str());
    // Each creation reached the server once; for create thread, the first call counts too.
    QCOMPARE(server.count("POST", target.toStdString()), target == "/v1/threads" ? 2 : 1);
}

void TestHostileServers::creation_read_by_a_server_that_restarts_is_not_sent_again_data()
{
    QTest::addColumn<int>("restart_ms");  // how long the server refuses connections
    QTest::newRow("back within 300 ms") << 300;
    QTest::newRow("back after 5 s") << 5000;
}

// The server reads a creation that came on a kept-alive connection, acts on it, then drops the
// connection without an answer and refuses connections for a while: a crash and restart, a
// deploy. libcurl tries to send the creation again on a new connection, which is refused: that
// says nothing of the first sending, which the server has. The creation fails once, as maybe
// received, and reaches the server once, however soon it is back.
void TestHostileServers::creation_read_by_a_server_that_restarts_is_not_sent_again()
{
    QFETCH(int, restart_ms);
    HostileServer server([&](const HostileServer::Request& request) {
        if (request.method == "POST" && request.nth_on_connection > 1)
            return Reply{"", Reply::Then::close, {}, 0, {}, {}, std::chrono::milliseconds(restart_ms)};
        return Reply{HostileServer::answer(200, R"({"id":"thread_1"})")};
    });
    ServiceClient client(key, server.root_url() + "/v1");
    OutputCapture capture;
    std::string failure;
    try {
        client.create_thread();  // leaves a kept-alive connection for the next call
        client.create_thread();
    } catch (const ServiceError& error) {
        failure = error.what();
    }
    capture.finish();
    QVERIFY2(failure.rfind("create thread failed", 0) == 0, failure.c_str());
    QVERIFY2(failure.find("may have received it") != std::string::npos, failure.c_str());
    QCOMPARE(server.count("POST", "/v1/threads"), 2);
}

// The support form, pressed twice: the second post is read, then its connection dropped. It
// reaches the webhook once, and the outcome line says it failed.
void TestHostileServers::support_form_read_then_dropped_is_sent_once()
{
    HostileServer server([](const HostileServer::Request& request) {
        if (request.nth_on_connection > 1)
            return Reply{"", Reply::Then::close};
        return Reply{HostileServer::answer(200, "Congratulations!")};
    });
    Settings settings;
    settings.webhook_base_url = server.root_url();
    settings.webhook_key = "FAKEwebhookKEY0123456";
    OutputCapture capture;
    for (int press = 0; press < 2; ++press) {
        SupportWindow form(settings.webhook());
        form.show();
        QTest::mouseClick(form.findChild<QPushButton*>("send_button"), Qt::LeftButton);
    }
    const auto output = capture.finish();
    QCOMPARE(server.count("POST", "/trigger/"), 2);
    const auto lines = lines_of(output.out);
    QCOMPARE(lines.size(), size_t(2));
    QCOMPARE(lines[0], std::string("Support message sent successfully"));
    QVERIFY2(lines[1].rfind("Error sending support message: ", 0) == 0, lines[1].c_str());
    QVERIFY(output.out.find("FAKEwebhookKEY0123456") == std::string::npos);
}

void TestHostileServers::bytes_after_an_answer_are_no_later_reply_data()
{
    QTest::addColumn<bool>("streamed");  // a streamed response; else a JSON answer (a thread's creation)
    QTest::addColumn<int>("delay");      // ms between the answer and the unasked one; 0: in the same write
    QTest::newRow("JSON answer, another one in the same write") << false << 0;
    QTest::newRow("JSON answer, another one while the connection is idle") << false << 300;
    QTest::newRow("streamed reply, another one in the same write") << true << 0;
    QTest::newRow("streamed reply, another one while the connection is idle") << true << 300;
}

// A broken server or intermediary ends a chunked answer properly, then sends a second, unasked
// answer on the same connection: it is never taken for the answer to the next request, which
// gets its own.
void TestHostileServers::bytes_after_an_answer_are_no_later_reply()
{
    QFETCH(bool, streamed);
    QFETCH(int, delay);
    const auto chunked = [streamed](const std::string& body) {
        std::ostringstream size;
        size << std::hex << body.size();
        return std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + (streamed ? "text/event-stream" : "application/json") +
               "\r\nTransfer-Encoding: chunked\r\n\r\n" + size.str() + "\r\n" + body + "\r\n0\r\n\r\n";
    };
    const auto answer = [&](const std::string& text) {
        return chunked(streamed ? completed_event(text) : Json{{"id", text}, {"object", "thread"}}.dump());
    };
    std::atomic<int> answered{0};
    HostileServer server([&](const HostileServer::Request&) {
        Reply reply{answer("[Réponse " + std::to_string(++answered) + "]")};
        reply.afterwards = answer("[INJECTÉ]");
        reply.afterwards_delay = std::chrono::milliseconds(delay);
        if (delay == 0)
            reply.bytes += reply.afterwards, reply.afterwards.clear();
        return reply;
    });
    ServiceClient client(key, server.root_url() + "/v1");
    const auto conversation = test_conversation(client, "gpt-test");
    const auto one_answer = [&] {
        if (!streamed)
            return client.create_thread().value("id", std::string());
        StopToken stop;
        IgnoredEvents events;
        return conversation->exchange("question", stop, events);
    };

    for (int nth = 1; nth <= 3; ++nth) {
        QCOMPARE(one_answer(), "[Réponse " + std::to_string(nth) + "]");
        QTest::qWait(2 * delay + 100);  // the unasked answer has come
    }
}

void TestHostileServers::http2_server_misbehaves_data()
{
    QTest::addColumn<QString>("model");  // the Responses protocol with it, the Assistants one without
    QTest::addColumn<QString>("target");
    QTest::addColumn<Handling>("handling");  // of the first creations at the target; the rest is answered
    QTest::addColumn<int>("times");
    QTest::addColumn<int>("max_streams");
    QTest::addColumn<int>("window");
    QTest::addColumn<int>("messages");  // sent at once
    QTest::addColumn<bool>("replied");
    QTest::addColumn<QString>("report");    // part of the one report, or empty for none
    QTest::addColumn<QString>("requests");  // what the server did with each creation at the target

    const QString responses = "/v1/responses", threads = "/v1/threads", messages = "/v1/threads/thread_1/messages";
    const int streams = 100, window = 65535;
    QTest::newRow("REFUSED_STREAM") << "gpt-test" << responses << Handling::refuse << 1 << streams << window << 1 << true
                                    << "" << "refused, answered";
    QTest::newRow("REFUSED_STREAM twice")
        << "gpt-test" << responses << Handling::refuse << 2 << streams << window << 1 << false
        << "create response failed: the server did not process the request (HTTP/2 REFUSED_STREAM); sent 2 times, "
           "the most for a creation: it is not sent again"
        << "refused, refused";
    QTest::newRow("GOAWAY (last stream 0), then close")
        << "gpt-test" << responses << Handling::go_away_unprocessed << 1 << streams << window << 1 << true << ""
        << "GOAWAY below it, answered";
    QTest::newRow("GOAWAY below the stream of a kept-alive connection")
        << "" << messages << Handling::go_away_unprocessed << 1 << streams << window << 1 << true << ""
        << "GOAWAY below it, answered";
    // libcurl's own words for this failure differ by version (7.88: a partial file; 8: the HTTP/2
    // framing layer): what holds is one report, and the request not sent again.
    QTest::newRow("GOAWAY with the request's own stream id")
        << "gpt-test" << responses << Handling::go_away_after_processing << 1 << streams << window << 1 << false
        << "create response failed: "
        << "relayed, then GOAWAY with its id";
    // libcurl 8 sends again by itself both a stream refused on a kept-alive connection and one
    // whose connection died after the server acted, and tells them apart in no result: there
    // the refused one is not sent again.
    const bool libcurl_7 = curl_version_info(CURLVERSION_NOW)->version_num < 0x080000;
    QTest::newRow("REFUSED_STREAM on a kept-alive connection")
        << "" << messages << Handling::refuse << 1 << streams << window << 1 << libcurl_7
        << (libcurl_7 ? "" : "create message failed: the connection closed before the server answered; the request is "
                             "not sent again")
        << (libcurl_7 ? "refused, answered" : "refused");
    // Not sent again either way: libcurl 7.88 fails the stream ("was not closed cleanly"); libcurl 8
    // sends it again by itself, and the transport stops that sending.
    QTest::newRow("a kept-alive connection dropped after the server acted")
        << "" << messages << Handling::drop_after_processing << 1 << streams << window << 1 << false
        << "create message failed: " << "relayed, then dropped";
    // The reply is whole at its last event; ending the transfer there resets the stream alone, and
    // the next message goes on the same connection.
    QTest::newRow("the whole answer, then the stream held open")
        << "gpt-test" << responses << Handling::hold_after_reply << 1 << streams << window << 1 << true << ""
        << "answered, then held open";
    // TLS 1.3 records after an answer (a new session ticket, a key update) carry no HTTP: the next
    // message is answered, on the same connection with libcurl 8. libcurl 7.88 takes an idle
    // HTTP/2 connection on which only TLS records wait for a dead one, and opens another.
    QTest::newRow("a TLS ticket and key update after the answer")
        << "gpt-test" << responses << Handling::tls_housekeeping_after_reply << 1 << streams << window << 1 << true
        << "" << "answered, then a TLS ticket and key update";
    QTest::newRow("reset mid-reply") << "" << threads << Handling::reset_mid_reply << 1 << streams << window << 1 << false
                                     << "create thread failed: Stream error in the HTTP/2 framing layer: HTTP/2 "
                                        "stream 1 was not closed cleanly: INTERNAL_ERROR"
                                     << "reset mid-reply";
    QTest::newRow("one stream at a time, five messages at once")
        << "gpt-test" << responses << Handling::answer << 1 << 1 << window << 5 << true << ""
        << "answered, answered, answered, answered, answered";
    QTest::newRow("PING flood") << "gpt-test" << responses << Handling::ping_flood << 1 << streams << window << 1 << true
                                << "" << "PING flood, then answered";
    QTest::newRow("header block past the header cap")
        << "gpt-test" << responses << Handling::oversized_headers << 1 << streams << window << 1 << false
        << "create response failed: the answer's headers are too large" << "answered with oversized headers";
    QTest::newRow("SETTINGS with a flow-control window of 1 byte")
        << "" << messages << Handling::answer << 1 << streams << 1 << 1 << true << "" << "answered";
}

// Each row: an HTTP/2 server over TLS does to a request what the row says. A request HTTP/2 shows
// unprocessed (refused, or above the last stream id of a GOAWAY) is sent once more, on a new
// connection, with the same Idempotency-Key; any other ends in its reply or in one report, in
// bounded time, and no creation reaches the service twice. A later message is answered as usual.
void TestHostileServers::http2_server_misbehaves()
{
    if (tls_servers_missing())
        QSKIP(tls_servers_missing());
    QFETCH(QString, model);
    QFETCH(QString, target);
    QFETCH(Handling, handling);
    QFETCH(int, times);
    QFETCH(int, max_streams);
    QFETCH(int, window);
    QFETCH(int, messages);
    QFETCH(bool, replied);
    QFETCH(QString, report);
    QFETCH(QString, requests);

    const Http2Server::Announced announced{static_cast<uint32_t>(max_streams), static_cast<uint32_t>(window)};
    ExchangeFixture f(model.toStdString(), {},
                      Http2Front{first_creations_at(target.toStdString(), handling, times), announced});
    QStringList expected;
    for (int message = 1; message <= messages; ++message) {
        const QString text = messages == 1 ? QString("question") : QString("message %1").arg(message);
        f.send(text);
        expected << "user: " + text;
        if (replied)
            expected << "assistant: Réponse à : " + text;
    }
    QVERIFY(f.settle());
    QStringList shown = bubble_texts(parts(*f.window).chat_layout);
    shown.sort();
    expected.sort();
    QCOMPARE(shown, expected);

    const std::vector<Http2Server::Request> sent = creations_at(*f.front, target.toStdString());
    QStringList handled;
    for (const Http2Server::Request& request : sent)
        handled << handling_name(request.handling);
    QCOMPARE(handled.join(", "), requests);
    if (requests.contains(", answered") && messages == 1) {  // sent again: the same request, on a new connection
        QCOMPARE(sent.at(1).idempotency_key, sent.at(0).idempotency_key);
        QCOMPARE(sent.at(1).body, sent.at(0).body);
        QVERIFY(sent.at(1).connection != sent.at(0).connection);
    }
    QVERIFY(no_creation_twice(f.service));
    if (window == 1)  // the body went out a byte at a time, as the window allowed
        QCOMPARE(sent.at(0).body_frames, int(sent.at(0).body.size()));

    if (handling == Handling::tls_housekeeping_after_reply)
        QTest::qWait(500);  // the TLS records have come on the idle connection
    f.send("encore");
    QVERIFY(f.settle());
    QCOMPARE(bubble_texts(parts(*f.window).chat_layout).last(), QString("assistant: Réponse à : encore"));
    check_report(f.output().err, report);
    const bool one_connection_kept =
        handling == Handling::hold_after_reply ||
        (handling == Handling::tls_housekeeping_after_reply && curl_version_info(CURLVERSION_NOW)->version_num >= 0x080000);
    if (one_connection_kept)
        QCOMPARE(creations_at(*f.front, target.toStdString()).back().connection, sent.front().connection);
}

// An exception out of a worker's job ends that job with a report; the program goes on.
void TestHostileServers::failing_job_ends_only_itself()
{
    WorkerThreads workers;
    OutputCapture capture;
    workers.start([] { throw std::runtime_error("out of luck"); });
    workers.join_all();
    std::atomic<bool> ran{false};
    workers.start([&ran] { ran = true; });
    QTRY_VERIFY(ran.load());
    workers.join_all();
    QCOMPARE(capture.finish().err, std::string("A worker stopped: out of luck\n"));
}

QTEST_MAIN(TestHostileServers)
#include "test_hostile_servers.moc"
