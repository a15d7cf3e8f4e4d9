#include "child_exchange.h"
#include "fake_assistant_service.h"
#include "kerberos_realm.h"
#include "squid.h"

#include "qtest_printers.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <curl/curl.h>

#include <string>

// A company's proxy as it is: squid on 127.0.0.1 signing people in with Kerberos, checked by its
// own helper against the keytab of a real realm (MIT's KDC, with alice's ticket from kinit), and
// with a password (Basic). squid's own log says who signed in, and how; the service is reached
// in the clear, as a company's own gateway is. Each exchange is a child process of the test, as
// the program is: squid logs a tunnel once it closes, at the child's end.

namespace {

const std::string service_key = "sk-test-COMPANY-0123456789-distinctive";

constexpr const char* child_variable = "QUORVEL_TEST_COMPANY_PROXY_CHILD";

// One exchange with the service through `proxy` (http_proxy), in a child process whose
// environment is this one's (its Kerberos variables among them) with `variables` on top.
ChildOutput exchange_through(const std::string& proxy, const FakeAssistantService& service,
                             const QProcessEnvironment& variables = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        environment.remove(name);
    environment.insert(child_variable, "1");
    environment.insert("OPENAI_API_KEY", QString::fromStdString(service_key));
    environment.insert("OPENAI_BASE_URL", QString::fromStdString(service.base_url()));
    environment.insert("http_proxy", QString::fromStdString(proxy));
    environment.insert(variables);
    return run_exchange_child(environment);
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

int count(const std::string& text, const std::string& part)
{
    int found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++found;
    return found;
}

// The KDC's lines that gave a ticket for the proxy, from the client's address on.
std::string proxy_tickets(const std::string& kdc_log)
{
    std::string lines;
    for (size_t start = 0; start < kdc_log.size();) {
        const size_t end = std::min(kdc_log.find('\n', start), kdc_log.size());
        const std::string line = kdc_log.substr(start, end - start);
        if (contains(line, "TGS_REQ") && contains(line, "HTTP/localhost"))
            lines += "TGS_REQ " + line.substr(line.find("127.0.0.1")) + "\n";
        start = end + 1;
    }
    return lines;
}

// The child's last line: its reply, or the report of its failure.
std::string last_line(std::string text)
{
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text.substr(text.rfind('\n') + 1);
}

const char* missing_parts()
{
    if (const char* missing = Squid::missing())
        return missing;
    if (const char* missing = KerberosRealm::missing())
        return missing;
    const curl_version_info_data* libcurl = curl_version_info(CURLVERSION_NOW);
    if (!(libcurl->features & CURL_VERSION_GSSAPI))
        return "this libcurl has no GSS-API: Negotiate is not offered";
    return nullptr;
}

}  // namespace

Q_DECLARE_METATYPE(std::string)

class TestCompanyProxy : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void signs_in_as_the_user_it_should_data();
    void signs_in_as_the_user_it_should();
    void request_in_the_clear_goes_as_it_is();
};

void TestCompanyProxy::initTestCase()
{
    if (const char* missing = missing_parts())
        QSKIP(missing);
}

void TestCompanyProxy::signs_in_as_the_user_it_should_data()
{
    QTest::addColumn<bool>("ticket");          // alice's, from kinit
    QTest::addColumn<std::string>("user");     // in the proxy's URL, with squid's password; empty: none
    // "keytab": the proxy's is out of date; "kdc": the KDC is silent; "basic": squid takes only Basic
    QTest::addColumn<std::string>("trouble");
    QTest::addColumn<int>("tickets_sent");       // requests to squid that carried a Negotiate sign-in
    QTest::addColumn<std::string>("signed_in");  // squid's user for the tunnel; empty: none
    QTest::addColumn<std::string>("report");     // after "the proxy http://localhost:<port> "
    const std::string none;
    QTest::newRow("alice's ticket, no user in the URL") << true << none << none << 1 << std::string("alice@CORP.TEST") << none;
    QTest::newRow("alice's ticket, bob in the URL") << true << std::string("bob") << none << 0 << std::string("bob") << none;
    QTest::newRow("no ticket, bob in the URL") << false << std::string("bob") << none << 0 << std::string("bob") << none;
    QTest::newRow("no ticket, no user in the URL")
        << false << none << none << 0 << none
        << std::string("asks for the user's Kerberos sign-in, and none could be made (no Kerberos ticket: kinit gets "
                       "one) (HTTP 407)");
    QTest::newRow("alice's ticket, the proxy's keytab out of date")
        << true << none << std::string("keytab") << 1 << none
        << std::string("refused the user's Kerberos sign-in (HTTP 407)");
    QTest::newRow("alice's ticket, the KDC silent")
        << true << none << std::string("kdc") << 0 << none
        << std::string("asks for the user's Kerberos sign-in, and none could be made (the Kerberos server gave no "
                       "ticket for the proxy: it did not answer, or does not know the proxy) (HTTP 407)");
    QTest::newRow("alice's ticket, a proxy that takes only Basic")
        << true << none << std::string("basic") << 0 << none
        << std::string("asks for a sign-in (Basic), and none is set (HTTP 407)");
}

