/*
 * Drives the service client against local fake servers and checks both ends: what the caller gets
 * back and what arrived on the wire. A test sets up a fake, with scripted answers where it needs a
 * failure, makes its calls, then compares the requests the fake recorded. Failures are caught as
 * ServiceError and judged by their text, which must name the operation and not show the key. The
 * HTTP/2 cases put a second server in front of the fake, and the count is then taken there,
 * nearest the client. The last test goes beneath the client and calls the transport directly,
 * since it concerns state left on a connection handle.
 */
#include "fake_assistant_service.h"
#include "http2_server.h"
#include "http_transport.h"
#include "output_capture.h"
#include "service_client.h"
#include "settings.h"
#include "test_certificates.h"

#include "qtest_printers.h"

#include <QOperatingSystemVersion>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <optional>

using Json = nlohmann::json;
using Operation = FakeAssistantService::Operation;
using Handling = Http2Server::Handling;

namespace {

// Serves both as the key sent and as the text searched for in error reports, so it must be a
// string that no report would hold by chance.
const std::string fake_key = "sk-test-FAKE0123456789abcdefKEY";

// Returns false and leaves `text` as it was when the call succeeds. Only ServiceError is caught:
// another exception passes through to the test, so a failure of the wrong type cannot count as the
// expected one.
bool throws_service_error(const std::function<void()>& call, std::string& text)
{
    try {
        call();
    } catch (const ServiceError& error) {
        text = error.what();
        return true;
    }
    return false;
}

}  // namespace

// Holds no fields: servers and clients are built inside each test, so request counts and ids such
// as "thread_1" start afresh. Qt Test runs the private slots as tests, and a slot ending in _data
// fills the table for the one of the same name, which then runs once per row.
class TestServiceClient : public QObject {
    Q_OBJECT
private slots:
    void operations_on_the_wire();
    void no_key_sends_no_authorization();
    void ids_stay_one_path_segment();
    void failures_name_the_operation_and_hide_the_key_data();
    void failures_name_the_operation_and_hide_the_key();
    void unreachable_service_is_a_service_error();
    void https_peer_is_verified_against_ssl_cert_file();
    void certificate_the_peer_cannot_prove_fails_the_exchange_data();
    void certificate_the_peer_cannot_prove_fails_the_exchange();
    void one_client_serves_many_threads_at_once();
    void retried_creation_keeps_its_idempotency_key();
    void sendings_are_bounded_across_layers_data();
    void sendings_are_bounded_across_layers();
    void a_read_sent_again_by_libcurl_marks_no_later_request();
    void key_with_a_control_character_is_refused();
};

