// The exchanges of a window without the window: each on a worker thread of its own, what they
// tell reaching the GUI thread as signals, in the order it happened. Qt Core only, so that
// ThreadSanitizer runs it too.

#include "assistants_protocol.h"
#include "event_passes.h"
#include "exchange_runner.h"
#include "fake_assistant_service.h"
#include "output_capture.h"
#include "responses_protocol.h"
#include "service_client.h"
#include "settings.h"
#include "tracked_conversation.h"

#include <QtTest>

#include <chrono>
#include <map>
#include <memory>

namespace {

using Operation = FakeAssistantService::Operation;

// What the runner told, in order, one line a signal; the growth of a streamed reply counts once
// however many times it grew.
class Told : public QObject {
public:
    explicit Told(ExchangeRunner& runner)
    {
        connect(&runner, &ExchangeRunner::work_started, this, [this] { add("started"); });
        connect(&runner, &ExchangeRunner::replied, this, [this](const QString& text) { add("replied: " + text); });
        connect(&runner, &ExchangeRunner::reply_grew, this, [this](quint64 reply, const QString&) {
            add(QStringLiteral("grew %1").arg(reply));
        });
        connect(&runner, &ExchangeRunner::reply_ended, this, [this](quint64 reply, const QString& text) {
            add(QStringLiteral("ended %1: ").arg(reply) + text);
        });
        connect(&runner, &ExchangeRunner::work_finished, this, [this] { add("finished"); });
    }

    QStringList lines;

private:
    void add(const QString& line)
    {
        if (lines.isEmpty() || lines.last() != line || !line.startsWith("grew"))
            lines << line;
    }
};

std::unique_ptr<TrackedConversation> conversation_over(const ServiceClient& client, bool streamed)
{
    if (streamed)
        return std::make_unique<TrackedConversation>(
            std::make_unique<Responses>(client, ResponseSetup{"gpt-test", "", "", ""}));
    return std::make_unique<TrackedConversation>(std::make_unique<Assistants>(
        client, Settings::default_assistant_id, PollingPolicy{std::chrono::milliseconds(20)}));
}

// Waits until the workers of `exchanges` exchanges have ended, then lets the runner deliver what
// they told.
bool settle(const TrackedConversation& conversation, int exchanges)
{
    const bool ended = QTest::qWaitFor([&] { return conversation.ended() == exchanges; }, 30000);
    let_a_frame_and_passes_go();
    return ended;
}

}  // namespace

class TestExchangeRunner : public QObject {
    Q_OBJECT
private slots:
    void what_an_exchange_tells_comes_in_order_data();
    void what_an_exchange_tells_comes_in_order();
    void many_exchanges_at_once_each_tell_in_order_data();
    void many_exchanges_at_once_each_tell_in_order();
    void stopping_ends_the_exchanges_and_tells_nothing_more();
    void getting_ready_goes_once_beside_the_exchanges();
    void stopping_ends_a_slow_read_and_tells_nothing();
};

void TestExchangeRunner::what_an_exchange_tells_comes_in_order_data()
{
    QTest::addColumn<bool>("streamed");
    QTest::addColumn<bool>("service_fails");
    QTest::addColumn<QStringList>("told");
    QTest::addColumn<QString>("report");

    QTest::newRow("whole reply") << false << false
                                 << QStringList{"started", "replied: Réponse à : Bonjour", "finished"} << "";
    QTest::newRow("streamed reply") << true << false
                                    << QStringList{"started", "grew 0", "ended 0: Réponse à : Bonjour", "finished"}
                                    << "";
    // A failure tells the window nothing: the busy indicator stays for another exchange to hide.
    QTest::newRow("service fails, whole") << false << true << QStringList{} << "Assistant exchange failed: ";
    QTest::newRow("service fails, streamed") << true << true << QStringList{} << "Assistant exchange failed: ";
}

void TestExchangeRunner::what_an_exchange_tells_comes_in_order()
{
    QFETCH(bool, streamed);
    QFETCH(bool, service_fails);
    QFETCH(QStringList, told);
    QFETCH(QString, report);

    FakeAssistantService service;
    if (service_fails) {
        const FakeAssistantService::Answer refusal{400, R"({"error":{"message":"Refusé."}})"};
        service.set_answer(streamed ? Operation::create_response : Operation::create_thread, refusal);
    }
    const ServiceClient client("sk-test", service.base_url());
    const auto conversation = conversation_over(client, streamed);
    OutputCapture capture;
    {
        ExchangeRunner runner(*conversation);
        Told seen(runner);
        runner.start([&runner] { runner.exchange("Bonjour"); });
        QVERIFY(settle(*conversation, 1));
        QCOMPARE(seen.lines, told);
    }
    const auto output = capture.finish();
    if (report.isEmpty())
        QCOMPARE(QString::fromStdString(output.err), QString());
    else
        QVERIFY2(QString::fromStdString(output.err).startsWith(report), output.err.c_str());
}

