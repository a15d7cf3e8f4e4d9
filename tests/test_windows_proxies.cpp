#include "child_exchange.h"
#include "fake_assistant_service.h"
#include "hostile_server.h"
#include "ignored_events.h"
#include "protocols.h"
#include "service_client.h"
#include "settings.h"

#include "qtest_printers.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QtTest>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <wincred.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

// A company's proxy as the Windows program meets it, under Wine: squid on 127.0.0.1, which signs
// people in with NTLM and checks each answer for real (Samba's ntlm_auth through winbindd, against
// a user of a Samba configuration of its own) and alone knows the service's host name, so that a
// reply can only have come through it. scripts/test-windows-proxies starts squid and Samba, names
// them in the QUORVEL_TEST_SQUID_* variables, runs this test in a Wine prefix of its own, and stops
// them. The proxy is named by a variable or by the system's Internet settings; the user's sign-in
// takes the credential saved for the proxy, as `cmdkey /add` saves one.

namespace {

const std::string service_key = "sk-test-WINPROXY-0123456789-distinctive";

// What the script started, from the environment; null when it did not run this test.
struct Squid {
    int port = 0;
    QString logs;          // squid's log folder, as a Windows path
    std::string user;      // "WINNET\\alice"
    std::string password;  // the user's, which squid's helper checks
    std::string service_host;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
};

std::optional<Squid> squid_from_environment()
{
    if (!qEnvironmentVariableIsSet("QUORVEL_TEST_SQUID_PORT"))
        return std::nullopt;
    Squid squid;
    squid.port = qEnvironmentVariableIntValue("QUORVEL_TEST_SQUID_PORT");
    squid.logs = qEnvironmentVariable("QUORVEL_TEST_SQUID_LOGS");
    squid.user = qEnvironmentVariable("QUORVEL_TEST_SQUID_USER").toStdString();
    squid.password = qEnvironmentVariable("QUORVEL_TEST_SQUID_PASSWORD").toStdString();
    squid.service_host = qEnvironmentVariable("QUORVEL_TEST_SQUID_SERVICE_HOST").toStdString();
    return squid;
}

std::string read_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

// What squid writes to one of its logs from now on.
class LogTail {
public:
    explicit LogTail(QString path) : path_(std::move(path)), start_(read_file(path_).size()) {}
    std::string text() const { return read_file(path_).substr(start_); }

private:
    QString path_;
    size_t start_;
};

std::wstring wide(const std::string& text)
{
    return QString::fromStdString(text).toStdWString();
}

// A credential that Windows keeps for a proxy, as `cmdkey /add:HOST /user:DOMAIN\user /pass`
// saves it, taken out again at the end of the row.
class SavedCredential {
public:
    SavedCredential(const std::string& host, const std::string& user, const std::string& password)
        : host_(wide(host))
    {
        std::wstring user_name = wide(user);
        std::wstring secret = wide(password);
        CREDENTIALW credential{};
        credential.Type = CRED_TYPE_DOMAIN_PASSWORD;
        credential.TargetName = &host_[0];
        credential.UserName = &user_name[0];
        credential.CredentialBlob = reinterpret_cast<LPBYTE>(&secret[0]);
        credential.CredentialBlobSize = static_cast<DWORD>(secret.size() * sizeof(wchar_t));
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        saved_ = CredWriteW(&credential, 0) != FALSE;
    }
    ~SavedCredential() { CredDeleteW(host_.c_str(), CRED_TYPE_DOMAIN_PASSWORD, 0); }
    SavedCredential(const SavedCredential&) = delete;
    SavedCredential& operator=(const SavedCredential&) = delete;

    bool saved() const { return saved_; }

private:
    std::wstring host_;
    bool saved_ = false;
};

// The current user's proxy setting as the Settings app and Internet Options write it: the
// Connections\DefaultConnectionSettings record, removed again at the end of the row.
class InternetSettings {
public:
    static constexpr uint32_t direct = 0x1, manual_proxy = 0x2, pac_file = 0x4;

