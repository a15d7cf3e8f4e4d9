#include "exchange_fixture.h"
#include "qtest_printers.h"
#include "widget_probe.h"
#include "window_parts.h"

#include <QProgressBar>
#include <QtTest>

using Json = nlohmann::json;
using Answer = FakeAssistantService::Answer;
using Operation = FakeAssistantService::Operation;

namespace {

// An operation of an exchange by the Assistants protocol, and what the fault table needs of it.
struct OperationUnderTest {
    Operation operation;
    const char* reported_name;  // as the program names it in its reports
    // A read is retried after a failed, broken or silent answer; a creation only where the
    // service surely did not act on it.
    bool read;
    // An answer of the right form for the operation but without what the exchange needs from it.
    const char* wrong_shape;
};

const OperationUnderTest operations[] = {
    {Operation::create_thread, "create thread", false, R"({"object":"thread"})"},
    {Operation::create_message, "create message", false, R"({"object":"thread.message"})"},
    {Operation::create_run, "create run", false, R"({"id":"run_x","object":"thread.run"})"},
    {Operation::retrieve_run, "retrieve run", true, R"({"id":"run_x","object":"thread.run"})"},
    {Operation::list_messages, "list messages", true, R"({"object":"list","data":{"0":"not a list"}})"},
};

// What the fake does to the operation under test: answers as scripted, lists messages of its
// own instead of the thread's, or waits this long before it answers.
struct Fault {
    std::optional<Answer> answer;
    Json listing;  // null: the thread's own messages
    std::chrono::milliseconds delay{0};
};

}  // namespace

Q_DECLARE_METATYPE(Fault)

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
    QTest::addColumn<QString>("reported_name");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("calls");                  // calls of the operation, retries included
    QTest::addColumn<bool>("reply_expected");        // a retry or a harmless answer saves the exchange
    QTest::addColumn<bool>("indicator_left_shown");  // shown once the run exists, and left by a failure after

    const std::string refused = incorrect_key_error(ExchangeFixture::fake_key);
    const std::string cut_body = R"({"id":"thread_1","object":"thread","status":"completed","data":[]})";
    const Json image_first = Json::array(
        {{{"role", "assistant"}, {"content", {{{"type", "image_file"}, {"image_file", {{"file_id", "f"}}}}}}}});
    const Json no_content = Json::array({{{"role", "assistant"}, {"content", Json::array()}}});

    for (const OperationUnderTest& op : operations) {
        const int tries = op.read ? 3 : 1;
        const auto row = [&](const char* name, const Fault& fault, int calls, bool reply_expected,
                             bool indicator_left_shown) {
            QTest::newRow(qPrintable(QString(op.reported_name) + " / " + name))
                << op.operation << QString(op.reported_name) << fault << calls << reply_expected
                << indicator_left_shown;
        };
        const auto fails = [&](const char* name, const Fault& fault, int calls) {
            row(name, fault, calls, false, op.read);
        };
        fails("401", {Answer{401, refused}, {}, {}}, 1);
        fails("404", {Answer{404, R"({"error":{"message":"No such object."}})"}, {}, {}}, 1);
        fails("429 with Retry-After",
              {Answer{429, R"({"error":{"message":"Rate limit reached."}})", {{"Retry-After", "0.05"}}}, {}, {}},
              op.read ? 3 : 2);
        fails("500", {Answer{500, R"({"error":{"message":"The server had an error."}})"}, {}, {}}, tries);
        if (op.read)
            row("503 twice then success", {Answer{503, "Service Unavailable", {}, 2}, {}, {}}, 3, true, false);
        fails("not JSON", {Answer{200, "<html>maintenance</html>"}, {}, {}}, 1);
        // Nothing of a created message is used; a run record without its status is a run that exists.
        const bool harmless = op.operation == Operation::create_message;
        row("wrong shape", {Answer{200, op.wrong_shape}, {}, {}}, 1, harmless,
            op.read || op.operation == Operation::create_run);
        if (op.operation == Operation::list_messages) {
            fails("first part is an image", {std::nullopt, image_first, {}}, 1);
            fails("empty content list", {std::nullopt, no_content, {}}, 1);
        }
        fails("connection closed mid-body", {Answer{200, cut_body, {}, -1, true}, {}, {}}, tries);
        fails("no answer at all", {std::nullopt, {}, std::chrono::seconds(30)}, tries);
    }
}

void TestFaults::each_operation_under_each_fault()
{
    QFETCH(Operation, operation);
    QFETCH(QString, reported_name);
    QFETCH(Fault, fault);
    QFETCH(int, calls);
    QFETCH(bool, reply_expected);
    QFETCH(bool, indicator_left_shown);

    ExchangeFixture f;
    const Operation op = operation;
    if (fault.answer)
        f.service.set_answer(op, *fault.answer);
    if (!fault.listing.is_null())
        f.service.set_listing_data(fault.listing);
    f.service.set_delay(op, fault.delay);

    f.send("question");
    QVERIFY(f.settle());
    QCOMPARE(f.service.count(op), calls);

    const QStringList bubbles = bubble_texts(parts(*f.window).chat_layout);
    const auto output = f.output();
    if (reply_expected) {
        QCOMPARE(bubbles.size(), 2);
        QVERIFY(bubbles[1].startsWith("assistant: Réponse à : "));
        QCOMPARE(output.err, std::string());
        QVERIFY(parts(*f.window).progress_bar->isHidden());
    } else {
        QCOMPARE(bubbles, QStringList{"user: question"});
        QCOMPARE(lines_of(output.err).size(), size_t(1));
        QVERIFY2(QString::fromStdString(output.err).contains(reported_name), output.err.c_str());
        QCOMPARE(parts(*f.window).progress_bar->isVisible(), indicator_left_shown);
    }

    // The window and later exchanges are unaffected.
    f.service.clear_answer(op);
    f.service.set_delay(op, std::chrono::milliseconds(0));
    f.service.clear_listing_data();
    f.capture = std::make_unique<OutputCapture>();
    f.send("encore");
    QVERIFY(f.settle());
    QCOMPARE(bubble_texts(parts(*f.window).chat_layout).last(), QString("assistant: Réponse à : encore"));
    QVERIFY(parts(*f.window).progress_bar->isHidden());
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
    // Fifty connections at once keep the fake's threads busy for a while on a loaded machine: the
    // fixture's one-second stall limit, meant for the silent servers of other tests, would end
    // healthy exchanges that merely wait their turn.
    f.client.set_limits(HttpLimits());
    f.service.set_run_statuses({"queued", "in_progress", "completed"});
    for (int i = 0; i < 50; ++i)
        f.send(QString("message %1").arg(i));
    QVERIFY(f.settle());
    QCOMPARE(f.service.distinct_threads(), 50);
    QCOMPARE(f.service.count(Operation::create_run), 50);
    const QStringList bubbles = bubble_texts(parts(*f.window).chat_layout);
    QCOMPARE(bubbles.filter("assistant: Réponse à : message ").size(), 50);
    QVERIFY(parts(*f.window).progress_bar->isHidden());
    QCOMPARE(f.output().err, std::string());
}

QTEST_MAIN(TestFaults)
#include "test_faults.moc"
