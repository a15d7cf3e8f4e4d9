#include "assistants_protocol.h"
#include "child_exchange.h"
#include "fake_assistant_service.h"
#include "hostile_server.h"
#include "kerberos_realm.h"
#include "http2_server.h"
#include "ignored_events.h"
#include "output_capture.h"
#include "protocols.h"
#include "responses_protocol.h"
#include "service_client.h"
#include "service_error.h"
#include "settings.h"
#include "test_certificates.h"
#include "tinyproxy.h"

#include "qtest_printers.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

// The proxies of a company's network, real ones (tinyproxy) on 127.0.0.1: named by the variables,
// by the desktop's settings (GNOME's, a PAC file), with and without sign-in, over HTTP/1.1 and over
// HTTP/2 with TLS through a tunnel. Each test proves from the proxy's own log that every
// connection the service accepted came through the proxy.

namespace {

const std::string service_key = "sk-test-PROXY-0123456789-distinctive";
const TinyProxy::SignIn sign_in{"zelmo", "Proxy-Pass-4a7e91c2"};

enum class Wire { http1, http2 };

// The fake service, reached over HTTP/1.1 in the clear, or over HTTP/2 with TLS through a front
// on a certificate of the test CA.
struct Service {
    FakeAssistantService fake;
    std::unique_ptr<Http2Server> front;

    explicit Service(Wire wire, Http2Server::Script script = {})
        : front(wire == Wire::http2 ? std::make_unique<Http2Server>(fake.root_url(), std::move(script)) : nullptr)
    {
    }

    std::string base_url() const { return front ? front->root_url() + "/v1" : fake.base_url(); }
    std::string ca_file() const { return front ? test_certificates().ca_file : std::string(); }
    int port() const { return std::stoi(base_url().substr(base_url().rfind(':') + 1)); }
    std::string proxy_variable() const { return front ? "https_proxy" : "http_proxy"; }