// Plays one whole conversation, then compares the five recorded requests by position with the
// expected ones.
void TestServiceClient::operations_on_the_wire()
{
    FakeAssistantService service;
    // The base URL gets an extra slash on purpose: the paths expected below have a single one
    // before "threads", so the client has to absorb it.
    const ServiceClient client(fake_key, service.base_url() + "/");

    const Json thread = client.create_thread();
    const std::string thread_id = thread["id"];
    client.create_message(thread_id, "Bonjour, « Zelmo » 👋\n\"ok\"");
    const Json run = client.create_run(thread_id, "asst_abc");
    client.retrieve_run(thread_id, run["id"]);
    const Json listing = client.list_messages(thread_id);
    // One message was created but two are listed: the other is the reply that the run produced.
    QCOMPARE(listing["data"].size(), size_t(2));

    const auto requests = service.requests();
    // The size is settled first, since a failed QCOMPARE leaves the test: the loop below indexes
    // `expected` by the position in `requests` and would run past its end on a sixth request.
    QCOMPARE(requests.size(), size_t(5));
    // The ids come from the answers, so the paths also show that the client hands them on
    // unchanged.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"POST", "/v1/threads"},
        {"POST", "/v1/threads/" + thread_id + "/messages"},
        {"POST", "/v1/threads/" + thread_id + "/runs"},
        {"GET", "/v1/threads/" + thread_id + "/runs/" + run["id"].get<std::string>()},
        {"GET", "/v1/threads/" + thread_id + "/messages"},
    };
    for (size_t i = 0; i < requests.size(); ++i) {
        QCOMPARE(requests[i].method, expected[i].first);
        QCOMPARE(requests[i].path, expected[i].second);
        QCOMPARE(requests[i].header("Authorization"), "Bearer " + fake_key);
        QCOMPARE(requests[i].header("OpenAI-Beta"), std::string("assistants=v2"));
        // Among these five calls the POSTs are exactly the creations, so this one flag decides the
        // body, its type and the idempotency key.
        const bool has_body = requests[i].method == "POST";
        // Compares only the start of the value, so a parameter after the type, such as a charset,
        // is accepted. For the GETs the comparison must come out false.
        QCOMPARE(requests[i].header("Content-Type").rfind("application/json", 0) == 0, has_body);
        QCOMPARE(requests[i].body.empty(), !has_body);
        // Creations carry a key of their own, so that the service can tell a retry from a new one.
        QCOMPARE(requests[i].has_header("Idempotency-Key"), has_body);
    }
    // Two creations under one key would look like a single one sent twice.
    QVERIFY(requests[0].header("Idempotency-Key") != requests[1].header("Idempotency-Key"));
    QCOMPARE(service.connections(), 1);  // one kept-alive connection for the whole exchange
    // A creation without parameters still sends a JSON object, {}, and not an empty body.
    QCOMPARE(Json::parse(requests[0].body), Json::object());
    // Compared after parsing, so it does not matter whether the client escapes the accents, the
    // emoji and the newline or sends them as UTF-8.
    QCOMPARE(Json::parse(requests[1].body), (Json{{"role", "user"}, {"content", "Bonjour, « Zelmo » 👋\n\"ok\""}}));
    QCOMPARE(Json::parse(requests[2].body), (Json{{"assistant_id", "asst_abc"}}));
}

void TestServiceClient::no_key_sends_no_authorization()
{
    FakeAssistantService service;
    // Without a key the header must be absent altogether, not sent with "Bearer " and nothing
    // after it.
    ServiceClient(std::string(), service.base_url()).create_thread();
    QVERIFY(!service.requests().at(0).has_header("Authorization"));
}

void TestServiceClient::ids_stay_one_path_segment()
{
    FakeAssistantService service;
    const ServiceClient client(fake_key, service.base_url());
    std::string text;
    // The ids hold the characters that would end a path segment or the path itself: "/" must
    // become %2F, "?" %3F and "#" %23, while the dots may stay. The call has to fail, but its
    // request is recorded all the same and can be examined.
    QVERIFY(throws_service_error([&] { client.retrieve_run("../../x?y#z", "r/1"); }, text));
    QCOMPARE(service.requests().at(0).target, std::string("/v1/threads/..%2F..%2Fx%3Fy%23z/runs/r%2F1"));
}

void TestServiceClient::failures_name_the_operation_and_hide_the_key_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("expected_parts");

    // An error body that repeats the key, as a service may do when it refuses one. The client must
    // put *** in its place and keep the rest of the sentence, down to the full stop.
    const QByteArray refused = QByteArray::fromStdString(
        Json{{"error", {{"message", "Incorrect API key provided: " + fake_key + "."}, {"type", "invalid_request_error"},
                        {"param", nullptr}, {"code", "invalid_api_key"}}}}
            .dump());
    QTest::newRow("401 echoing the key") << Operation::create_thread << 401 << refused
                                         << QStringList{"create thread failed", "HTTP 401", "Incorrect API key provided: ***."};
    QTest::newRow("404 without a body") << Operation::create_message << 404 << QByteArray()
                                        << QStringList{"create message failed", "HTTP 404"};
    QTest::newRow("500 with html") << Operation::create_run << 500 << QByteArray("<html>oops</html>")
                                   << QStringList{"create run failed", "HTTP 500"};
    // A success status over JSON cut off in the middle: the status alone must not make the call
    // succeed.
    QTest::newRow("not json") << Operation::retrieve_run << 200 << QByteArray("{\"id\": ")
                              << QStringList{"retrieve run failed", "not JSON"};
    // This body parses, so it gets past the JSON check and has to be caught by the separate check
    // for an object.
    QTest::newRow("json but not an object") << Operation::list_messages << 200 << QByteArray("[1,2]")
                                            << QStringList{"list messages failed", "not a JSON object"};
}

