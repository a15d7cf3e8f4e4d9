#include "exchange_fixture.h"
#include "qtest_printers.h"
#include "trace.h"
#include "widget_probe.h"
#include "window_parts.h"

#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

#include <atomic>
#include <memory>
#include <set>

using Json = nlohmann::json;
using Operation = FakeAssistantService::Operation;
using MaybeOperation = std::optional<Operation>;
Q_DECLARE_METATYPE(MaybeOperation)

namespace {

// The wire of the current row of the global table.
Wire current_wire()
{
    QFETCH_GLOBAL(Wire, wire);
    return wire;
}

std::vector<std::string> with_prefix_only(const std::vector<std::string>& lines)
{
    std::vector<std::string> prefixes;
    for (const std::string& line : lines)
        prefixes.push_back(line.substr(0, line.find(": ") == std::string::npos ? line.size() : line.find(": ") + 2));
    return prefixes;
}

}  // namespace

class TestExchange : public QObject {
    Q_OBJECT
private slots:
    void initTestCase_data();
    void init();
    void one_message_end_to_end();
    void cases_data();
    void cases();
    void text_comes_through_unchanged_data();
    void text_comes_through_unchanged();
    void empty_field_sends_nothing();
    void two_messages_at_once_data();
    void two_messages_at_once();
    void later_success_hides_a_stuck_indicator();
    void closing_stops_running_exchanges();
    void one_connection_serves_the_session_data();
    void one_connection_serves_the_session();
};

// Every test runs over HTTP/1.1 in the clear, and again over HTTP/2 over TLS, as the hosted
// service speaks.
void TestExchange::initTestCase_data()
{
    QTest::addColumn<Wire>("wire");
    QTest::newRow("HTTP/1.1") << Wire::http1;
    QTest::newRow("HTTP/2 over TLS") << Wire::http2;
}

// The HTTP/2 rows need the fakes' server over TLS, which some builds lack (it says why).
void TestExchange::init()
{
    if (current_wire() == Wire::http2 && tls_servers_missing())
        QSKIP(tls_servers_missing());
}

void TestExchange::one_message_end_to_end()
{
    ExchangeFixture f({}, {}, current_wire());
    f.service.set_run_statuses({"queued", "in_progress", "completed"});
    f.service.set_delay(Operation::retrieve_run, std::chrono::milliseconds(200));

    f.send("Bonjour Zelmo");
    QCOMPARE(bubble_texts(parts(*f.window).chat_layout), QStringList{"user: Bonjour Zelmo"});
    QVERIFY(parts(*f.window).input_field->toPlainText().isEmpty());
    QTRY_VERIFY(parts(*f.window).progress_bar->isVisible());
    QVERIFY(f.settle());
    QCOMPARE(bubble_texts(parts(*f.window).chat_layout),
             (QStringList{"user: Bonjour Zelmo", "assistant: Réponse à : Bonjour Zelmo"}));
    QVERIFY(parts(*f.window).progress_bar->isHidden());

    const auto output = f.output();
    QCOMPARE(output.err, std::string());
    const auto lines = lines_of(output.out);
    QCOMPARE(with_prefix_only(lines),
             (std::vector<std::string>{"Thread created: ", "User message added to thread: ", "Run created: ",
                                       "Run status: ", "Run status: ", "Messages retrieved: ", "Assistant response: "}));
    QCOMPARE(Json::parse(lines[0].substr(16))["id"], Json("thread_1"));
    QCOMPARE(lines[1], std::string("User message added to thread: Bonjour Zelmo"));
    QCOMPARE(Json::parse(lines[2].substr(13))["status"], Json("queued"));
    QCOMPARE(lines[3], std::string("Run status: in_progress"));
    QCOMPARE(lines[4], std::string("Run status: completed"));
    QCOMPARE(Json::parse(lines[5].substr(20))["data"].size(), size_t(2));
    QCOMPARE(lines[6], std::string("Assistant response: Réponse à : Bonjour Zelmo"));

    const auto requests = f.service.requests();
    QCOMPARE(requests.size(), size_t(6));
    QCOMPARE(requests[2].path, std::string("/v1/threads/thread_1/runs"));
    QCOMPARE(Json::parse(requests[2].body)["assistant_id"], Json(Settings::default_assistant_id));
    QCOMPARE(requests[5].method + " " + requests[5].path, std::string("GET /v1/threads/thread_1/messages"));
}