    // The connections the service accepted: those that carried its requests, and over HTTP/2
    // every one before them too, since the front numbers them as it accepts them.
    int connections() const
    {
        if (!front)
            return fake.connections();
        int last = 0;
        for (const auto& request : front->requests())
            last = std::max(last, request.connection);
        return last;
    }
};

// One variable of the environment for the time of one test. The transport reads the proxy
// variables at each request, as libcurl does.
class Variable {
public:
    Variable(const std::string& name, const std::string& value) : name_(name.c_str())
    {
        qputenv(name_.constData(), QByteArray::fromStdString(value));
    }
    ~Variable() { qunsetenv(name_.constData()); }

private:
    QByteArray name_;
};

// What a thread's creation through `client` failed with; empty when it did not fail.
std::string creation_failure(const ServiceClient& client)
{
    try {
        client.create_thread();
    } catch (const ServiceError& error) {
        return error.what();
    }
    return {};
}

// One exchange of the Assistants protocol, or of the Responses one with a model.
std::string one_exchange(const Service& service, const std::string& model)
{
    const ServiceClient client(service_key, service.base_url(), service.ca_file());
    const Assistants assistants(client, "asst_test", PollingPolicy{std::chrono::milliseconds(5)});
    const Responses responses(client, {model, "", "", ""});
    const Conversation& conversation = model.empty() ? static_cast<const Conversation&>(assistants) : responses;
    StopToken stop;
    IgnoredEvents events;
    return conversation.exchange("Bonjour", stop, events);
}

// A child process of this test makes one exchange in place of the tests (child_exchange.h): it
// starts with the desktop's settings in place, as a program does in a user's session.
constexpr const char* child_variable = "QUORVEL_TEST_PROXY_CHILD";

// Runs one exchange in a child process whose environment is this one's, less every proxy setting,
// plus `variables`; through `wrapper` where one is given.
ChildOutput run_child(const Service& service, const QProcessEnvironment& variables, const QStringList& wrapper = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY", "SSL_CERT_FILE",
          "DESKTOP_SESSION", "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "GSETTINGS_BACKEND"})
        environment.remove(name);
    environment.insert(child_variable, "1");
    environment.insert("OPENAI_API_KEY", QString::fromStdString(service_key));
    environment.insert("OPENAI_BASE_URL", QString::fromStdString(service.base_url()));
    environment.insert(variables);
    return run_exchange_child(environment, wrapper);
}

// GNOME's proxy settings as its Settings → Network → Proxy keeps them, in GLib's keyfile settings
// store, which libproxy reads through GSettings. GNOME keeps 127.0.0.0/8 away from the proxy by
// default; this network's proxy takes every host.
void write_gnome_settings(const QTemporaryDir& folder, const QString& settings)
{
    QDir(folder.path()).mkpath("glib-2.0/settings");
    QFile file(folder.filePath("glib-2.0/settings/keyfile"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(("[system/proxy]\nignore-hosts=@as []\n" + settings).toUtf8());
}

// The variables a GNOME session sets, as GDM does: libproxy 0.5 (Debian 13) reads GNOME's
// settings only when XDG_CURRENT_DESKTOP names GNOME, libproxy 0.4 (Debian 12) already when
// DESKTOP_SESSION does.
QProcessEnvironment gnome_session(const QTemporaryDir& folder)
{
    QProcessEnvironment environment;
    environment.insert("XDG_CURRENT_DESKTOP", "GNOME");
    environment.insert("XDG_SESSION_DESKTOP", "gnome");
    environment.insert("DESKTOP_SESSION", "gnome");
    environment.insert("GSETTINGS_BACKEND", "keyfile");
    environment.insert("XDG_CONFIG_HOME", folder.path());
    return environment;
}

std::string shown(const TinyProxy& proxy)
{
    return proxy.url();
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// What the system's store of certificate authorities holds, as what uses it reads it: every name
// under /etc/ssl/certs (OpenSSL's links and bundle, Java's keystore), with its link's target or
// its content's digest.
QStringList certificate_store()
{
    namespace fs = std::filesystem;
    QStringList entries;
    std::error_code error;
    for (fs::recursive_directory_iterator entry("/etc/ssl/certs", error), end; entry != end; entry.increment(error)) {
        const QString name = QString::fromStdString(entry->path().string());
        if (entry->is_symlink()) {
            entries << name + " -> " + QString::fromStdString(fs::read_symlink(entry->path(), error).string());
        } else if (entry->is_regular_file()) {
            QFile file(name);
            const QByteArray content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable");
            entries << name + " " + QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
        } else {
            entries << name + "/";
        }
    }
    entries.sort();
    return entries;
}

// The command through which a child starts with a company's root in the system's store, as an
// administrator installs one, in a mount namespace of its own (private_trust_store.sh): the
// machine's own store is never written. Empty where this machine cannot make one: a user who may
// not change the store (not root) may not make the namespace either.
QStringList with_company_root(const std::string& ca_file, const QTemporaryDir& folder)
{
    const QString script = QStringLiteral(QUORVEL_TESTS_DIR "/support/private_trust_store.sh");
    if (!QFileInfo("/etc/ssl/certs").isWritable() || QStandardPaths::findExecutable("unshare").isEmpty() ||
        QStandardPaths::findExecutable("update-ca-certificates").isEmpty())
        return {};
    return {"/bin/sh", script, QString::fromStdString(ca_file), folder.path()};
}

}  // namespace

Q_DECLARE_METATYPE(Wire)
Q_DECLARE_METATYPE(Http2Server::Handling)
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(TlsFront::Certificate)

class TestProxies : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void variable_names_the_proxy_data();
    void variable_names_the_proxy();
    void desktop_names_the_proxy_data();
    void desktop_names_the_proxy();
    void refusal_is_one_report_and_nothing_goes_straight_data();
    void refusal_is_one_report_and_nothing_goes_straight();
    void no_user_sends_no_empty_sign_in_data();
    void no_user_sends_no_empty_sign_in();
    void kerberos_ticket_goes_where_the_proxy_asks_for_it_data();
    void kerberos_ticket_goes_where_the_proxy_asks_for_it();
    void company_root_is_trusted_from_the_system_store();
    void no_proxy_is_read_as_libcurl_reads_it_data();
    void no_proxy_is_read_as_libcurl_reads_it();
    void server_kept_from_the_proxy_is_reported_as_the_server();
    void failing_proxy_is_named_data();
    void failing_proxy_is_named();
    void malformed_proxy_url_is_reported_without_its_words();
    void proxy_over_tls_is_checked_as_the_service_is_data();
    void proxy_over_tls_is_checked_as_the_service_is();
    void creation_goes_on_its_own_connection_to_a_proxy_in_the_clear();
    void unprocessed_request_goes_again_through_the_tunnel_data();
    void unprocessed_request_goes_again_through_the_tunnel();
};

void TestProxies::initTestCase()
{
    if (real_proxy_missing())
        QSKIP(real_proxy_missing());
}

void TestProxies::variable_names_the_proxy_data()
{
    QTest::addColumn<std::string>("model");
    QTest::addColumn<Wire>("wire");
    QTest::newRow("Assistants, HTTP/1.1") << std::string() << Wire::http1;
    QTest::newRow("Assistants, HTTP/2 with TLS") << std::string() << Wire::http2;
    QTest::newRow("Responses, HTTP/1.1") << std::string("gpt-test") << Wire::http1;
    QTest::newRow("Responses, HTTP/2 with TLS") << std::string("gpt-test") << Wire::http2;
}

// The variable names a proxy that asks for a sign-in: the exchange goes through it, signed in
// with the user and password of the variable's URL, and the password is never written.
void TestProxies::variable_names_the_proxy()
{
    QFETCH(std::string, model);
    QFETCH(Wire, wire);
    const TinyProxy proxy(sign_in);
    const Service service(wire);
    const Variable variable(service.proxy_variable(), proxy.url_with_sign_in());

    OutputCapture capture;
    const std::string reply = one_exchange(service, model);
    const auto output = capture.finish();

    QCOMPARE(reply, std::string("Réponse à : Bonjour"));
    QVERIFY(service.connections() > 0);
    QCOMPARE(proxy.connections_to(service.port()), service.connections());
    QVERIFY(contains(output.out, "Proxy for " + service.base_url().substr(0, service.base_url().size() - 3) + ": " +
                                     shown(proxy) + " (" + service.proxy_variable() + ")"));
    QVERIFY(!contains(output.out + output.err, sign_in.password));
}

void TestProxies::desktop_names_the_proxy_data()
{
    QTest::addColumn<QString>("settings");  // GNOME's, with PROXY for the desktop proxy's port
    QTest::addColumn<bool>("signs_in");
    QTest::addColumn<Wire>("wire");
    QTest::addColumn<bool>("variable_too");
    const QString manual = "mode='manual'\n[system/proxy/http]\nhost='127.0.0.1'\nport=PROXY\n"
                           "[system/proxy/https]\nhost='127.0.0.1'\nport=PROXY\n";
    const QString with_sign_in = "mode='manual'\n[system/proxy/http]\nhost='127.0.0.1'\nport=PROXY\n"
                                 "use-authentication=true\nauthentication-user='zelmo'\n"
                                 "authentication-password='Proxy-Pass-4a7e91c2'\n"
                                 "[system/proxy/https]\nhost='127.0.0.1'\nport=PROXY\n";
    QTest::newRow("GNOME's proxy with sign-in, HTTP/2 with TLS") << with_sign_in << true << Wire::http2 << false;
    QTest::newRow("GNOME's proxy, HTTP/1.1") << manual << false << Wire::http1 << false;
    QTest::newRow("GNOME's PAC file, HTTP/2 with TLS") << "mode='auto'\nautoconfig-url='PAC'\n" << false << Wire::http2
                                                      << false;
    QTest::newRow("GNOME's proxy, and a variable that names another")
        << manual << false << Wire::http1 << true;
}

// The desktop's setting, as a user's session has it: the program asks libproxy, which reads
// GNOME's settings store and runs the PAC file it names.
void TestProxies::desktop_names_the_proxy()
{
    QFETCH(QString, settings);
    QFETCH(bool, signs_in);
    QFETCH(Wire, wire);
    QFETCH(bool, variable_too);
    const TinyProxy proxy(signs_in ? std::optional<TinyProxy::SignIn>(sign_in) : std::nullopt);
    const Service service(wire);
    QTemporaryDir home;
    QFile pac(home.filePath("proxy.pac"));
    QVERIFY(pac.open(QIODevice::WriteOnly));
    // The company's PAC file: its proxy for every address, going straight only should it fail,
    // which the program never does.
    pac.write(QString("function FindProxyForURL(url, host) { return \"PROXY 127.0.0.1:%1; DIRECT\"; }\n")
                  .arg(proxy.port())
                  .toUtf8());
    pac.close();
    write_gnome_settings(home, QString(settings)
                                   .replace("PROXY", QString::number(proxy.port()))
                                   .replace("PAC", QUrl::fromLocalFile(pac.fileName()).toString()));
    QProcessEnvironment environment = gnome_session(home);
    if (wire == Wire::http2)
        environment.insert("SSL_CERT_FILE", QString::fromStdString(test_certificates().ca_file));
    std::unique_ptr<TinyProxy> other;
    if (variable_too) {
        other = std::make_unique<TinyProxy>();
        environment.insert(QString::fromStdString(service.proxy_variable()), QString::fromStdString(other->url()));
    }

    const ChildOutput output = run_child(service, environment);

    QCOMPARE(output.err, std::string());
    QCOMPARE(output.out.substr(output.out.find("reply: ")), std::string("reply: Réponse à : Bonjour\n"));
    QCOMPARE(output.exit_code, 0);
    QVERIFY(service.connections() > 0);
    const TinyProxy& chosen = variable_too ? *other : proxy;
    QCOMPARE(chosen.connections_to(service.port()), service.connections());
    if (variable_too)
        QCOMPARE(proxy.connections_to(service.port()), 0);
    else
        QVERIFY(contains(output.out, ": " + shown(proxy) + " (the desktop's setting)"));
    QVERIFY(!contains(output.out, sign_in.password));
}

void TestProxies::refusal_is_one_report_and_nothing_goes_straight_data()
{
    QTest::addColumn<Wire>("wire");
    QTest::addColumn<std::string>("password");  // given in the variable's URL; empty: none
    QTest::addColumn<bool>("listening");
    QTest::addColumn<std::string>("report");
    QTest::newRow("a wrong password, tunnel") << Wire::http2 << std::string("Wrong-Pass-77") << true
                                              << std::string("refused the sign-in (HTTP 401)");
    QTest::newRow("no password, tunnel") << Wire::http2 << std::string() << true
                                         << std::string("asks for a sign-in (Basic), and none is set (HTTP 407)");
    QTest::newRow("a wrong password, HTTP/1.1") << Wire::http1 << std::string("Wrong-Pass-77") << true
                                                << std::string("refused the sign-in (HTTP 401)");
    QTest::newRow("no proxy listening") << Wire::http1 << std::string("Proxy-Pass-4a7e91c2") << false
                                        << std::string("could not be reached");
}

// A proxy that refuses the sign-in, or that cannot be reached, makes one report that names it,
// never its password; and the request does not go straight to the service instead.
void TestProxies::refusal_is_one_report_and_nothing_goes_straight()
{
    QFETCH(Wire, wire);
    QFETCH(std::string, password);
    QFETCH(bool, listening);
    QFETCH(std::string, report);
    std::unique_ptr<TinyProxy> proxy;
    int port = free_local_port();
    if (listening) {
        proxy = std::make_unique<TinyProxy>(sign_in);
        port = proxy->port();
    }
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(port);
    const Service service(wire);
    const Variable variable(service.proxy_variable(), password.empty()
                                                          ? proxy_url
                                                          : "http://zelmo:" + password + "@127.0.0.1:" + std::to_string(port));
    ServiceClient client(service_key, service.base_url(), service.ca_file());
    client.set_retry_policy({2, std::chrono::milliseconds(10), std::chrono::milliseconds(100),
                             std::chrono::milliseconds(60000)});

    OutputCapture capture;
    const std::string failure = creation_failure(client);
    const auto output = capture.finish();

    QVERIFY2(contains(failure, "the proxy " + proxy_url + " " + report), failure.c_str());
    QCOMPARE(std::count(failure.begin(), failure.end(), '\n'), 0);
    QVERIFY(password.empty() || !contains(failure + output.out + output.err, password));
    QCOMPARE(service.fake.requests().size(), size_t(0));
    if (proxy)
        QCOMPARE(proxy->connections_to(service.port()), 0);
}

void TestProxies::no_user_sends_no_empty_sign_in_data()
{
    QTest::addColumn<std::string>("challenge");  // the proxy's Proxy-Authenticate lines
    QTest::addColumn<bool>("kerberos");          // the row needs a libcurl with GSS-API
    QTest::addColumn<std::string>("report");     // after "the proxy http://127.0.0.1:<port> "
    QTest::newRow("Basic") << std::string("Proxy-Authenticate: Basic realm=\"company\"\r\n") << false
                           << std::string("asks for a sign-in (Basic), and none is set (HTTP 407)");
    QTest::newRow("Basic and Digest")
        << std::string("Proxy-Authenticate: Basic realm=\"company\"\r\n"
                       "Proxy-Authenticate: Digest realm=\"company\", nonce=\"6f1c\", qop=\"auth\"\r\n")
        << false << std::string("asks for a sign-in (Basic, Digest), and none is set (HTTP 407)");
    QTest::newRow("NTLM, which Linux does not answer as the user")
        << std::string("Proxy-Authenticate: NTLM\r\n") << false
        << std::string("asks for a sign-in (NTLM), and none is set (HTTP 407)");
    QTest::newRow("Negotiate, with no Kerberos ticket")
        << std::string("Proxy-Authenticate: Negotiate\r\nProxy-Authenticate: Basic realm=\"company\"\r\n") << true
        << std::string("asks for the user's Kerberos sign-in, and none could be made (no Kerberos ticket: kinit gets "
                       "one) (HTTP 407)");
}

// A proxy whose URL names no user is offered the user's own sign-in (Negotiate, with a Kerberos
// ticket), never a Basic or Digest one with an empty password: the proxy sees no
// Proxy-Authorization it could not take, and the report names the schemes it asked for.
void TestProxies::no_user_sends_no_empty_sign_in()
{
    QFETCH(std::string, challenge);
    QFETCH(bool, kerberos);
    QFETCH(std::string, report);
    const curl_version_info_data* libcurl = curl_version_info(CURLVERSION_NOW);
    if (kerberos && !(libcurl->features & CURL_VERSION_GSSAPI))
        QSKIP("this libcurl has no GSS-API: Negotiate is not offered");
    HostileServer fake_proxy([&](const HostileServer::Request&) {
        return HostileServer::Reply{"HTTP/1.1 407 Proxy Authentication Required\r\n" + challenge +
                                        "Content-Length: 0\r\n\r\n",
                                    HostileServer::Reply::Then::close};
    });
    const std::string proxy_url = "http://127.0.0.1" + fake_proxy.root_url().substr(fake_proxy.root_url().rfind(':'));
    // No ticket: a credential cache and a Kerberos configuration of the test's own, both empty.
    QTemporaryDir kerberos_folder;
    const Variable cache("KRB5CCNAME", "FILE:" + kerberos_folder.filePath("none").toStdString());
    const Variable configuration("KRB5_CONFIG", kerberos_folder.filePath("krb5.conf").toStdString());
    // Over TLS, so that the request goes through a tunnel, whose opening alone meets the challenge.
    const Service service(Wire::http2);
    const Variable variable(service.proxy_variable(), proxy_url);
    ServiceClient client(service_key, service.base_url(), service.ca_file());
    client.set_retry_policy({2, std::chrono::milliseconds(10), std::chrono::milliseconds(100),
                             std::chrono::milliseconds(60000)});

    const std::string failure = creation_failure(client);

    QVERIFY2(contains(failure, "the proxy " + proxy_url + " " + report), failure.c_str());
    const auto asked = fake_proxy.requests();
    QCOMPARE(asked.size(), size_t(1));
    QCOMPARE(asked.front().method, std::string("CONNECT"));
    QVERIFY2(!contains(asked.front().header_lines, "Proxy-Authorization"), asked.front().header_lines.c_str());
    QCOMPARE(service.fake.requests().size(), size_t(0));
}

void TestProxies::kerberos_ticket_goes_where_the_proxy_asks_for_it_data()
{
    QTest::addColumn<bool>("ticket");            // alice's Kerberos ticket at hand
    QTest::addColumn<std::string>("user");       // in the proxy's URL, with a password; empty: none
    QTest::addColumn<std::string>("challenge");  // the proxy's Proxy-Authenticate lines
    QTest::addColumn<std::string>("sent");       // the scheme of the sign-in that went, empty: none
    QTest::addColumn<std::string>("report");     // after "the proxy http://localhost:<port> "
    const std::string negotiate_first = "Proxy-Authenticate: Negotiate\r\nProxy-Authenticate: Basic realm=\"c\"\r\n";
    QTest::newRow("a ticket, a proxy that asks for Basic only")
        << true << std::string() << std::string("Proxy-Authenticate: Basic realm=\"company\"\r\n") << std::string()
        << std::string("asks for a sign-in (Basic), and none is set (HTTP 407)");
    QTest::newRow("a ticket, a proxy that asks for Negotiate")
        << true << std::string() << std::string("Proxy-Authenticate: Negotiate\r\n") << std::string("Negotiate")
        << std::string("refused the user's Kerberos sign-in (HTTP 407)");
    QTest::newRow("alice's ticket, bob in the URL, a proxy that offers Negotiate first")
        << true << std::string("bob") << negotiate_first << std::string("Basic")
        << std::string("refused the sign-in (HTTP 407)");
    QTest::newRow("no ticket, bob in the URL, a proxy that offers Negotiate first")
        << false << std::string("bob") << negotiate_first << std::string("Basic")
        << std::string("refused the sign-in (HTTP 407)");
}

// In a Kerberos realm of the test's own (a real KDC), with or without alice's ticket: her ticket
// goes only to a proxy that asks for Negotiate, and only once it asked, never on the first
// CONNECT; a user named in the proxy's URL signs in as that user, whatever ticket the machine
// holds (GSS-API would sign in with that ticket, ignoring the URL). The fake proxy refuses every
// sign-in and records what it got.
void TestProxies::kerberos_ticket_goes_where_the_proxy_asks_for_it()
{
    QFETCH(bool, ticket);
    QFETCH(std::string, user);
    QFETCH(std::string, challenge);
    QFETCH(std::string, sent);
    QFETCH(std::string, report);
    const curl_version_info_data* libcurl = curl_version_info(CURLVERSION_NOW);
    if (!(libcurl->features & CURL_VERSION_GSSAPI))
        QSKIP("this libcurl has no GSS-API: Negotiate is not offered");
    if (const char* missing = KerberosRealm::missing())
        QSKIP(missing);
    const std::optional<KerberosRealm> realm = ticket ? std::make_optional<KerberosRealm>() : std::nullopt;
    // No ticket: a credential cache and a Kerberos configuration of the test's own, both empty.
    QTemporaryDir no_kerberos;
    const std::optional<Variable> cache =
        ticket ? std::nullopt : std::make_optional<Variable>("KRB5CCNAME", "FILE:" + no_kerberos.filePath("none").toStdString());
    const std::optional<Variable> configuration =
        ticket ? std::nullopt : std::make_optional<Variable>("KRB5_CONFIG", no_kerberos.filePath("krb5.conf").toStdString());
    HostileServer fake_proxy([&](const HostileServer::Request&) {
        return HostileServer::Reply{"HTTP/1.1 407 Proxy Authentication Required\r\n" + challenge +
                                        "Content-Length: 0\r\n\r\n",
                                    HostileServer::Reply::Then::keep_alive};
    });
    // The proxy's principal is HTTP/localhost, the name in its URL.
    const std::string address = "localhost" + fake_proxy.root_url().substr(fake_proxy.root_url().rfind(':'));
    const std::string sign_in = user.empty() ? std::string() : user + ":Bob-Pass-5c2e@";
    const Service service(Wire::http2);  // through a tunnel, as a request over TLS goes
    const Variable variable(service.proxy_variable(), "http://" + sign_in + address);
    ServiceClient client(service_key, service.base_url(), service.ca_file());
    client.set_retry_policy({0, std::chrono::milliseconds(10), std::chrono::milliseconds(100),
                             std::chrono::milliseconds(60000)});

    const std::string failure = creation_failure(client);

    QVERIFY2(contains(failure, "the proxy http://" + address + " " + report), failure.c_str());
    QVERIFY2(!contains(failure, "Bob-Pass"), failure.c_str());
    const auto asked = fake_proxy.requests();
    QVERIFY(!asked.empty());
    QVERIFY2(!contains(asked.front().header_lines, "Proxy-Authorization"), asked.front().header_lines.c_str());
    std::string schemes_sent;
    for (const auto& request : asked)
        for (const char* scheme : {"Negotiate", "Basic"})
            if (contains(request.header_lines, std::string("Proxy-Authorization: ") + scheme))
                schemes_sent += schemes_sent.empty() ? scheme : std::string(" ") + scheme;
    QCOMPARE(schemes_sent, sent);
    if (sent == "Basic") {
        const std::string bobs = "Proxy-Authorization: Basic " + QByteArray("bob:Bob-Pass-5c2e").toBase64().toStdString();
        QVERIFY2(contains(asked.back().header_lines, bobs), asked.back().header_lines.c_str());
    }
    QCOMPARE(service.fake.requests().size(), size_t(0));
}

// The company's proxy and its own root certificate, both set up on the machine as users have them
// at work: the proxy in GNOME's settings, with sign-in, and the root in the system's store, with
// no SSL_CERT_FILE. The service's certificate verifies once the root is installed, and not before.
void TestProxies::company_root_is_trusted_from_the_system_store()
{
    QTemporaryDir store_folder;
    const QStringList company_root = with_company_root(test_certificates().ca_file, store_folder);
    if (company_root.isEmpty())
        QSKIP("installing a root certificate in a private copy of the system's store needs root, unshare and "
              "update-ca-certificates");
    const TinyProxy proxy(sign_in);
    const Service service(Wire::http2);
    QTemporaryDir home;
    write_gnome_settings(home, QString("mode='manual'\n[system/proxy/http]\nhost='127.0.0.1'\nport=%1\n"
                                       "use-authentication=true\nauthentication-user='zelmo'\n"
                                       "authentication-password='%2'\n[system/proxy/https]\nhost='127.0.0.1'\n"
                                       "port=%1\n")
                                   .arg(proxy.port())
                                   .arg(QString::fromStdString(sign_in.password)));
    const QStringList machine_store = certificate_store();

    const ChildOutput before = run_child(service, gnome_session(home));
    QCOMPARE(before.exit_code, 1);
    QVERIFY2(contains(before.err, "certificate"), before.err.c_str());
    QCOMPARE(service.connections(), 0);
    // Through the proxy, even then.
    const int tunnels_before = proxy.connections_to(service.port());
    QVERIFY(tunnels_before > 0);

    const ChildOutput after = run_child(service, gnome_session(home), company_root);
    QCOMPARE(after.err, std::string());
    QVERIFY(contains(after.out, "reply: Réponse à : Bonjour\n"));
    QVERIFY(service.connections() > 0);
    // The server numbers every connection it accepted, the refused one included.
    QCOMPARE(proxy.connections_to(service.port()), service.connections());
    // The root was installed in the child's store alone: the machine's is as the test found it.
    QCOMPARE(certificate_store(), machine_store);
}

void TestProxies::no_proxy_is_read_as_libcurl_reads_it_data()
{
    QTest::addColumn<std::string>("no_proxy");
    // 1: the exchange goes through the proxy; 0: straight to the service; -1: as the libcurl at
    // hand reads the list (7.88 takes a blank as a separator; 8 reads no name after the first
    // blank that no comma follows).
    QTest::addColumn<int>("through");
    QTest::newRow("an address range") << std::string("10.0.0.0/8,127.0.0.0/8") << 0;
    QTest::newRow("names separated by blanks") << std::string("localhost 127.0.0.1") << -1;
    QTest::newRow("\"*\" among other names, which libcurl takes only alone") << std::string("example.org,*") << 1;
    QTest::newRow("\"*\" alone") << std::string("*") << 0;
    QTest::newRow("another host") << std::string("example.org") << 1;
}

// no_proxy keeps a host from the proxy exactly as libcurl reads it, and the trace says what the
// transfer did: the proxy's own log is the judge. The proxy takes a sign-in, so that a request
// through it goes through a tunnel.
void TestProxies::no_proxy_is_read_as_libcurl_reads_it()
{
    QFETCH(std::string, no_proxy);
    QFETCH(int, through);
    const TinyProxy proxy(sign_in);
    const Service service(Wire::http1);
    const Variable variable(service.proxy_variable(), proxy.url_with_sign_in());
    const Variable exceptions("no_proxy", no_proxy);

    OutputCapture capture;
    const std::string reply = one_exchange(service, "");
    const auto output = capture.finish();

    QCOMPARE(reply, std::string("Réponse à : Bonjour"));
    const bool went_through = proxy.connections_to(service.port()) > 0;
    if (through >= 0)
        QCOMPARE(went_through, through == 1);
    QCOMPARE(proxy.connections_to(service.port()), went_through ? service.connections() : 0);
    QCOMPARE(contains(output.out, "Proxy for "), went_through);
    QCOMPARE(output.err, std::string());
}

// A service that no_proxy keeps from the proxy, and that cannot be reached: the report is the
// service's, and the trace names no proxy, since nothing was ever sent to it. libcurl 7.88 tells
// no port after a connection that failed: the port it tried does.
void TestProxies::server_kept_from_the_proxy_is_reported_as_the_server()
{
    const TinyProxy proxy;
    const Variable variable("http_proxy", proxy.url());
    const Variable exceptions("no_proxy", "127.0.0.1");
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(free_local_port()) + "/v1";
    ServiceClient client(service_key, nowhere, "");
    client.set_retry_policy({0, std::chrono::milliseconds(10), std::chrono::milliseconds(100),
                             std::chrono::milliseconds(60000)});

    OutputCapture capture;
    const std::string failure = creation_failure(client);
    const auto output = capture.finish();

    // libcurl's name for the failure, whose words differ between 7.88 and 8.
    QVERIFY2(contains(failure, std::string("create thread failed: ") + curl_easy_strerror(CURLE_COULDNT_CONNECT)),
             failure.c_str());
    QVERIFY2(!contains(failure, "proxy"), failure.c_str());
    QVERIFY2(!contains(output.out, "Proxy for "), output.out.c_str());
    QVERIFY(!contains(proxy.log(), "Connect (file descriptor"));
}

void TestProxies::failing_proxy_is_named_data()
{
    QTest::addColumn<std::string>("scheme");  // of the proxy's URL
    QTest::addColumn<std::string>("answer");  // the fake proxy's bytes, then it holds the connection
    QTest::addColumn<std::string>("report");  // after "the proxy <scheme>://127.0.0.1:<port> "
    QTest::newRow("a tunnel's answer that never ends") << std::string("http") << std::string("HTTP/1.1 200 OK\r\n")
                                                        << std::string("did not open the way to the server");
    QTest::newRow("a proxy answering garbage") << std::string("http") << std::string("garbage\r\n\r\n")
                                               << std::string("");
    QTest::newRow("SOCKS on a port that is not one") << std::string("socks5h") << std::string()
                                                     << std::string("did not open the way to the server");
}

// A proxy that fails before the request reaches the server makes one report that names it, in
// bounded time; the request does not go straight to the service instead.
void TestProxies::failing_proxy_is_named()
{
    QFETCH(std::string, scheme);
    QFETCH(std::string, answer);
    QFETCH(std::string, report);
    HostileServer fake_proxy([&](const HostileServer::Request&) { return HostileServer::Reply{answer, HostileServer::Reply::Then::hold}; });
    const std::string proxy_url = scheme + "://127.0.0.1" + fake_proxy.root_url().substr(fake_proxy.root_url().rfind(':'));
    const Service service(Wire::http2);
    const Variable variable(service.proxy_variable(), proxy_url);
    ServiceClient client(service_key, service.base_url(), service.ca_file());
    client.set_retry_policy({1, std::chrono::milliseconds(10), std::chrono::milliseconds(100),
                             std::chrono::milliseconds(60000)});
    HttpLimits limits;
    limits.connect = std::chrono::milliseconds(1500);
    client.set_limits(limits);

    const std::string failure = creation_failure(client);
    QVERIFY2(contains(failure, "the proxy " + proxy_url + " " + report), failure.c_str());
    QCOMPARE(service.fake.requests().size(), size_t(0));
}

// A proxy variable that libcurl does not take as a URL stops the request with a report that
// quotes nothing of it (it may hold a password), and nothing goes straight to the service.
void TestProxies::malformed_proxy_url_is_reported_without_its_words()
{
    const Service service(Wire::http1);
    const Variable variable(service.proxy_variable(), "http://zelmo:Zq-secret@[::1:1");
    ServiceClient client(service_key, service.base_url(), service.ca_file());
    OutputCapture capture;
    const std::string failure = creation_failure(client);
    const auto output = capture.finish();
    QVERIFY2(contains(failure, "the proxy that http_proxy names is not a valid URL"), failure.c_str());
    QVERIFY(!contains(failure + output.out + output.err, "Zq-secret"));
    QCOMPARE(service.fake.requests().size(), size_t(0));
}

void TestProxies::proxy_over_tls_is_checked_as_the_service_is_data()
{
    QTest::addColumn<TlsFront::Certificate>("certificate");
    QTest::addColumn<bool>("trusted");
    QTest::newRow("signed by the CA that SSL_CERT_FILE names") << TlsFront::Certificate::test_ca << true;
    QTest::newRow("signed by no CA of the user's") << TlsFront::Certificate::self_signed << false;
}

// A proxy served over TLS (an https:// proxy URL) is checked against the same CA as the service:
// the one that SSL_CERT_FILE names, where the user set it. A certificate that no CA of the user's
// vouches for stops the request before anything reaches the proxy's server, whose report names
// the proxy.
void TestProxies::proxy_over_tls_is_checked_as_the_service_is()
{
    QFETCH(TlsFront::Certificate, certificate);
    QFETCH(bool, trusted);
    if (const char* missing = tls_front_missing())
        QSKIP(missing);
    const TinyProxy proxy;
    const TlsFront front(proxy.port(), certificate);
    const Service service(Wire::http2);
    const Variable variable(service.proxy_variable(), front.url());
    ServiceClient client(service_key, service.base_url(), service.ca_file());
    client.set_retry_policy({0, std::chrono::milliseconds(10), std::chrono::milliseconds(100),
                             std::chrono::milliseconds(60000)});

    const std::string failure = creation_failure(client);

    if (trusted) {
        QCOMPARE(failure, std::string());
        QVERIFY(service.connections() > 0);
        QCOMPARE(proxy.connections_to(service.port()), service.connections());
    } else {
        QVERIFY2(contains(failure, "the proxy " + front.url()), failure.c_str());
        QCOMPARE(proxy.connections_to(service.port()), 0);
        QCOMPARE(service.connections(), 0);
    }
}

// A proxy that relays requests in the clear and ends each client connection after its answer,
// without a word and a moment later (tinyproxy does): a creation sent on that connection in the
// meantime would get no answer, and could not be sent again. Each creation goes on a connection
// of its own, and both are answered.
void TestProxies::creation_goes_on_its_own_connection_to_a_proxy_in_the_clear()
{
    HostileServer proxy([](const HostileServer::Request&) {
        HostileServer::Reply reply{HostileServer::answer(200, R"({"id":"thread_1","object":"thread"})"),
                                   HostileServer::Reply::Then::close};
        reply.close_after = std::chrono::milliseconds(500);
        return reply;
    });
    const std::string service_url = "http://127.0.0.1:" + std::to_string(free_local_port()) + "/v1";
    const Variable variable("http_proxy", proxy.root_url());
    ServiceClient client(service_key, service_url, "");
    client.set_retry_policy({0, std::chrono::milliseconds(10), std::chrono::milliseconds(100),
                             std::chrono::milliseconds(60000)});

    QCOMPARE(creation_failure(client), std::string());
    QCOMPARE(creation_failure(client), std::string());

    const auto relayed = proxy.requests();
    QCOMPARE(relayed.size(), size_t(2));
    for (const HostileServer::Request& request : relayed) {
        QCOMPARE(request.method, std::string("POST"));
        QCOMPARE(request.target, service_url + "/threads");
        QCOMPARE(request.nth_on_connection, 1);
    }
}

void TestProxies::unprocessed_request_goes_again_through_the_tunnel_data()
{
    using Handling = Http2Server::Handling;
    QTest::addColumn<std::string>("target");  // the first creation there is handled as the row says
    QTest::addColumn<Handling>("handling");
    QTest::newRow("REFUSED_STREAM") << std::string("/v1/threads") << Handling::refuse;
    QTest::newRow("GOAWAY (last stream 0), then close") << std::string("/v1/threads") << Handling::go_away_unprocessed;
    QTest::newRow("GOAWAY below the stream of a kept-alive connection")
        << std::string("/v1/threads/thread_1/messages") << Handling::go_away_unprocessed;
    // libcurl 8 tells this one from a connection that died after the server acted in no result.
    if (curl_version_info(CURLVERSION_NOW)->version_num < 0x080000)
        QTest::newRow("REFUSED_STREAM on a kept-alive connection")
            << std::string("/v1/threads/thread_1/messages") << Handling::refuse;
}

// Through a company's proxy, a request that HTTP/2 shows unprocessed goes again exactly as it does
// straight to the server: the proxy's answer to the tunnel's opening is no answer to the request.
void TestProxies::unprocessed_request_goes_again_through_the_tunnel()
{
    using Handling = Http2Server::Handling;
    QFETCH(std::string, target);
    QFETCH(Handling, handling);
    auto handled = std::make_shared<std::atomic<int>>(0);
    const Service service(Wire::http2, [target, handling, handled](const Http2Server::Request& request) {
        return request.method == "POST" && request.path == target && handled->fetch_add(1) == 0 ? handling
                                                                                                 : Handling::answer;
    });
    const TinyProxy proxy;
    const Variable variable(service.proxy_variable(), proxy.url());

    OutputCapture capture;
    const std::string reply = one_exchange(service, "");
    capture.finish();

    QCOMPARE(reply, std::string("Réponse à : Bonjour"));
    std::vector<Http2Server::Request> sent;
    for (const Http2Server::Request& request : service.front->requests()) {
        if (request.method == "POST" && request.path == target)
            sent.push_back(request);
    }
    QCOMPARE(sent.size(), size_t(2));
    QCOMPARE(sent.at(0).handling, handling);
    QCOMPARE(sent.at(1).idempotency_key, sent.at(0).idempotency_key);
    const auto reached = service.fake.requests();
    QCOMPARE(std::count_if(reached.begin(), reached.end(),
                           [&](const RecordedRequest& request) { return request.method == "POST" && request.path == target; }),
             1L);
    QCOMPARE(proxy.connections_to(service.port()), service.connections());
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(child_variable))
        return exchange_in_child();
    QCoreApplication application(argc, argv);
    TestProxies test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_proxies.moc"