void TestServiceClient::failures_name_the_operation_and_hide_the_key()
{
    QFETCH(Operation, operation);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, expected_parts);

    FakeAssistantService service;
    // No count is given, so the answer stands for as long as the operation is called. The other
    // operations keep their usual answers.
    service.set_answer(operation, {status, body.toStdString()});
    const ServiceClient client(fake_key, service.base_url());

    std::string text;
    // The calls run in the order of a real conversation, up to the scripted operation. Those
    // before it must succeed, as they provide the ids; if one of them failed, the report would
    // name the wrong operation and the parts checked below would be missing.
    const bool failed = throws_service_error(
        [&] {
            const Json thread = client.create_thread();
            client.create_message(thread["id"], "hello");
            const Json run = client.create_run(thread["id"], "asst_abc");
            client.retrieve_run(thread["id"], run["id"]);
            client.list_messages(thread["id"]);
        },
        text);
    QVERIFY(failed);
    for (const QString& part : expected_parts)
        QVERIFY2(QString::fromStdString(text).contains(part), text.c_str());
    // Checked on every row, not just the one whose body echoes the key.
    QVERIFY(text.find(fake_key) == std::string::npos);
}

void TestServiceClient::unreachable_service_is_a_service_error()
{
    // A port that was just free: nothing listens there.
    int closed_port = 0;
    {
        // The probe lives only in this block: its destruction frees the port before the client
        // tries it.
        FakeAssistantService probe;
        closed_port = probe.port();
    }
    const ServiceClient client(fake_key, "http://127.0.0.1:" + std::to_string(closed_port) + "/v1");
    std::string text;
    QVERIFY(throws_service_error([&] { client.create_thread(); }, text));
    // The operation must open the report, so that a reader sees what failed before why.
    QVERIFY2(text.rfind("create thread failed: ", 0) == 0, text.c_str());
    QVERIFY(text.find(fake_key) == std::string::npos);
}

void TestServiceClient::https_peer_is_verified_against_ssl_cert_file()
{
    if (tls_servers_missing())
        QSKIP(tls_servers_missing());
    // A self-signed certificate for 127.0.0.1, made for this test only.
    QTemporaryDir dir;
    const QString cert = dir.filePath("cert.pem");
    const QString key = dir.filePath("key.pem");
    const int made = QProcess::execute(
        "openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-addext",
                    "basicConstraints=critical,CA:TRUE", "-keyout", key, "-out", cert});
    // QProcess::execute gives a negative number when openssl cannot start or crashes, so this
    // catches that as well as an error exit.
    QCOMPARE(made, 0);
    const FakeHttpServer::Tls tls{cert.toStdString(), key.toStdString()};
    FakeAssistantService service(0, &tls);
    const ServiceClient client(fake_key, service.base_url());
    // Makes sure that TLS is really on: over plain HTTP the checks below would say nothing about
    // certificates.
    QVERIFY(service.base_url().rfind("https://", 0) == 0);

    std::string text;
    QVERIFY(throws_service_error([&] { client.create_thread(); }, text));
    QVERIFY2(text.find("certificate") != std::string::npos, text.c_str());
    // The refusal must come during the handshake, before any request goes out.
    QCOMPARE(service.count(Operation::create_thread), 0);

    // The bundle named by SSL_CERT_FILE, as the program reads its settings at start.
    qputenv("SSL_CERT_FILE", cert.toLocal8Bit());
    Settings settings = Settings::from_environment();
    // Cleared as soon as it has been read, so that later clients in this process do not pick up
    // this bundle.
    qunsetenv("SSL_CERT_FILE");
    // Replaces whatever key and address the environment of the test run may hold.
    settings.api_key = fake_key;
    settings.base_url = service.base_url();
    const Json thread = ServiceClient(settings).create_thread();
    // The number also shows that the refused attempt created nothing: this is the first thread the
    // service made.
    QCOMPARE(thread["id"], Json("thread_1"));

    // The path is taken byte for byte, as the system names files: here under a directory named
    // in Latin-1, which is no UTF-8.
    const std::string latin1_dir = dir.path().toStdString() + "/certificats-\xe9t\xe9";
    // Made with std::filesystem, which on POSIX systems passes the bytes on as they are. A QString
    // path could not be relied on to keep the Latin-1 \xe9 bytes.
    std::filesystem::create_directory(latin1_dir);
    std::filesystem::copy_file(cert.toStdString(), latin1_dir + "/cert.pem");
    qputenv("SSL_CERT_FILE", QByteArray::fromStdString(latin1_dir + "/cert.pem"));
    // Only the bundle's path is taken from this second reading; the key and the address set above
    // stay.
    settings.ca_file = Settings::from_environment().ca_file;
    qunsetenv("SSL_CERT_FILE");
    QCOMPARE(ServiceClient(settings).create_thread()["id"], Json("thread_2"));
}

