#include "exchange_fixture.h"
#include "protocols.h"
#include "qtest_printers.h"
#include "settings.h"
#include "tinyproxy.h"

#include <QApplication>
#include <QFile>
#include <QtTest>

#include <set>

using Json = nlohmann::json;
using Operation = FakeAssistantService::Operation;

// While the user writes the first message, the program opens its connection and asks the service
// what the first message would otherwise learn by failing: whether the Assistants road is still
// there, and whether the model of the responses is gone or going. Every row runs over HTTP/1.1
// and over HTTP/2 with TLS, which the hosted service speaks.
class TestGettingReady : public QObject {
    Q_OBJECT
private slots:
    void initTestCase_data();
    void init();
    void nothing_goes_before_the_user_types();
    void typing_gets_the_first_message_ready_data();
    void typing_gets_the_first_message_ready();
    void a_slow_read_changes_nothing();
    void a_refused_proxy_sign_in_goes_once();
    void the_model_is_named_before_it_is_needed_data();
    void the_model_is_named_before_it_is_needed();
};

namespace {

const QString switched = "The service no longer serves the Assistants protocol: Zelmo now answers through Responses";
const QString zelmo_assistant = QString("GET /v1/assistants/") + Settings::default_assistant_id;

QStringList request_lines(const std::vector<RecordedRequest>& requests)
{
    QStringList lines;
    for (const RecordedRequest& request : requests)
        lines << QString::fromStdString(request.method + " " + request.path);
    return lines;
}

// The trace lines of the reads made while the user writes, and of their failures.
QStringList reading_lines(const std::string& out)
{
    QStringList lines;
    for (const std::string& line : lines_of(out)) {
        const QString text = QString::fromStdString(line);
        if (text.startsWith("Assistant read: ") || text.startsWith("Model read: ") ||
            text.startsWith("Getting ready failed"))
            lines << text;
    }
    return lines;
}

// Types `text` into the field as the user would, then waits until `reads` trace lines of reads
// have been written in all.
bool type_and_wait(ExchangeFixture& f, const QString& text, int reads)
{
    QTest::keyClicks(parts(*f.window).input_field, text);
    return QTest::qWaitFor([&f, reads] { return reading_lines(f.capture->out_so_far()).size() >= reads; }, 10000);
}

void use_todays_conversation(ExchangeFixture& f, const ServiceClient& client, const QString& model)
{
    Settings settings;
    settings.model = model.toStdString();
    f.use_conversation(make_conversation(settings, client));
}

// The connections the client opened, as the server it speaks to saw them.
int connections_seen(const ExchangeFixture& f)
{
    if (!f.front)
        return f.service.connections();
    std::set<int> seen;
    for (const Http2Server::Request& request : f.front->requests())
        seen.insert(request.connection);
    return static_cast<int>(seen.size());
}

bool libcurl_is_loaded()
{
    QFile maps("/proc/self/maps");
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libcurl");
}

// Only the main window is shown: a failure or a notice never opens a dialog.
void check_no_dialog(const ChatWindow& window)
{
    for (const QWidget* shown : QApplication::topLevelWidgets())
        QVERIFY2(!shown->isVisible() || shown == &window, qPrintable(shown->metaObject()->className()));
}

}  // namespace

void TestGettingReady::initTestCase_data()
{
    QTest::addColumn<Wire>("wire");
    QTest::newRow("HTTP/1.1") << Wire::http1;
    QTest::newRow("HTTP/2 over TLS") << Wire::http2;
}

void TestGettingReady::init()
{
    QFETCH_GLOBAL(Wire, wire);
    if (wire == Wire::http2 && tls_servers_missing())
        QSKIP(tls_servers_missing());
}

// The window shown and text set in the field by the program itself: no request, and libcurl not
// even opened when nothing had opened it before.
void TestGettingReady::nothing_goes_before_the_user_types()
{
    QFETCH_GLOBAL(Wire, wire);
    const bool libcurl_before = libcurl_is_loaded();
    ExchangeFixture f({}, {}, wire);
    f.service.play_todays_service();
    use_todays_conversation(f, f.client, {});
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    parts(*f.window).input_field->setPlainText("Bonjour");
    QTest::qWait(100);
    f.window.reset();  // waits for any worker

    QCOMPARE(request_lines(f.service.requests()), QStringList());
    if (!libcurl_before)
        QVERIFY(!libcurl_is_loaded());
    check_report(f.output().err, {});
}

