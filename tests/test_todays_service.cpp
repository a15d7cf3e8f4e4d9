#include "exchange_fixture.h"
#include "protocols.h"
#include "qtest_printers.h"
#include "settings.h"
#include "todays_service.h"
#include "zelmo.h"

#include <QTimer>
#include <QtTest>

using Json = nlohmann::json;

// A new user of the hosted service as it stands today, with only a key: the program starts on
// the Assistants road, finds it gone, and Zelmo answers through Responses with the program's own
// definition. Against a service that still has that road, nothing changes. Every row runs over
// HTTP/1.1 and over HTTP/2 with TLS, which the hosted service speaks.
class TestTodaysService : public QObject {
    Q_OBJECT
private slots:
    void initTestCase_data();
    void initTestCase();
    void init();
    void a_new_user_gets_a_reply_data();
    void a_new_user_gets_a_reply();
    void only_the_services_word_switches_protocols_data();
    void only_the_services_word_switches_protocols();
};

namespace {

// The requests as "METHOD path", in the order they came.
QStringList request_lines(const std::vector<RecordedRequest>& requests)
{
    QStringList lines;
    for (const RecordedRequest& request : requests)
        lines << QString::fromStdString(request.method + " " + request.path);
    return lines;
}

// How many requests carried the user's text: each message must reach the service once.
int requests_carrying(const std::vector<RecordedRequest>& requests, const std::string& text)
{
    int carrying = 0;
    for (const RecordedRequest& request : requests) {
        const Json body = Json::parse(request.body, nullptr, false);
        carrying += body.is_object() && (body.value("input", Json()) == text || body.value("content", Json()) == text);
    }
    return carrying;
}

// Every text the window's bubbles showed while `until` was false, sampled as they grew.
QStringList texts_shown_until(ExchangeFixture& f, const std::function<bool()>& until)
{
    QStringList seen;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&f, &seen] { seen << bubble_texts(parts(*f.window).chat_layout); });
    sampler.start(5);
    const bool done = until();
    sampler.stop();
    if (!done)
        seen << "(not settled)";
    return seen;
}

}  // namespace

void TestTodaysService::initTestCase_data()
{
    QTest::addColumn<Wire>("wire");
    QTest::newRow("HTTP/1.1") << Wire::http1;
    QTest::newRow("HTTP/2 over TLS") << Wire::http2;
}

void TestTodaysService::initTestCase()
{
    QVERIFY2(zelmo_definition().contains("model"), "Zelmo's definition is carried in the program");
}

// The HTTP/2 rows need the fakes' server over TLS, which some builds lack (it says why).
void TestTodaysService::init()
{
    QFETCH_GLOBAL(Wire, wire);
    if (wire == Wire::http2 && tls_servers_missing())
        QSKIP(tls_servers_missing());
}

void TestTodaysService::a_new_user_gets_a_reply_data()
{
    QTest::addColumn<bool>("today");            // today's service, or one that still has Assistants
    QTest::addColumn<QString>("model");         // OPENAI_MODEL
    QTest::addColumn<QString>("prompt_id");     // OPENAI_PROMPT_ID
    QTest::addColumn<int>("messages");          // sent one after the other, in one session
    QTest::addColumn<QStringList>("requests");  // every request, in order
    QTest::addColumn<QStringList>("trace");     // how the trace lines start, in order
    QTest::addColumn<QString>("reply");         // the last assistant bubble, or empty for none
    QTest::addColumn<QString>("report");        // part of the one line on standard error, or empty

    const QStringList one_response = {"Response created: {", "Response status: completed",
                                      "Assistant response: Réponse à : Bonjour"};
    const QString switched =
        "The service no longer serves the Assistants protocol: Zelmo now answers through Responses";

    QTest::newRow("only a key: the reply streams, commentary left out")
        << true << "" << "" << 1 << QStringList{"POST /v1/threads", "POST /v1/responses"} << one_response
        << "Réponse à : Bonjour" << switched;
    QTest::newRow("a second message of the session: no thread")
        << true << "" << "" << 2 << QStringList{"POST /v1/threads", "POST /v1/responses", "POST /v1/responses"}
        << one_response + one_response << "Réponse à : Bonjour" << switched;
    QTest::newRow("a retired model") << true << "gpt-5" << "" << 1 << QStringList{"POST /v1/responses"} << QStringList()
                                     << "" << R"(the service does not serve the model "gpt-5": set OPENAI_MODEL)";
    QTest::newRow("a prompt") << true << "" << "pmpt_zelmo" << 1 << QStringList{"POST /v1/responses"} << QStringList()
                              << "" << "the hosted service no longer keeps prompts";
    QTest::newRow("a service that still speaks Assistants")
        << false << "" << "" << 1
        << QStringList{"POST /v1/threads", "POST /v1/threads/thread_1/messages", "POST /v1/threads/thread_1/runs",
                       "GET /v1/threads/thread_1/runs/run_2", "GET /v1/threads/thread_1/messages"}
        << QStringList{"Thread created: {", "User message added to thread: Bonjour", "Run created: {",
                       "Run status: completed", "Messages retrieved: {", "Assistant response: Réponse à : Bonjour"}
        << "Réponse à : Bonjour" << "";
}