void TestServiceClient::certificate_the_peer_cannot_prove_fails_the_exchange_data()
{
    QTest::addColumn<QString>("name");  // the certificate's, self-signed
    QTest::addColumn<bool>("trusted");  // the client is given the certificate as its CA bundle
    // Each row breaks one condition only: here the name matches but the issuer is unknown, in the
    // next the issuer is known but the name differs.
    QTest::newRow("self-signed, for 127.0.0.1, trusted by nobody") << "127.0.0.1" << false;
    QTest::newRow("trusted, but for another name") << "evil.example" << true;
}

// A server whose certificate is not trusted, or names another host, gets no request: the
// exchange fails with a report about its certificate.
void TestServiceClient::certificate_the_peer_cannot_prove_fails_the_exchange()
{
    if (QOperatingSystemVersion::currentType() == QOperatingSystemVersion::Windows)
        QSKIP("Windows build under Wine: Wine's Schannel verifies no certificate (it took a self-signed one "
              "for another name, with no CA installed anywhere), so a refusal cannot be shown there");
    if (tls_servers_missing())
        QSKIP(tls_servers_missing());
    QFETCH(QString, name);
    QFETCH(bool, trusted);
    QTemporaryDir dir;
    const QString cert = dir.filePath("cert.pem");
    const QString key = dir.filePath("key.pem");
    const QString alt_name = (name.front().isDigit() ? "subjectAltName=IP:" : "subjectAltName=DNS:") + name;
    const int made = QProcess::execute(
        "openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
                    "-subj", "/CN=" + name, "-addext", alt_name, "-addext", "basicConstraints=critical,CA:TRUE",
                    "-keyout", key, "-out", cert});
    QCOMPARE(made, 0);
    const FakeHttpServer::Tls tls{cert.toStdString(), key.toStdString()};
    FakeAssistantService service(0, &tls);
    const ServiceClient client(fake_key, service.base_url(), trusted ? cert.toStdString() : std::string());

    std::string text;
    QVERIFY(throws_service_error([&] { client.create_thread(); }, text));
    QVERIFY2(text.find("certificate") != std::string::npos, text.c_str());
    QCOMPARE(service.count(Operation::create_thread), 0);
}

void TestServiceClient::one_client_serves_many_threads_at_once()
{
    FakeAssistantService service;
    // Two 503 answers in all, then the usual ones. At worst one thread meets both, and its third
    // sending succeeds.
    service.set_answer(Operation::retrieve_run, {503, "busy", {}, 2});  // some threads meet a retry
    ServiceClient client(fake_key, service.base_url());
    // A read is sent three times at most, so two busy answers in all: however the threads
    // interleave, none can meet more of them than it may retry.
    client.set_retry_policy({8, std::chrono::milliseconds(5), std::chrono::milliseconds(20), std::chrono::seconds(1)});

    constexpr int thread_count = 16;
    // Raised from several threads at once, hence atomic.
    std::atomic<int> replies{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < thread_count; ++i) {
        // `i` is copied because the loop changes it while the threads run. The client and the
        // counter are taken by reference, which holds because both outlive the joins below.
        threads.emplace_back([&client, &replies, i] {
            // An exception that left the thread function would end the whole program. Here it is
            // printed, and the missing reply makes the count fall short.
            try {
                const Json thread = client.create_thread();
                client.create_message(thread["id"], "message " + std::to_string(i));
                const Json run = client.create_run(thread["id"], "asst_abc");
                client.retrieve_run(thread["id"], run["id"]);
                const Json listing = client.list_messages(thread["id"]);
                // The newest message comes first. The reply repeats the text this thread sent, so
                // an answer delivered to the wrong thread would not match.
                if (listing["data"][0]["content"][0]["text"]["value"] == "Réponse à : message " + std::to_string(i))
                    ++replies;
            } catch (const std::exception& error) {
                qWarning("%s", error.what());
            }
        });
    }
    // All threads must have ended before the counter is read and before the client they use is
    // destroyed.
    for (auto& thread : threads)
        thread.join();
    QCOMPARE(replies.load(), thread_count);
    QCOMPARE(service.distinct_threads(), thread_count);
}