void TestGettingReady::typing_gets_the_first_message_ready_data()
{
    QTest::addColumn<bool>("today");               // today's service, or one that still has Assistants
    QTest::addColumn<bool>("key");                 // OPENAI_API_KEY set
    QTest::addColumn<QString>("model");            // OPENAI_MODEL
    QTest::addColumn<int>("failure_status");       // the status of a failure of the first read
    QTest::addColumn<QString>("failure");          // its body, or empty for no failure
    QTest::addColumn<QStringList>("first_reads");  // the trace lines of reads while the first message is written
    QTest::addColumn<QStringList>("requests");     // every request: first message, sent, then more typing
    QTest::addColumn<QStringList>("later_reads");  // the read lines after the next typing, if any
    QTest::addColumn<QString>("report");           // part of the one line on standard error, or empty

    const QString nginx = "<html><head><title>404 Not Found</title></head><body>nginx</body></html>";
    const QString gone_read = "Assistant read: retrieve assistant failed: HTTP 404: Invalid URL (GET /v1/assistants/";

    QTest::newRow("today's service: one read of each, then straight to Responses")
        << true << true << "" << 0 << "" << QStringList{gone_read, "Model read: {\"created\""}
        << QStringList{zelmo_assistant, "GET /v1/models/gpt-6.1-terra", "POST /v1/responses"} << QStringList()
        << switched;
    QTest::newRow("a service that still has Assistants: the assistant read, then the Assistants road")
        << false << true << "" << 0 << "" << QStringList{"Assistant read: {\"created_at\""}
        << QStringList{zelmo_assistant, "POST /v1/threads", "POST /v1/threads/thread_1/messages",
                       "POST /v1/threads/thread_1/runs", "GET /v1/threads/thread_1/runs/run_2",
                       "GET /v1/threads/thread_1/messages"}
        << QStringList() << "";
    QTest::newRow("a model set: its read alone") << true << true << "gpt-6.1-sol" << 0 << "" << QStringList{"Model read: {"}
                                                 << QStringList{"GET /v1/models/gpt-6.1-sol", "POST /v1/responses"}
                                                 << QStringList() << "";
    QTest::newRow("no key: no read, the first message as it always went")
        << true << false << "" << 0 << "" << QStringList() << QStringList{"POST /v1/threads", "POST /v1/responses"}
        << QStringList() << switched;
    QTest::newRow("a failed read: the first message as without it, and the next typing reads again")
        << true << true << "" << 404 << nginx
        << QStringList{"Assistant read: retrieve assistant failed: HTTP 404",
                       "Getting ready failed, the first message goes as usual: retrieve assistant failed: HTTP 404"}
        << QStringList{zelmo_assistant, "POST /v1/threads", "POST /v1/responses", "GET /v1/models/gpt-6.1-terra"}
        << QStringList{"Model read: {"} << switched;
    const QString refused = "retrieve assistant failed: HTTP 401: Incorrect API key provided: ***";
    QTest::newRow("a key refused, which the service repeats: masked in the read's lines")
        << true << true << "" << 401 << QString::fromStdString(incorrect_key_error(ExchangeFixture::fake_key))
        << QStringList{"Assistant read: " + refused, "Getting ready failed, the first message goes as usual: " + refused}
        << QStringList{zelmo_assistant, "POST /v1/threads", "POST /v1/responses", "GET /v1/models/gpt-6.1-terra"}
        << QStringList{"Model read: {"} << switched;
}