// Who signs in is who the user meant: a user named in the proxy's URL with that user's password,
// whatever ticket the machine holds; otherwise the user's own ticket, offered once the proxy
// asked for it, never a Basic sign-in without a password. A sign-in that cannot be made or is
// refused is one report that says which, in the time any unreachable proxy takes.
void TestCompanyProxy::signs_in_as_the_user_it_should()
{
    QFETCH(bool, ticket);
    QFETCH(std::string, user);
    QFETCH(std::string, trouble);
    QFETCH(int, tickets_sent);
    QFETCH(std::string, signed_in);
    QFETCH(std::string, report);
    KerberosRealm realm;
    Squid::Options options;
    options.kerberos = trouble == "basic" ? nullptr : &realm;
    options.basic_user = "bob";
    const Squid squid(options);
    if (trouble == "keytab")
        realm.change_proxy_key();
    // No ticket: a credential cache of the test's own, empty.
    QTemporaryDir no_ticket;
    QProcessEnvironment variables;
    if (!ticket)
        variables.insert("KRB5CCNAME", "FILE:" + no_ticket.filePath("none"));
    if (trouble == "kdc")
        realm.silence_kdc();
    FakeAssistantService service;
    const std::string password = user.empty() ? std::string() : user + ":" + Squid::basic_password + "@";

    QElapsedTimer clock;
    clock.start();
    const ChildOutput output = exchange_through("http://" + password + squid.url().substr(7), service, variables);
    const qint64 took = clock.elapsed();
    const std::string outcome = output.out + output.err;

    const std::string served = squid.access_log();
    const std::string schemes = squid.sign_in_log();
    qInfo("squid:\n%ssign-ins sent:\n%sKDC:\n%sin %lld ms: %s", served.c_str(), schemes.c_str(),
          proxy_tickets(realm.kdc_log()).c_str(), took, last_line(outcome).c_str());
    const std::string tunnel = "CONNECT 127.0.0.1:" + std::to_string(service.port());
    if (report.empty()) {
        QVERIFY2(contains(output.out, "reply: Réponse à : Bonjour\n"), outcome.c_str());
        QVERIFY2(contains(served, "TCP_TUNNEL/200 " + tunnel + " user=" + signed_in), served.c_str());
        QVERIFY(service.connections() > 0);
    } else {
        QVERIFY2(contains(outcome, "the proxy " + squid.url() + " " + report), outcome.c_str());
        QVERIFY(!contains(served, "TCP_TUNNEL/200"));
        QVERIFY(service.requests().empty());
        // One connection tried, and on it at most one CONNECT before the challenge and one after:
        // a sign-in that cannot be made, or that the proxy refused, does not go again.
        QVERIFY2(count(served, " " + tunnel) <= 2, served.c_str());
        // The bound of any proxy that cannot be reached.
        QVERIFY2(took < 60000, std::to_string(took).c_str());
    }
    QCOMPARE(contains(schemes, "Basic"), !user.empty());
    QCOMPARE(count(schemes, "Negotiate"), tickets_sent);
    QVERIFY(!contains(outcome, Squid::basic_password));
}

// A company's proxy with squid's shipped rules, which open tunnels only to port 443: a request in
// the clear goes to it as it is, and is served, as curl and browsers send one.
void TestCompanyProxy::request_in_the_clear_goes_as_it_is()
{
    Squid::Options options;
    options.tunnels_to_443_only = true;
    const Squid squid(options);
    FakeAssistantService service;

    const ChildOutput output = exchange_through(squid.url(), service);

    const std::string served = squid.access_log();
    QVERIFY2(contains(output.out, "reply: Réponse à : Bonjour\n"), (output.out + output.err).c_str());
    QVERIFY2(contains(served, "/200 POST http://127.0.0.1:" + std::to_string(service.port()) + "/v1/threads "),
             served.c_str());
    QVERIFY2(!contains(served, "CONNECT"), served.c_str());
    QVERIFY(contains(output.out, "Proxy for http://127.0.0.1:" + std::to_string(service.port()) + ": " + squid.url() +
                                     " (http_proxy)"));
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(child_variable))
        return exchange_in_child();
    QCoreApplication application(argc, argv);
    TestCompanyProxy test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_company_proxy.moc"
