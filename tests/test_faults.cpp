#include "exchange_fixture.h"
#include "qtest_printers.h"
#include "widget_probe.h"

#include <QProgressBar>
#include <QtTest>

using Json = nlohmann::json;
using Answer = FakeAssistantService::Answer;
using Operation = FakeAssistantService::Operation;

namespace {

const Operation operations[] = {Operation::create_thread, Operation::create_message, Operation::create_run,
                                Operation::retrieve_run, Operation::list_messages};

bool is_read(Operation operation)
{
    return operation == Operation::retrieve_run || operation == Operation::list_messages;
}

// How the program names the operation in its reports.
QString reported_name(Operation operation)
{
    switch (operation) {
    case Operation::create_thread: return "create thread";
    case Operation::create_message: return "create message";
    case Operation::create_run: return "create run";
    case Operation::retrieve_run: return "retrieve run";
    case Operation::list_messages: return "list messages";
    case Operation::create_response: return "create response";
    }
    return QString();
}

// An answer of the right form for the operation but without what the exchange needs from it.
std::string wrong_shape_for(Operation operation)
{
    if (operation == Operation::create_thread)
        return R"({"object":"thread"})";
    if (operation == Operation::create_message)
        return R"({"object":"thread.message"})";  // nothing of it is used: the exchange goes on
    if (operation == Operation::create_run || operation == Operation::retrieve_run)
        return R"({"id":"run_x","object":"thread.run"})";
    return R"({"object":"list","data":{"0":"not a list"}})";
}

}  // namespace

class TestFaults : public QObject {
    Q_OBJECT
private slots:
    void each_operation_under_each_fault_data();
    void each_operation_under_each_fault();
    void server_asked_wait_is_honoured();
    void fifty_messages_in_one_burst();
};

void TestFaults::each_operation_under_each_fault_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("calls");           // calls of the operation, retries included
    QTest::addColumn<bool>("reply_expected");  // a retry or a harmless answer saves the exchange

    for (const Operation op : operations) {
        const bool read = is_read(op);
        const auto row = [&](const char* fault) {
            return &QTest::newRow(qPrintable(reported_name(op) + " / " + fault));
        };
        *row("401") << op << "401" << 1 << false;
        *row("404") << op << "404" << 1 << false;
        *row("429 with Retry-After") << op << "429" << 3 << false;
        *row("500") << op << "500" << (read ? 3 : 1) << false;
        if (read)
            *row("503 twice then success") << op << "503 twice" << 3 << true;
        *row("not JSON") << op << "not json" << 1 << false;
        *row("wrong shape") << op << "wrong shape" << 1 << (op == Operation::create_message);
        if (op == Operation::list_messages) {
            *row("first part is an image") << op << "image part" << 1 << false;
            *row("empty content list") << op << "empty content" << 1 << false;
        }
        *row("connection closed mid-body") << op << "cut" << (read ? 3 : 1) << false;
        *row("no answer at all") << op << "silent" << (read ? 3 : 1) << false;
    }
}