// The user types a first message, waits, and sends it; then types the next one. The reads go at
// the first key of the session, once (again only after a failure), and the first message goes
// the road they learned.
void TestGettingReady::typing_gets_the_first_message_ready()
{
    QFETCH(bool, today);
    QFETCH(bool, key);
    QFETCH(QString, model);
    QFETCH(int, failure_status);
    QFETCH(QString, failure);
    QFETCH(QStringList, first_reads);
    QFETCH(QStringList, requests);
    QFETCH(QStringList, later_reads);
    QFETCH(QString, report);
    QFETCH_GLOBAL(Wire, wire);
    ExchangeFixture f({}, {}, wire);
    if (today)
        f.service.play_todays_service();
    if (!failure.isEmpty())
        f.service.set_answer(Operation::retrieve_assistant, {failure_status, failure.toStdString(), {}, 1});
    const ServiceClient keyless("", f.client.base_url(), wire == Wire::http2 ? ca_file_from_ssl_cert_file() : "");
    use_todays_conversation(f, key ? f.client : keyless, model);
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));

    QVERIFY(type_and_wait(f, "Bonjour", first_reads.size()));
    QTest::keyClicks(parts(*f.window).input_field, ", Zelmo");  // more keys, no more reads
    QTest::mouseClick(parts(*f.window).send_button, Qt::LeftButton);
    QVERIFY(f.settle());
    QCOMPARE(bubble_texts(parts(*f.window).chat_layout).last(), QString("assistant: Réponse à : Bonjour, Zelmo"));
    QVERIFY(type_and_wait(f, "Merci", first_reads.size() + later_reads.size()));
    f.window.reset();  // waits for any worker

    QCOMPARE(request_lines(f.service.requests()), requests);
    for (const RecordedRequest& request : f.service.requests()) {
        if (request.method == "GET")
            QCOMPARE(QString::fromStdString(request.header("Authorization")).isEmpty(), !key);
    }
    const auto output = f.output();
    const QStringList reads = reading_lines(output.out);
    QCOMPARE(reads.size(), first_reads.size() + later_reads.size());
    for (int i = 0; i < reads.size(); ++i) {
        const QString expected = i < first_reads.size() ? first_reads[i] : later_reads[i - first_reads.size()];
        QVERIFY2(reads[i].startsWith(expected), qPrintable(reads[i]));
    }
    // The first message found the connection that the reads opened.
    QCOMPARE(connections_seen(f), 1);
    QVERIFY(QString::fromStdString(output.out).contains("Assistant response: Réponse à : Bonjour, Zelmo"));
    check_report(output.err, report);
}

// A read the service keeps waiting: the first message goes as it went before, and closing the
// window ends the read at once, with nothing to report.
void TestGettingReady::a_slow_read_changes_nothing()
{
    QFETCH_GLOBAL(Wire, wire);
    ExchangeFixture f({}, {}, wire);
    f.service.play_todays_service();
    f.service.set_delay(Operation::retrieve_assistant, std::chrono::minutes(10));
    use_todays_conversation(f, f.client, {});
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));

    QTest::keyClicks(parts(*f.window).input_field, "Bonjour");
    QTRY_COMPARE(f.service.count(Operation::retrieve_assistant), 1);
    QTest::mouseClick(parts(*f.window).send_button, Qt::LeftButton);
    QVERIFY(f.settle());
    QCOMPARE(bubble_texts(parts(*f.window).chat_layout).last(), QString("assistant: Réponse à : Bonjour"));
    f.window.reset();

    QCOMPARE(request_lines(f.service.requests()), (QStringList{zelmo_assistant, "POST /v1/threads", "POST /v1/responses"}));
    const auto output = f.output();
    QCOMPARE(reading_lines(output.out), QStringList());
    check_report(output.err, switched);
}

// A proxy that refuses the user's password: the reads at the first edit meet the refusal once,
// and the next message's first edit sends the password no more; the messages the user sends
// still go, each once.
void TestGettingReady::a_refused_proxy_sign_in_goes_once()
{
    QFETCH_GLOBAL(Wire, wire);
    if (const char* missing = real_proxy_missing())
        QSKIP(missing);
    const TinyProxy proxy(TinyProxy::SignIn{"zelmo", "Proxy-Pass-4a7e91c2"});
    ExchangeFixture f({}, {}, wire);
    f.service.play_todays_service();
    use_todays_conversation(f, f.client, {});
    const QByteArray variable = wire == Wire::http2 ? "https_proxy" : "http_proxy";
    qputenv(variable.constData(), "http://zelmo:Wrong-Pass-0b3d@127.0.0.1:" + QByteArray::number(proxy.port()));
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    // The requests that reached the proxy, each refused.
    const auto asked_of_proxy = [&proxy] {
        const std::string log = proxy.log();
        int requests = 0;
        for (size_t at = log.find("Request (file descriptor"); at != std::string::npos;
             at = log.find("Request (file descriptor", at + 1))
            ++requests;
        return requests;
    };

    QVERIFY(type_and_wait(f, "Bonjour", 1));
    const int by_the_reads = asked_of_proxy();
    QTest::mouseClick(parts(*f.window).send_button, Qt::LeftButton);
    QVERIFY(f.settle());
    const int by_the_message = asked_of_proxy() - by_the_reads;
    QTest::keyClicks(parts(*f.window).input_field, "Merci");
    QTest::qWait(300);  // time for reads that would go
    QCOMPARE(asked_of_proxy(), by_the_reads + by_the_message);
    QTest::mouseClick(parts(*f.window).send_button, Qt::LeftButton);
    QVERIFY(f.settle());
    f.window.reset();  // waits for any worker
    qunsetenv(variable.constData());

    QVERIFY(by_the_reads > 0);
    QCOMPARE(asked_of_proxy(), by_the_reads + 2 * by_the_message);
    const auto output = f.output();
    QCOMPARE(reading_lines(output.out).size(), 1);
    QVERIFY2(reading_lines(output.out).front().startsWith("Getting ready failed"),
             qPrintable(reading_lines(output.out).front()));
    QVERIFY(QString::fromStdString(output.err).count("Assistant exchange failed: ") == 2);
    QVERIFY(!QString::fromStdString(output.out + output.err).contains("Wrong-Pass"));
    QCOMPARE(request_lines(f.service.requests()), QStringList());
}

