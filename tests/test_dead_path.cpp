// A kept-alive connection whose path dies while a message is on it: every packet dropped, as when
// a laptop changes network or a NAT forgets the flow. The message is reported within a minute;
// a service that thinks longer than that on a live path is still waited for. Runs in a network
// of its own (in_private_network.sh), where nftables drops the packets.

#include "fake_assistant_service.h"
#include "output_capture.h"
#include "service_client.h"
#include "service_error.h"
#include "stop_token.h"

#include <QProcess>
#include <QtTest>

#include <chrono>

namespace {

const std::string key = "sk-test-DEADPATH-0123456789-distinctive";
const ResponseSetup setup{"gpt-test", "", "", ""};
using Clock = std::chrono::steady_clock;

// nftables in this network: a command of the test's own table, true when it worked.
bool nft(const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start("nft", arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Every packet to and from `port` dropped from now on, both ways, as on a path that died.
bool drop_packets_of(int port)
{
    return nft({"add", "table", "inet", "quorvel_test"}) &&
           nft({"add", "chain", "inet", "quorvel_test", "output", "{ type filter hook output priority 0 ; }"}) &&
           nft({"add", "rule", "inet", "quorvel_test", "output", "tcp", "dport", QString::number(port), "drop"}) &&
           nft({"add", "rule", "inet", "quorvel_test", "output", "tcp", "sport", QString::number(port), "drop"});
}

int port_of(const std::string& url)
{
    return std::stoi(url.substr(url.rfind(':') + 1));
}

// One streamed response; what it failed with, empty when it came whole. Bounded by `limit`,
// which reports its stop as a failure.
std::string response_failure(const ServiceClient& client, std::chrono::seconds limit)
{
    const StopToken closing;
    const StopToken stop(closing, limit);
    try {
        client.create_response(setup, "Bonjour", [](const ServerSentEvent&) { return false; }, &stop);
    } catch (const ServiceError& error) {
        return error.what();
    }
    return {};
}

}  // namespace

class TestDeadPath : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void message_on_a_dead_path_is_reported_within_a_minute();
    void service_thinking_longer_is_waited_for();
};

void TestDeadPath::initTestCase()
{
    QVERIFY2(nft({"list", "ruleset"}), "nft does not work in this network");
}

void TestDeadPath::message_on_a_dead_path_is_reported_within_a_minute()
{
    FakeAssistantService service;
    ServiceClient client(key, service.base_url());
    OutputCapture capture;
    client.retrieve_assistant("asst_x");  // the reads at the first edit leave this connection open
    QVERIFY(drop_packets_of(port_of(service.root_url())));

    const auto start = Clock::now();
    const std::string failure = response_failure(client, std::chrono::seconds(120));
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);
    capture.finish();
    QVERIFY(nft({"delete", "table", "inet", "quorvel_test"}));

    QVERIFY2(failure.rfind("create response failed", 0) == 0, failure.c_str());
    QVERIFY2(waited <= std::chrono::seconds(60),
             qPrintable(QString("reported after %1 s: %2").arg(waited.count()).arg(failure.c_str())));
    QCOMPARE(service.count(FakeAssistantService::Operation::create_response), 0);
}

void TestDeadPath::service_thinking_longer_is_waited_for()
{
    FakeAssistantService service;
    // Past the first keep-alive probe (30 s of silence), which the live path acknowledges.
    service.set_delay(FakeAssistantService::Operation::create_response, std::chrono::seconds(40));
    ServiceClient client(key, service.base_url());
    OutputCapture capture;
    client.retrieve_assistant("asst_x");

    const std::string failure = response_failure(client, std::chrono::seconds(120));
    capture.finish();

    QCOMPARE(failure, std::string());
    QCOMPARE(service.count(FakeAssistantService::Operation::create_response), 1);
}

QTEST_GUILESS_MAIN(TestDeadPath)
#include "test_dead_path.moc"