void TestFaults::each_operation_under_each_fault()
{
    QFETCH(Operation, operation);
    QFETCH(QString, fault);
    QFETCH(int, calls);
    QFETCH(bool, reply_expected);

    ExchangeFixture f;
    const Operation op = operation;
    const std::string refused = std::string(R"({"error":{"message":"Incorrect API key provided: )") +
                                ExchangeFixture::fake_key + R"(","type":"invalid_request_error"}})";
    if (fault == "401")
        f.service.set_answer(op, {401, refused});
    else if (fault == "404")
        f.service.set_answer(op, {404, R"({"error":{"message":"No such object."}})"});
    else if (fault == "429")
        f.service.set_answer(op, {429, R"({"error":{"message":"Rate limit reached."}})", {{"Retry-After", "0.05"}}});
    else if (fault == "500")
        f.service.set_answer(op, {500, R"({"error":{"message":"The server had an error."}})"});
    else if (fault == "503 twice")
        f.service.set_answer(op, {503, "Service Unavailable", {}, 2});
    else if (fault == "not json")
        f.service.set_answer(op, {200, "<html>maintenance</html>"});
    else if (fault == "wrong shape")
        f.service.set_answer(op, {200, wrong_shape_for(operation)});
    else if (fault == "image part")
        f.service.set_listing_data(Json::array({{{"role", "assistant"},
                                                 {"content", {{{"type", "image_file"}, {"image_file", {{"file_id", "f"}}}}}}}}));
    else if (fault == "empty content")
        f.service.set_listing_data(Json::array({{{"role", "assistant"}, {"content", Json::array()}}}));
    else if (fault == "cut")
        f.service.set_answer(op, {200, R"({"id":"thread_1","object":"thread","status":"completed","data":[]})", {}, -1, true});
    else if (fault == "silent")
        f.service.set_delay(op, std::chrono::seconds(30));

    f.send("question");
    QVERIFY(f.settle());
    QCOMPARE(f.service.count(op), calls);

    const QStringList bubbles = bubble_texts(f.window->chat_layout);
    const auto output = f.output();
    const std::string spaced = reported_name(operation).toStdString();
    if (reply_expected) {
        QCOMPARE(bubbles.size(), 2);
        QVERIFY(bubbles[1].startsWith("assistant: Réponse à : "));
        QCOMPARE(output.err, std::string());
        QVERIFY(f.window->progress_bar->isHidden());
    } else {
        QCOMPARE(bubbles, QStringList{"user: question"});
        QCOMPARE(lines_of(output.err).size(), size_t(1));
        QVERIFY2(output.err.find(spaced) != std::string::npos, output.err.c_str());
        // Shown once the run exists, and left shown by a failure after that.
        const bool run_existed = is_read(operation) || fault == "image part" || fault == "empty content" ||
                                 (operation == Operation::create_run && fault == "wrong shape");
        QCOMPARE(f.window->progress_bar->isVisible(), run_existed);
    }

    // The window and later exchanges are unaffected.
    f.service.clear_answer(op);
    f.service.set_delay(op, std::chrono::milliseconds(0));
    f.service.clear_listing_data();
    f.capture = std::make_unique<OutputCapture>();
    f.send("encore");
    QVERIFY(f.settle());
    QCOMPARE(bubble_texts(f.window->chat_layout).last(), QString("assistant: Réponse à : encore"));
    QVERIFY(f.window->progress_bar->isHidden());
    QCOMPARE(f.output().err, std::string());
}

void TestFaults::server_asked_wait_is_honoured()
{
    FakeAssistantService service;
    service.set_answer(Operation::retrieve_run, {429, "{}", {{"retry-after-ms", "300"}}, 1});
    ServiceClient client("k", service.base_url());
    client.set_retry_policy({2, std::chrono::milliseconds(1), std::chrono::milliseconds(1), std::chrono::seconds(60)});
    const Json thread = client.create_thread();
    const Json run = client.create_run(thread["id"], "asst");

    QElapsedTimer waited;
    waited.start();
    QCOMPARE(client.retrieve_run(thread["id"], run["id"])["status"], Json("completed"));
    QVERIFY(waited.elapsed() >= 300);  // the server's 300 ms, not the policy's 1 ms
    QCOMPARE(service.count(Operation::retrieve_run), 2);
}

void TestFaults::fifty_messages_in_one_burst()
{
    ExchangeFixture f;
    f.service.set_run_statuses({"queued", "in_progress", "completed"});
    for (int i = 0; i < 50; ++i)
        f.send(QString("message %1").arg(i));
    QVERIFY(f.settle());
    QCOMPARE(f.service.distinct_threads(), 50);
    QCOMPARE(f.service.count(Operation::create_run), 50);
    const QStringList bubbles = bubble_texts(f.window->chat_layout);
    QCOMPARE(bubbles.filter("assistant: Réponse à : message ").size(), 50);
    QCOMPARE(f.window->running_exchanges(), 0);
    QVERIFY(f.window->progress_bar->isHidden());
    QCOMPARE(f.output().err, std::string());
}

QTEST_MAIN(TestFaults)
#include "test_faults.moc"