void TestGettingReady::the_model_is_named_before_it_is_needed_data()
{
    QTest::addColumn<QString>("model");   // OPENAI_MODEL, empty for Zelmo's own
    QTest::addColumn<int>("status");      // a scripted answer to the model's read, 0 for today's own
    QTest::addColumn<QString>("answer");  // its body
    QTest::addColumn<QString>("report");  // part of the one line on standard error, or empty

    const QString gone_json = R"({"error":{"message":"The model `gpt-6.1-terra` does not exist or you do not )"
                              R"(have access to it.","type":"invalid_request_error","param":"model",)"
                              R"("code":"model_not_found"}})";
    const QString going_json = R"({"id":"gpt-6.1-terra","object":"model","created":1790640000,)"
                               R"("owned_by":"system","shutdown_date":"2027-06-30"})";

    QTest::newRow("Zelmo's model, current: nothing to say") << "" << 0 << "" << "";
    QTest::newRow("Zelmo's model gone")
        << "" << 404 << gone_json
        << R"(The service no longer serves Zelmo's model "gpt-6.1-terra": every message will fail until the maker )"
           R"(changes "model" in src/service/zelmo.json)";
    QTest::newRow("Zelmo's model going, its date as a text")
        << "" << 200 << going_json << R"(The service will shut down Zelmo's model "gpt-6.1-terra" on 2027-06-30)";
    QTest::newRow("the user's model gone")
        << "gpt-5" << 0 << ""
        << R"(The service no longer serves the model "gpt-5" that OPENAI_MODEL sets: every message will fail until )"
           R"(OPENAI_MODEL names a current model)";
    QTest::newRow("the user's model going, its date in seconds")
        << "gpt-4o" << 0 << "" << R"(The service will shut down the model "gpt-4o" that OPENAI_MODEL sets on 2027-01-14)";
}

// Before any message: one line on standard error, never a dialog.
void TestGettingReady::the_model_is_named_before_it_is_needed()
{
    QFETCH(QString, model);
    QFETCH(int, status);
    QFETCH(QString, answer);
    QFETCH(QString, report);
    QFETCH_GLOBAL(Wire, wire);
    ExchangeFixture f({}, {}, wire);
    f.service.play_todays_service();
    if (status != 0)
        f.service.set_answer(Operation::retrieve_model, {status, answer.toStdString()});
    use_todays_conversation(f, f.client, model);
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));

    QVERIFY(type_and_wait(f, "Bonjour", model.isEmpty() ? 2 : 1));
    check_no_dialog(*f.window);
    f.window.reset();

    QCOMPARE(f.service.count(Operation::retrieve_model), 1);
    QCOMPARE(f.service.count(Operation::create_response), 0);
    const auto output = f.output();
    const QString err = QString::fromStdString(output.err);
    // Zelmo's road was learned on the way, with its own notice.
    const QString errors = model.isEmpty() ? err.section('\n', 1) : err;
    if (model.isEmpty())
        QVERIFY2(err.startsWith(switched), qPrintable(err));
    check_report(errors.toStdString(), report);
}

QTEST_MAIN(TestGettingReady)
#include "test_getting_ready.moc"