    InternetSettings(uint32_t flags, const std::string& proxy, const std::string& pac_url)
    {
        std::string record;
        const auto number = [&record](uint32_t value) {
            for (int shift = 0; shift < 32; shift += 8)
                record.push_back(static_cast<char>((value >> shift) & 0xff));
        };
        const auto text = [&](const std::string& value) {
            number(static_cast<uint32_t>(value.size()));
            record += value;
        };
        number(0x46);  // the record's version, as Windows 10 writes it
        number(1);     // how many times it was saved
        number(flags);
        text(proxy);
        text("");  // the exceptions
        text(pac_url);
        record.append(32, '\0');
        written_ = RegSetKeyValueW(HKEY_CURRENT_USER, key, L"DefaultConnectionSettings", REG_BINARY, record.data(),
                                   static_cast<DWORD>(record.size())) == ERROR_SUCCESS;
    }
    ~InternetSettings() { RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"DefaultConnectionSettings"); }
    InternetSettings(const InternetSettings&) = delete;
    InternetSettings& operator=(const InternetSettings&) = delete;

    bool written() const { return written_; }

private:
    static constexpr const wchar_t* key =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
    bool written_ = false;
};

// A child process of this test makes one exchange, as the program does from its settings, in
// place of the tests: the desktop's answer is kept for a process's session.
constexpr const char* child_variable = "QUORVEL_TEST_WINDOWS_PROXY_CHILD";

// `proxy_name` is the variable's name as the user set it.
ChildOutput run_child(const std::string& base_url, const QString& proxy_name, const QString& proxy_variable)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Windows' variable names ignore case: one name stands for both.
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy"})
        environment.remove(name);
    environment.insert(child_variable, "1");
    environment.insert("OPENAI_API_KEY", QString::fromStdString(service_key));
    environment.insert("OPENAI_BASE_URL", QString::fromStdString(base_url));
    if (!proxy_variable.isEmpty())
        environment.insert(proxy_name, proxy_variable);
    return run_exchange_child(environment);
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Squid's log escapes the backslash of DOMAIN\user.
std::string as_squid_logs(const std::string& user)
{
    return QString::fromStdString(user).replace("\\", "\\\\").toStdString();
}

// Squid writes the user as it was given, its domain's case included.
bool contains_ignoring_case(const std::string& text, const std::string& part)
{
    return QString::fromStdString(text).contains(QString::fromStdString(part), Qt::CaseInsensitive);
}

std::string percent_encoded(const std::string& text)
{
    return QUrl::toPercentEncoding(QString::fromStdString(text)).toStdString();
}

enum class Source { variable, variable_in_capitals, record_proxy, record_pac };

}  // namespace

Q_DECLARE_METATYPE(Source)
Q_DECLARE_METATYPE(std::string)

class TestWindowsProxies : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void company_proxy_signs_in_data();
    void company_proxy_signs_in();

private:
    std::optional<Squid> squid_;
};

void TestWindowsProxies::initTestCase()
{
    squid_ = squid_from_environment();
    if (!squid_)
        QSKIP("needs squid and Samba's ntlm_auth on 127.0.0.1, which scripts/test-windows-proxies starts");
}

void TestWindowsProxies::company_proxy_signs_in_data()
{
    QTest::addColumn<Source>("source");
    QTest::addColumn<bool>("saved_credential");
    QTest::addColumn<std::string>("password");  // in the variable's URL, with the user; empty: no user
    QTest::addColumn<std::string>("report");    // empty: the exchange goes through, signed in
    QTest::newRow("the user's sign-in, the variable's proxy")
        << Source::variable << true << std::string() << std::string();
    // The name that docs and peers' guides use on Windows.
    QTest::newRow("the user's sign-in, HTTP_PROXY") << Source::variable_in_capitals << true << std::string()
                                                    << std::string();
    QTest::newRow("the user's sign-in, the system's proxy") << Source::record_proxy << true << std::string()
                                                            << std::string();
    QTest::newRow("the user's sign-in, the system's PAC file") << Source::record_pac << true << std::string()
                                                               << std::string();
    QTest::newRow("no saved credential") << Source::variable << false << std::string()
                                         << std::string("refused the user's Windows sign-in (HTTP 407)");
    QTest::newRow("the domain's user and password in the URL")
        << Source::variable << false << std::string("PASSWORD") << std::string();
    QTest::newRow("a wrong password in the URL") << Source::variable << false << std::string("Wrong-Pass-5d1")
                                                 << std::string("refused the sign-in (HTTP 407)");
}