void TestExchangeRunner::many_exchanges_at_once_each_tell_in_order_data()
{
    QTest::addColumn<bool>("streamed");
    QTest::newRow("whole replies") << false;
    QTest::newRow("streamed replies") << true;
}

// Twenty workers at once: every reply is told once, whole, and each streamed reply grows before
// it ends, before the exchange ends.
void TestExchangeRunner::many_exchanges_at_once_each_tell_in_order()
{
    QFETCH(bool, streamed);
    constexpr int exchanges = 20;
    FakeAssistantService service;
    service.set_event_pause(std::chrono::milliseconds(streamed ? 5 : 0));
    const ServiceClient client("sk-test", service.base_url());
    const auto conversation = conversation_over(client, streamed);
    OutputCapture capture;
    ExchangeRunner runner(*conversation);
    Told seen(runner);
    for (int i = 0; i < exchanges; ++i) {
        const std::string text = "message " + std::to_string(i);
        runner.start([&runner, text] { runner.exchange(text); });
    }
    QVERIFY(settle(*conversation, exchanges));

    QCOMPARE(seen.lines.count("started"), exchanges);
    QCOMPARE(seen.lines.count("finished"), exchanges);
    std::map<QString, int> replies;
    for (int i = 0; i < seen.lines.size(); ++i) {
        const QString& line = seen.lines[i];
        const qsizetype colon = line.indexOf(": ");
        if (line.startsWith("replied") || line.startsWith("ended"))
            ++replies[line.mid(colon + 2)];
        if (line.startsWith("ended")) {
            const QString reply = line.mid(6, colon - 6);
            QVERIFY2(seen.lines.mid(0, i).contains("grew " + reply), qPrintable(line));
        }
    }
    QCOMPARE(int(replies.size()), exchanges);
    for (int i = 0; i < exchanges; ++i)
        QCOMPARE(replies[QStringLiteral("Réponse à : message %1").arg(i)], 1);
    QCOMPARE(capture.finish().err, std::string());
}

// Stopped while every exchange waits on the service: the workers end without waiting for it,
// and nothing more reaches the GUI thread.
void TestExchangeRunner::stopping_ends_the_exchanges_and_tells_nothing_more()
{
    FakeAssistantService service;
    service.set_delay(Operation::create_thread, std::chrono::minutes(10));
    const ServiceClient client("sk-test", service.base_url());
    const auto conversation = conversation_over(client, false);
    OutputCapture capture;
    auto runner = std::make_unique<ExchangeRunner>(*conversation);
    Told seen(*runner);
    for (int i = 0; i < 3; ++i)
        runner->start([runner = runner.get()] { runner->exchange("Bonjour"); });
    QTRY_COMPARE(service.count(Operation::create_thread), 3);
    runner->stop();
    QCOMPARE(conversation->ended(), 3);
    runner.reset();
    QTest::qWait(50);
    QCOMPARE(seen.lines, QStringList());
    capture.finish();
}

// Asked at every edit, the reads go once, on a worker of their own beside the exchanges, and
// tell the window nothing.
void TestExchangeRunner::getting_ready_goes_once_beside_the_exchanges()
{
    FakeAssistantService service;
    const ServiceClient client("sk-test", service.base_url());
    const auto conversation = conversation_over(client, true);
    OutputCapture capture;
    ExchangeRunner runner(*conversation);
    Told seen(runner);
    for (int i = 0; i < 3; ++i) {
        runner.get_ready();
        runner.start([&runner] { runner.exchange("Bonjour"); });
        runner.get_ready();
    }
    QVERIFY(settle(*conversation, 3));
    runner.stop();
    QCOMPARE(service.count(Operation::retrieve_model), 1);
    QCOMPARE(seen.lines.filter("finished").size(), 3);
    QCOMPARE(QString::fromStdString(capture.finish().err), QString());
}

// Closing the window stops a read the service keeps waiting, at once and without a report.
void TestExchangeRunner::stopping_ends_a_slow_read_and_tells_nothing()
{
    FakeAssistantService service;
    service.set_delay(Operation::retrieve_model, std::chrono::minutes(10));
    const ServiceClient client("sk-test", service.base_url());
    const auto conversation = conversation_over(client, true);
    OutputCapture capture;
    auto runner = std::make_unique<ExchangeRunner>(*conversation);
    Told seen(*runner);
    runner->get_ready();
    QTRY_COMPARE(service.count(Operation::retrieve_model), 1);
    runner.reset();
    QCOMPARE(seen.lines, QStringList());
    const OutputCapture::Text output = capture.finish();
    QCOMPARE(QString::fromStdString(output.out + output.err), QString());
}

QTEST_GUILESS_MAIN(TestExchangeRunner)
#include "test_exchange_runner.moc"