void TestExchange::cases_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QStringList>("run_statuses");
    QTest::addColumn<QByteArray>("listing");  // the `data` of every listing, or empty for the thread's own
    QTest::addColumn<MaybeOperation>("failing_operation");
    QTest::addColumn<QString>("reply");  // the assistant bubble, or empty for none
    QTest::addColumn<int>("retrievals");
    QTest::addColumn<QString>("last_line");
    QTest::addColumn<QString>("report");  // part of the report on standard error, or empty
    QTest::addColumn<bool>("indicator_left_shown");

    const auto data = [](std::initializer_list<Json> messages) { return QByteArray::fromStdString(Json(messages).dump()); };
    const Json user = {{"role", "user"}, {"content", {{{"type", "text"}, {"text", {{"value", "q"}}}}}}};
    const QStringList usual{"queued", "completed"};

    const MaybeOperation none;

    QTest::newRow("spaces only") << "   " << usual << QByteArray() << none << "Réponse à :    " << 1
                                 << "Assistant response: Réponse à :    " << "" << false;
    QTest::newRow("final at creation") << "salut" << QStringList{"completed"} << QByteArray() << none
                                       << "Réponse à : salut" << 0 << "Assistant response: Réponse à : salut" << ""
                                       << false;
    QTest::newRow("first assistant message wins")
        << "q" << usual << data({user, assistant_message("premier"), assistant_message("second")}) << none
        << "premier" << 1 << "Assistant response: premier" << "" << false;
    QTest::newRow("empty first assistant text")
        << "q" << usual << data({assistant_message(""), assistant_message("plus tard")}) << none << "" << 1
        << "No assistant response found" << "" << false;
    QTest::newRow("no assistant message") << "q" << usual << data({user}) << none << "" << 1
                                          << "No assistant response found" << "" << false;
    QTest::newRow("failed run shows its message")
        << "q" << QStringList{"queued", "in_progress", "failed"} << data({assistant_message("désolé")}) << none
        << "désolé" << 2 << "Assistant response: désolé" << "" << false;
    QTest::newRow("refusal part is shown as a refusal")
        << "q" << usual << data({refusal_message("Je ne peux pas.")}) << none << "Refus : Je ne peux pas." << 1
        << "Assistant response: Refus : Je ne peux pas." << "" << false;
    QTest::newRow("expired run is final") << "q" << QStringList{"queued", "expired"} << data({user}) << none << ""
                                          << 1 << "No assistant response found" << "" << false;
    QTest::newRow("requires_action run is final")
        << "q" << QStringList{"requires_action"} << data({user}) << none << "" << 0 << "No assistant response found"
        << "" << false;
    QTest::newRow("error before the indicator")
        << "q" << usual << QByteArray() << MaybeOperation(Operation::create_thread) << "" << 0 << ""
        << "create thread failed: HTTP 401" << false;
    QTest::newRow("error after the indicator")
        << "q" << usual << QByteArray() << MaybeOperation(Operation::retrieve_run) << "" << 1 << "Run created: "
        << "retrieve run failed: HTTP 401" << true;
    QTest::newRow("first part holds no text")
        << "q" << usual
        << data({{{"role", "assistant"}, {"content", {{{"type", "image_file"}, {"image_file", {{"file_id", "f"}}}}}}}})
        << none << "" << 1 << "Messages retrieved: " << "list messages: the first content part" << true;
    QTest::newRow("assistant message without content")
        << "q" << usual << data({{{"role", "assistant"}, {"content", Json::array()}}}) << none << "" << 1
        << "Messages retrieved: " << "list messages: the assistant message has no content part" << true;
}