void TestTodaysService::a_new_user_gets_a_reply()
{
    QFETCH(bool, today);
    QFETCH(QString, model);
    QFETCH(QString, prompt_id);
    QFETCH(int, messages);
    QFETCH(QStringList, requests);
    QFETCH(QStringList, trace);
    QFETCH(QString, reply);
    QFETCH(QString, report);
    QFETCH_GLOBAL(Wire, wire);
    ExchangeFixture f({}, {}, wire);
    if (today)
        f.service.play_todays_service();
    // A model that writes, as models do, over a few tenths of a second.
    f.service.set_event_pause(std::chrono::milliseconds(10));
    Settings settings;
    settings.model = model.toStdString();
    settings.prompt_id = prompt_id.toStdString();
    f.use_conversation(make_conversation(settings, f.client));

    QStringList shown;
    for (int message = 0; message < messages; ++message) {
        f.send("Bonjour");
        shown += texts_shown_until(f, [&f] { return f.settle(); });
    }

    const auto received = f.service.requests();
    QCOMPARE(request_lines(received), requests);
    QCOMPARE(requests_carrying(received, "Bonjour"), messages);
    if (today && model.isEmpty() && prompt_id.isEmpty()) {
        // Zelmo as the program defines it, and nothing kept on the service.
        Json body = Json::parse(received.back().body);
        QCOMPARE(body["stream"], Json(true));
        body.erase("input");
        body.erase("stream");
        QCOMPARE(body, zelmo_definition());
        QCOMPARE(body["store"], Json(false));
    }
    for (const QString& text : shown)
        QVERIFY2(!text.contains(todays_commentary), qPrintable(text));
    const QStringList bubbles = bubble_texts(parts(*f.window).chat_layout);
    QCOMPARE(bubbles.filter("assistant: ").size(), reply.isEmpty() ? 0 : messages);
    if (!reply.isEmpty())
        QCOMPARE(bubbles.last(), "assistant: " + reply);

    const auto output = f.output();
    const auto lines = lines_of(output.out);
    QCOMPARE(int(lines.size()), trace.size());
    for (int i = 0; i < trace.size(); ++i)
        QVERIFY2(QString::fromStdString(lines[i]).startsWith(trace[i]), lines[i].c_str());
    check_report(output.err, report);
}

using Operation = FakeAssistantService::Operation;

void TestTodaysService::only_the_services_word_switches_protocols_data()
{
    QTest::addColumn<bool>("today");            // today's service, or one that still has Assistants
    QTest::addColumn<QString>("assistant");     // OPENAI_ASSISTANT_ID, empty for Zelmo
    QTest::addColumn<QString>("refusal");       // the body of a 404 to the first thread creations
    QTest::addColumn<int>("refusals");          // how many of them get it, -1 for all
    QTest::addColumn<int>("messages");          // sent one after the other, in one session
    QTest::addColumn<QStringList>("requests");  // every request, in order
    QTest::addColumn<int>("replies");           // the assistant bubbles at the end
    QTest::addColumn<QString>("report");        // part of each line on standard error

    const QString nginx = "<html><head><title>404 Not Found</title></head><body><center><h1>404 Not "
                          "Found</h1></center><hr><center>nginx</center></body></html>";
    const QString other_json = R"({"error":{"message":"No such organization.","type":"invalid_request_error",)"
                               R"("param":null,"code":null}})";
    const QStringList assistants = {"POST /v1/threads/thread_1/messages", "POST /v1/threads/thread_1/runs",
                                    "GET /v1/threads/thread_1/runs/run_2", "GET /v1/threads/thread_1/messages"};

    QTest::newRow("the service's own unknown route, with the user's own assistant")
        << true << "asst_mine" << "" << 0 << 2
        << QStringList{"POST /v1/threads", "POST /v1/responses", "POST /v1/responses"} << 2
        << "the assistant asst_mine named by OPENAI_ASSISTANT_ID can no longer be reached, and Zelmo now answers";
    QTest::newRow("an HTML 404 once (a flaky proxy): the next message tries Assistants again")
        << false << "asst_mine" << nginx << 1 << 2 << QStringList{"POST /v1/threads", "POST /v1/threads"} + assistants
        << 1 << "create thread failed: HTTP 404";
    QTest::newRow("an HTML 404 every time (a wrong address)")
        << false << "" << nginx << -1 << 2 << QStringList{"POST /v1/threads", "POST /v1/threads"} << 0
        << "create thread failed: HTTP 404";
    QTest::newRow("a 404 of the service for another reason")
        << false << "" << other_json << 1 << 1 << QStringList{"POST /v1/threads"} << 0
        << "create thread failed: HTTP 404: No such organization.";
}

// The session switches to Responses only when the service itself says, in its own error, that the
// thread's route does not exist. Any other 404 fails that message, with a report that names the
// thread's creation and its status, and the next message tries the Assistants protocol again.
void TestTodaysService::only_the_services_word_switches_protocols()
{
    QFETCH(bool, today);
    QFETCH(QString, assistant);
    QFETCH(QString, refusal);
    QFETCH(int, refusals);
    QFETCH(int, messages);
    QFETCH(QStringList, requests);
    QFETCH(int, replies);
    QFETCH(QString, report);
    QFETCH_GLOBAL(Wire, wire);
    ExchangeFixture f({}, {}, wire);
    if (today)
        f.service.play_todays_service();
    if (!refusal.isEmpty())
        f.service.set_answer(Operation::create_thread, {404, refusal.toStdString(), {}, refusals});
    Settings settings;
    if (!assistant.isEmpty())
        settings.assistant_id = assistant.toStdString();
    f.use_conversation(make_conversation(settings, f.client));

    for (int message = 0; message < messages; ++message) {
        f.send("Bonjour");
        QVERIFY(f.settle());
    }

    QCOMPARE(request_lines(f.service.requests()), requests);
    QCOMPARE(bubble_texts(parts(*f.window).chat_layout).filter("assistant: ").size(), replies);
    const auto errors = lines_of(f.output().err);
    QCOMPARE(int(errors.size()), refusals < 0 ? messages : 1);
    for (const std::string& line : errors)
        QVERIFY2(QString::fromStdString(line).contains(report), line.c_str());
}

QTEST_MAIN(TestTodaysService)
#include "test_todays_service.moc"