void TestServiceClient::retried_creation_keeps_its_idempotency_key()
{
    FakeAssistantService service;
    // Refuses the first run only, and the zero hint makes the retry immediate instead of waiting
    // for the backoff.
    service.set_answer(Operation::create_run,
                       {429, R"({"error":{"message":"Rate limit reached."}})", {{"Retry-After", "0"}}, 1});
    const ServiceClient client(fake_key, service.base_url());
    const Json thread = client.create_thread();
    client.create_run(thread["id"], "asst_abc");
    const auto requests = service.requests();
    QCOMPARE(requests.size(), size_t(3));  // the thread, the run refused once, the run again
    // Checked first, as two missing keys could otherwise pass for equal ones.
    QVERIFY(!requests[1].header("Idempotency-Key").empty());
    QCOMPARE(requests[2].header("Idempotency-Key"), requests[1].header("Idempotency-Key"));
    QVERIFY(requests[1].header("Idempotency-Key") != requests[0].header("Idempotency-Key"));
}

// A key holding CR/LF would add headers of its own to every request: it is refused at once,
// with one line that does not print it, and requests go without a key.
void TestServiceClient::key_with_a_control_character_is_refused()
{
    FakeAssistantService service;
    // Starts before the client is built, so that a line printed by the constructor is captured
    // too.
    OutputCapture capture;
    const ServiceClient client("sk-secret\r\nX-Injected: 1", service.base_url());
    client.create_thread();
    const auto output = capture.finish();
    QCOMPARE(lines_of(output.err).size(), size_t(1));
    // The line names the setting at fault, so the user knows what to correct without seeing its
    // value.
    QVERIFY(output.err.find("OPENAI_API_KEY") != std::string::npos);
    QVERIFY(output.err.find("sk-secret") == std::string::npos);
    const RecordedRequest request = service.requests().at(0);
    QVERIFY(!request.has_header("Authorization"));
    QVERIFY(!request.has_header("X-Injected"));
}

void TestServiceClient::sendings_are_bounded_across_layers_data()
{
    QTest::addColumn<bool>("http2");  // behind an HTTP/2 server that refuses every stream
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<int>("status");  // of every answer of the HTTP/1.1 fake, 0 for its usual one
    QTest::addColumn<int>("sendings");
    QTest::addColumn<QString>("report");

    const QString refused = "the server did not process the request (HTTP/2 REFUSED_STREAM)";
    // Status 0 leaves the fake behind with its usual answers: the front server refuses the
    // streams, so those answers play no part.
    QTest::newRow("a read, every stream refused")
        << true << Operation::retrieve_run << 0 << 3
        << "retrieve run failed: " + refused + "; sent 3 times, the most for a read: it is not sent again";
    QTest::newRow("a creation, every stream refused")
        << true << Operation::create_thread << 0 << 2
        << "create thread failed: " + refused + "; sent 2 times, the most for a creation: it is not sent again";
    // "Busy." is the message inside the JSON error body, which the report is to quote after the
    // status.
    QTest::newRow("a read, 503 each time")
        << false << Operation::retrieve_run << 503 << 3
        << "retrieve run failed: HTTP 503: Busy.; sent 3 times, the most for a read: it is not sent again";
    QTest::newRow("a creation, 429 each time")
        << false << Operation::create_thread << 429 << 2
        << "create thread failed: HTTP 429: Busy.; sent 2 times, the most for a creation: it is not sent again";
}