void TestExchange::cases()
{
    QFETCH(QString, input);
    QFETCH(QStringList, run_statuses);
    QFETCH(QByteArray, listing);
    QFETCH(MaybeOperation, failing_operation);
    QFETCH(QString, reply);
    QFETCH(int, retrievals);
    QFETCH(QString, last_line);
    QFETCH(QString, report);
    QFETCH(bool, indicator_left_shown);

    ExchangeFixture f({}, {}, current_wire());
    std::vector<std::string> statuses;
    for (const QString& status : run_statuses)
        statuses.push_back(status.toStdString());
    f.service.set_run_statuses(statuses);
    if (!listing.isEmpty())
        f.service.set_listing_data(Json::parse(listing.toStdString()));
    if (failing_operation)
        f.service.set_answer(*failing_operation, {401, incorrect_key_error(ExchangeFixture::fake_key)});

    f.send(input);
    QVERIFY(f.settle());

    QStringList expected_bubbles{"user: " + input};
    if (!reply.isEmpty())
        expected_bubbles << "assistant: " + reply;
    QCOMPARE(bubble_texts(parts(*f.window).chat_layout), expected_bubbles);
    QCOMPARE(parts(*f.window).progress_bar->isVisible(), indicator_left_shown);
    QCOMPARE(f.service.count(Operation::retrieve_run), retrievals);

    check_trace_ending(f.output(), last_line, report);
}

void TestExchange::text_comes_through_unchanged_data()
{
    QTest::addColumn<QString>("text");
    QString megabyte;
    while (megabyte.size() < 1000 * 1000)
        megabyte += QString("Ligne %1 : le renard brun saute par-dessus le chien paresseux. 0123456789\n").arg(megabyte.size());
    QTest::newRow("1 MB") << megabyte;
    QTest::newRow("outside the BMP") << QString::fromUtf8("𝄞 🧑🏽‍💻 🇫🇷 𐍈");
    QTest::newRow("right to left") << QString::fromUtf8("שלום עולם — مرحبا بالعالم");
    QTest::newRow("html and markdown") << "<script>alert(1)</script> <img src=x> **gras** [lien](http://x) &lt;";
    QTest::newRow("control characters") << QString("a\tb\vc") + QChar(0x01) + QChar(0x1b) + "[31m" + QChar(0x7f) + "d";
    QTest::newRow("spaces and line breaks only") << " \n\n  \n ";
}

void TestExchange::text_comes_through_unchanged()
{
    QFETCH(QString, text);
    ExchangeFixture f({}, {}, current_wire());
    f.send(text);
    QVERIFY(f.settle());

    const std::string utf8 = text.toStdString();
    const auto requests = f.service.requests();
    QCOMPARE(requests.at(1).path, std::string("/v1/threads/thread_1/messages"));
    QCOMPARE(Json::parse(requests.at(1).body)["content"].get<std::string>(), utf8);
    // Bubbles keep the whole text (what "Copier" takes); a very long one shows its beginning.
    const auto bubbles = shown_bubbles(parts(*f.window).chat_layout);
    QCOMPARE(bubbles.size(), 2);
    QVERIFY(bubble_full_text(bubbles[0].text) == text);
    QVERIFY(bubble_full_text(bubbles[1].text) == "Réponse à : " + text);
    if (text.size() < 20000)
        QVERIFY(bubbles[1].text->text() == "Réponse à : " + text);
    else
        QVERIFY(bubbles[1].text->text().startsWith("Réponse à : " + text.left(1000)));
    // Trace lines carry the text with its control characters escaped, one line each.
    const auto output = f.output();
    const std::string printed = printable_line(utf8);
    QVERIFY(output.out.find("User message added to thread: " + printed + "\n") != std::string::npos);
    QVERIFY(output.out.find("Assistant response: Réponse à : " + printed + "\n") != std::string::npos);
    QCOMPARE(output.err, std::string());
}

void TestExchange::empty_field_sends_nothing()
{
    ExchangeFixture f({}, {}, current_wire());
    f.send("");
    QVERIFY(f.settle());
    QVERIFY(shown_bubbles(parts(*f.window).chat_layout).isEmpty());
    QVERIFY(f.service.requests().empty());
    const auto output = f.output();
    QCOMPARE(output.out + output.err, std::string());
}

void TestExchange::two_messages_at_once_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<Operation>("creation");  // the request that starts each reply
    QTest::addColumn<int>("threads");
    QTest::newRow("Assistants") << QString() << Operation::create_run << 2;
    QTest::newRow("Responses") << "gpt-test" << Operation::create_response << 0;
}