// The exchange reaches the service through squid, signed in as the user (or with the URL's user
// and password), as squid's own log says; a sign-in that fails is one report that names the
// proxy, never the password, and never a Basic sign-in with an empty password.
void TestWindowsProxies::company_proxy_signs_in()
{
    QFETCH(Source, source);
    QFETCH(bool, saved_credential);
    QFETCH(std::string, password);
    QFETCH(std::string, report);
    const Squid& squid = *squid_;
    if (password == "PASSWORD")
        password = squid.password;
    FakeAssistantService service;
    const std::string base_url = "http://" + squid.service_host + ":" + std::to_string(service.port()) + "/v1";
    HostileServer pac_server([&](const HostileServer::Request&) {
        return HostileServer::Reply{
            HostileServer::answer(200, "function FindProxyForURL(url, host) { return \"PROXY 127.0.0.1:" +
                                           std::to_string(squid.port) + "\"; }\n",
                                  "Content-Type: application/x-ns-proxy-autoconfig\r\n"),
            HostileServer::Reply::Then::close};
    });
    std::optional<InternetSettings> settings;
    if (source == Source::record_proxy)
        settings.emplace(InternetSettings::direct | InternetSettings::manual_proxy,
                         "127.0.0.1:" + std::to_string(squid.port), "");
    if (source == Source::record_pac)
        settings.emplace(InternetSettings::direct | InternetSettings::pac_file, "", pac_server.root_url() + "/proxy.pac");
    QVERIFY(!settings || settings->written());
    std::optional<SavedCredential> credential;
    if (saved_credential) {
        credential.emplace("127.0.0.1", squid.user, squid.password);
        QVERIFY(credential->saved());
    }
    const bool by_variable = source == Source::variable || source == Source::variable_in_capitals;
    QString variable;
    if (by_variable)
        variable = QString::fromStdString(password.empty() ? squid.url()
                                                           : "http://" + percent_encoded(squid.user) + ":" +
                                                                 percent_encoded(password) + "@127.0.0.1:" +
                                                                 std::to_string(squid.port));
    const LogTail access(squid.logs + "\\access.log");
    const LogTail sign_ins(squid.logs + "\\sign-in.log");

    const ChildOutput output =
        run_child(base_url, source == Source::variable_in_capitals ? "HTTP_PROXY" : "http_proxy", variable);

    const std::string tunnel = "CONNECT " + squid.service_host + ":" + std::to_string(service.port());
    const std::string logged = access.text();
    std::printf("squid: %s", logged.c_str());
    std::printf("program: %s%s", output.out.c_str(), output.err.c_str());
    if (report.empty()) {
        QCOMPARE(output.err, std::string());
        QVERIFY2(contains(output.out, "reply: Réponse à : Bonjour"), output.out.c_str());
        QVERIFY(contains(output.out, ": " + squid.url() + " (" +
                                         (by_variable ? "http_proxy" : "the desktop's setting") + ")"));
        QVERIFY2(contains_ignoring_case(logged, "TCP_TUNNEL/200 " + tunnel + " user=" + as_squid_logs(squid.user)),
                 logged.c_str());
        QVERIFY(service.connections() > 0);
        if (source == Source::record_pac)
            QVERIFY(pac_server.count("GET", "/proxy.pac") >= 1);
    } else {
        QCOMPARE(output.exit_code, 1);
        QVERIFY2(contains(output.err, "the proxy " + squid.url() + " " + report), output.err.c_str());
        QVERIFY(!contains(logged, "TCP_TUNNEL/200"));
        QVERIFY(contains(logged, "TCP_DENIED/407 " + tunnel));
        QVERIFY(service.requests().empty());
    }
    QVERIFY(!contains(sign_ins.text(), "Basic"));
    QVERIFY(!contains(output.out + output.err, squid.password));
    if (!password.empty())
        QVERIFY(!contains(output.out + output.err, password));
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(child_variable))
        return exchange_in_child();
    QCoreApplication application(argc, argv);
    TestWindowsProxies test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_windows_proxies.moc"