// libcurl's own second attempts, the transport's resend of an unprocessed request and the service
// client's retries draw on one count: a read reaches the server at most three times, a creation
// twice, and the report says so.
void TestServiceClient::sendings_are_bounded_across_layers()
{
    QFETCH(bool, http2);
    QFETCH(Operation, operation);
    QFETCH(int, status);
    QFETCH(int, sendings);
    QFETCH(QString, report);
    if (http2 && tls_servers_missing())
        QSKIP(tls_servers_missing());
    FakeAssistantService service;
    if (status != 0)
        service.set_answer(operation, {status, R"({"error":{"message":"Busy."}})", {{"Retry-After", "0"}}});
    // Built only for the HTTP/2 rows. Being declared after the service it forwards to, it is
    // destroyed before it.
    std::optional<Http2Server> front;
    if (http2)
        front.emplace(service.root_url(), [](const Http2Server::Request&) { return Handling::refuse; });
    const ServiceClient client(fake_key, (http2 ? front->root_url() : service.root_url()) + "/v1",
                               http2 ? test_certificates().ca_file : std::string());

    std::string text;
    QVERIFY(throws_service_error(
        [&] {
            // Only these two operations are told apart: a row for any other would need a branch of
            // its own here, or it would create a thread.
            if (operation == Operation::retrieve_run)
                client.retrieve_run("thread_1", "run_1");
            else
                client.create_thread();
        },
        text));
    // Compares the whole text, so the reason, the count and the limit must all be right.
    QCOMPARE(QString::fromStdString(text), report);
    // Counted at the server the client talks to. Refused streams appear in the front server's
    // record, so the count there includes resends made by libcurl and the transport.
    QCOMPARE(int(http2 ? front->requests().size() : service.requests().size()), sendings);
}

// libcurl 7.88 leaves a mark on a handle that sent a read again after its stream was refused on a
// kept-alive connection. Lent to the next request, the handle made a POST whose stream the server
// reset (with NO_ERROR) before it dropped the connection read as refused: it was sent again.
void TestServiceClient::a_read_sent_again_by_libcurl_marks_no_later_request()
{
    if (tls_servers_missing())
        QSKIP(tls_servers_missing());
    FakeAssistantService service;
    auto reads = std::make_shared<std::atomic<int>>(0);
    // fetch_add returns the count before adding: 0 is answered, 1 is refused and 2 is answered. So
    // the first read opens the connection, the second is refused on it, and the resend succeeds.
    const Http2Server reads_front(service.root_url(), [reads](const Http2Server::Request&) {
        return reads->fetch_add(1) == 1 ? Handling::refuse : Handling::answer;
    });
    const Http2Server post_front(service.root_url(), [](const Http2Server::Request&) { return Handling::reset_and_drop; });
    const std::string ca_file = test_certificates().ca_file;

    // Calls the transport directly, so a resend seen here cannot come from the service client's
    // retries.
    for (int read = 0; read < 2; ++read) {
        HttpRequest request;
        request.url = reads_front.root_url() + "/v1/threads/thread_1/messages";
        request.ca_file = ca_file;
        send_http(request);
    }
    QStringList handled;
    for (const Http2Server::Request& request : reads_front.requests())
        handled << handling_name(request.handling);
    // Proves that the situation arose: without the refusal and the resend, the check on the POST
    // would pass without testing anything.
    QCOMPARE(handled.join(", "), QString("answered, refused, answered"));  // libcurl sent it again itself

    // Goes to another server, so it shares no connection with the reads, only what the transport
    // keeps between requests.
    HttpRequest post;
    post.method = "POST";
    post.url = post_front.root_url() + "/trigger/support_quorvel/with/key/k";
    post.body = "{}";
    post.ca_file = ca_file;
    QVERIFY_EXCEPTION_THROWN(send_http(post), TransportError);
    // The failure must reach the caller after a single sending, since the server may have acted on
    // the POST before it dropped the connection.
    QCOMPARE(int(post_front.requests().size()), 1);
}

// Creates no application object, which suits these tests: they make blocking calls and run no
// event loop of their own.
QTEST_APPLESS_MAIN(TestServiceClient)
#include "test_service_client.moc"