// Each message gets a conversation of its own on the service, and each reply its own bubble.
void TestExchange::two_messages_at_once()
{
    QFETCH(QString, model);
    QFETCH(Operation, creation);
    QFETCH(int, threads);
    ExchangeFixture f(model.toStdString(), {}, current_wire());
    f.service.set_run_statuses({"queued", "in_progress", "completed"});
    f.send("un");
    f.send("deux");
    QVERIFY(f.settle());

    QCOMPARE(f.service.distinct_threads(), threads);
    QCOMPARE(f.service.count(creation), 2);
    QStringList replies = bubble_texts(parts(*f.window).chat_layout).mid(2);
    replies.sort();
    QCOMPARE(replies, (QStringList{"assistant: Réponse à : deux", "assistant: Réponse à : un"}));
    QVERIFY(parts(*f.window).progress_bar->isHidden());
    QCOMPARE(f.output().err, std::string());
}

void TestExchange::later_success_hides_a_stuck_indicator()
{
    ExchangeFixture f({}, {}, current_wire());
    f.service.set_answer(Operation::list_messages, {500, "{}"});
    f.send("échoue");
    QVERIFY(f.settle());
    QVERIFY(parts(*f.window).progress_bar->isVisible());

    f.service.clear_answer(Operation::list_messages);
    f.send("réussit");
    QVERIFY(f.settle());
    QVERIFY(parts(*f.window).progress_bar->isHidden());
    QCOMPARE(bubble_texts(parts(*f.window).chat_layout).last(), QString("assistant: Réponse à : réussit"));
    QVERIFY(QString::fromStdString(f.output().err).contains("list messages failed: HTTP 500"));
}

void TestExchange::closing_stops_running_exchanges()
{
    ExchangeFixture f({}, {}, current_wire());
    f.service.set_delay(Operation::retrieve_run, std::chrono::minutes(10));
    f.send("sans fin");
    QTRY_COMPARE(f.service.count(Operation::retrieve_run), 1);
    f.window.reset();  // must stop the worker at once, not wait for the service
    QCOMPARE(f.service.count(Operation::list_messages), 0);
    QVERIFY(QString::fromStdString(f.output().err).contains("retrieve run failed"));
}

void TestExchange::one_connection_serves_the_session_data()
{
    QTest::addColumn<QString>("model");  // the Responses protocol with it, the Assistants one without
    QTest::addColumn<QString>("fault");  // of the first message: "", "cut" mid-reply, or "GOAWAY"
    QTest::addColumn<int>("connections");

    QTest::newRow("three replies streamed one after the other") << "gpt-test" << "" << 1;
    QTest::newRow("three Assistants exchanges one after the other") << "" << "" << 1;
    QTest::newRow("a reply cut mid-stream, then two") << "gpt-test" << "cut" << 2;
    QTest::newRow("GOAWAY after the first request, then two") << "gpt-test" << "GOAWAY" << 2;
}

// Messages sent one after the other go out on one kept-alive connection: a streamed reply is read
// to its end rather than cut at its last event. A connection that failed, or that the server is
// closing (GOAWAY), serves no later message.
void TestExchange::one_connection_serves_the_session()
{
    QFETCH(QString, model);
    QFETCH(QString, fault);
    QFETCH(int, connections);
    const bool http2 = current_wire() == Wire::http2;
    if (fault == "GOAWAY" && !http2)
        QSKIP("GOAWAY is HTTP/2's");
    Http2Front front;
    if (fault == "GOAWAY") {
        auto done = std::make_shared<std::atomic<bool>>(false);
        front.script = [done](const Http2Server::Request& request) {
            return request.method == "POST" && !done->exchange(true) ? Http2Server::Handling::go_away_after_processing
                                                                      : Http2Server::Handling::answer;
        };
    }
    ExchangeFixture f(model.toStdString(), {}, http2 ? std::optional<Http2Front>(front) : std::nullopt);
    if (fault == "cut")
        f.service.set_answer(Operation::create_response,
                             {200, "event: response.created\ndata: {}\n\n", {{"Content-Type", "text/event-stream"}}, 1, true});

    for (const char* text : {"un", "deux", "trois"}) {
        f.send(text);
        QVERIFY(f.settle());
    }

    QCOMPARE(bubble_texts(parts(*f.window).chat_layout).last(), QString("assistant: Réponse à : trois"));
    std::set<int> opened;
    for (const Http2Server::Request& request : http2 ? f.front->requests() : std::vector<Http2Server::Request>())
        opened.insert(request.connection);
    QCOMPARE(http2 ? int(opened.size()) : f.service.connections(), connections);
    if (!fault.isEmpty())
        QCOMPARE(int(lines_of(f.output().err).size()), 1);
}

QTEST_MAIN(TestExchange)
#include "test_exchange.moc"
