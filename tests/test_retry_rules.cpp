// The service client's retry rules, called directly: which failures are sent again, for reads
// and for creations, and how long the client waits first, from the server's hint in any of its
// forms or from the backoff, within their caps.

#include "retry_policy.h"

#include <QDateTime>
#include <QLocale>
#include <QSet>
#include <QtTest>

#include <optional>

namespace {

using Failure = std::optional<TransportError::Kind>;
using Kind = TransportError::Kind;

// An answer with `status` (none at all for 0) and headers written "name: value".
std::optional<HttpResponse> answer(int status, const QStringList& headers = {})
{
    if (status == 0)
        return std::nullopt;
    HttpResponse response;
    response.status = status;
    for (const QString& header : headers) {
        const int colon = header.indexOf(": ");
        response.headers[header.left(colon).toLower().toStdString()] = header.mid(colon + 2).toStdString();
    }
    return response;
}

// The date and time `seconds` from now, as an HTTP date of the given form.
enum class DateForm { imf_fixdate, rfc_850, asctime };
QString http_date(qint64 seconds, DateForm form)
{
    const QDateTime when = QDateTime::currentDateTimeUtc().addSecs(seconds);
    const QLocale c = QLocale::c();
    switch (form) {
    case DateForm::imf_fixdate:
        return c.toString(when, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
    case DateForm::rfc_850:
        return c.toString(when, QStringLiteral("dddd, dd-MMM-yy hh:mm:ss 'GMT'"));
    case DateForm::asctime:
        return c.toString(when, QStringLiteral("ddd MMM ")) + QString("%1").arg(when.date().day(), 2, 10, QChar(' ')) +
               c.toString(when, QStringLiteral(" hh:mm:ss yyyy"));
    }
    return QString();
}

// The backoff of a first retry under the default policy: 500 ms, less up to a quarter.
constexpr int first_backoff_lowest = 375;
constexpr int first_backoff_highest = 500;

}  // namespace

Q_DECLARE_METATYPE(Failure)

class TestRetryRules : public QObject {
    Q_OBJECT
private slots:
    void which_failures_are_sent_again_data();
    void which_failures_are_sent_again();
    void wait_follows_a_usable_server_hint_data();
    void wait_follows_a_usable_server_hint();
    void server_hint_is_honoured_up_to_the_policys_cap();
    void backoff_doubles_up_to_its_cap_data();
    void backoff_doubles_up_to_its_cap();
    void backoff_spreads_the_clients_retries();
};

void TestRetryRules::which_failures_are_sent_again_data()
{
    QTest::addColumn<bool>("read");
    QTest::addColumn<int>("status");  // 0: no answer, the transfer failed
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<bool>("sent_again");

    const Failure none;
    // A read changes nothing on the service: sent again on a busy or failing service, and on a
    // connection that failed at any point.
    QTest::newRow("read, 200") << true << 200 << none << false;
    for (const int status : {400, 401, 403, 404, 409, 422})
        QTest::newRow(qPrintable(QString("read, %1").arg(status))) << true << status << none << false;
    for (const int status : {408, 429, 500, 502, 503, 504, 599})
        QTest::newRow(qPrintable(QString("read, %1").arg(status))) << true << status << none << true;
    QTest::newRow("read, not connected") << true << 0 << Failure(Kind::not_connected) << true;
    QTest::newRow("read, failed after connecting") << true << 0 << Failure(Kind::other) << true;
    QTest::newRow("read, cancelled") << true << 0 << Failure(Kind::cancelled) << false;
    QTest::newRow("read, untrusted peer") << true << 0 << Failure(Kind::untrusted_peer) << false;
    QTest::newRow("read, answer past a cap") << true << 0 << Failure(Kind::bad_answer) << false;

    // A creation only where the service surely did not act on it: refused for the rate, or the
    // connection never made.
    QTest::newRow("creation, 429") << false << 429 << none << true;
    for (const int status : {400, 401, 404, 408, 500, 502, 503, 504})
        QTest::newRow(qPrintable(QString("creation, %1").arg(status))) << false << status << none << false;
    QTest::newRow("creation, not connected") << false << 0 << Failure(Kind::not_connected) << true;
    QTest::newRow("creation, failed after connecting") << false << 0 << Failure(Kind::other) << false;
    QTest::newRow("creation, connection lost once sent") << false << 0 << Failure(Kind::maybe_sent) << false;
    QTest::newRow("creation, cancelled") << false << 0 << Failure(Kind::cancelled) << false;
    QTest::newRow("creation, untrusted peer") << false << 0 << Failure(Kind::untrusted_peer) << false;
    QTest::newRow("creation, answer past a cap") << false << 0 << Failure(Kind::bad_answer) << false;
}

void TestRetryRules::which_failures_are_sent_again()
{
    QFETCH(bool, read);
    QFETCH(int, status);
    QFETCH(Failure, failure);
    QFETCH(bool, sent_again);
    QCOMPARE(should_retry(read, answer(status), failure), sent_again);
}

void TestRetryRules::wait_follows_a_usable_server_hint_data()
{
    QTest::addColumn<int>("status");  // 0: no answer at all
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<int>("lowest_ms");
    QTest::addColumn<int>("highest_ms");

    const auto hint = [](const char* name, int status, const QStringList& headers, int ms) {
        QTest::newRow(name) << status << headers << ms << ms;
    };
    // The backoff of a first retry stands in for a hint that is missing or unusable.
    const auto unusable = [](const char* name, int status, const QStringList& headers) {
        QTest::newRow(name) << status << headers << first_backoff_lowest << first_backoff_highest;
    };

    hint("milliseconds", 429, {"retry-after-ms: 250"}, 250);
    hint("seconds", 429, {"Retry-After: 2"}, 2000);
    hint("fraction of a second", 429, {"Retry-After: 0.05"}, 50);
    hint("at once, in seconds", 429, {"Retry-After: 0"}, 0);
    hint("at once, in milliseconds", 429, {"retry-after-ms: 0"}, 0);
    hint("on a 503 too", 503, {"Retry-After: 1"}, 1000);
    hint("milliseconds before seconds", 429, {"retry-after-ms: 100", "Retry-After: 5"}, 100);
    hint("seconds after unusable milliseconds", 429, {"retry-after-ms: soon", "Retry-After: 2"}, 2000);
    hint("the longest the program waits", 429, {"Retry-After: 60"}, 60000);
    // An HTTP date is read to the second: the wait is what is left of it.
    QTest::newRow("date in 30 s") << 429 << QStringList{"Retry-After: " + http_date(30, DateForm::imf_fixdate)}
                                  << 28000 << 30000;
    QTest::newRow("date in 30 s, RFC 850 form")
        << 429 << QStringList{"Retry-After: " + http_date(30, DateForm::rfc_850)} << 28000 << 30000;
    QTest::newRow("date in 30 s, asctime form")
        << 429 << QStringList{"Retry-After: " + http_date(30, DateForm::asctime)} << 28000 << 30000;

    unusable("no answer at all", 0, {});
    unusable("no hint", 429, {});
    unusable("longer than the program waits", 429, {"Retry-After: 120"});
    unusable("just past the longest wait", 429, {"retry-after-ms: 60001"});
    unusable("date past the longest wait", 429, {"Retry-After: " + http_date(2 * 3600, DateForm::imf_fixdate)});
    unusable("out of any range", 429, {"Retry-After: 1e30"});
    unusable("huge milliseconds", 429, {"retry-after-ms: 1e30"});
    unusable("negative", 429, {"retry-after-ms: -1e30"});
    unusable("negative seconds", 429, {"Retry-After: -5"});
    unusable("date in the past", 429, {"Retry-After: Wed, 21 Oct 2015 07:28:00 GMT"});
    unusable("date a minute ago", 429, {"Retry-After: " + http_date(-60, DateForm::imf_fixdate)});
    unusable("not a number", 429, {"Retry-After: soon"});
    unusable("number then text", 429, {"Retry-After: 12abc"});
    unusable("empty", 429, {"Retry-After: "});
    unusable("infinite", 429, {"retry-after-ms: inf"});
    unusable("not a number, in milliseconds", 429, {"retry-after-ms: nan"});
}

void TestRetryRules::wait_follows_a_usable_server_hint()
{
    QFETCH(int, status);
    QFETCH(QStringList, headers);
    QFETCH(int, lowest_ms);
    QFETCH(int, highest_ms);
    const auto wait = retry_delay(0, answer(status, headers), RetryPolicy{}).count();
    QVERIFY2(wait >= lowest_ms && wait <= highest_ms, std::to_string(wait).c_str());
}

void TestRetryRules::server_hint_is_honoured_up_to_the_policys_cap()
{
    RetryPolicy policy;
    policy.max_server_delay = std::chrono::milliseconds(1000);
    QCOMPARE(retry_delay(0, answer(429, {"Retry-After: 1"}), policy).count(), 1000);
    const auto refused = retry_delay(0, answer(429, {"retry-after-ms: 1001"}), policy).count();
    QVERIFY2(refused >= first_backoff_lowest && refused <= first_backoff_highest, std::to_string(refused).c_str());
}

void TestRetryRules::backoff_doubles_up_to_its_cap_data()
{
    QTest::addColumn<int>("initial_ms");
    QTest::addColumn<int>("max_ms");
    QTest::addColumn<int>("retry");  // 0 for the first
    QTest::addColumn<int>("full_ms");  // the wait before jitter takes up to a quarter off

    QTest::newRow("first") << 500 << 8000 << 0 << 500;
    QTest::newRow("second") << 500 << 8000 << 1 << 1000;
    QTest::newRow("third") << 500 << 8000 << 2 << 2000;
    QTest::newRow("fourth") << 500 << 8000 << 3 << 4000;
    QTest::newRow("reaching the cap") << 500 << 8000 << 4 << 8000;
    QTest::newRow("past the cap") << 500 << 8000 << 5 << 8000;
    QTest::newRow("far past the cap") << 500 << 8000 << 60 << 8000;
    QTest::newRow("past any number") << 500 << 8000 << 5000 << 8000;
    QTest::newRow("other policy") << 100 << 1000 << 3 << 800;
    QTest::newRow("other policy, capped") << 100 << 1000 << 4 << 1000;
}

void TestRetryRules::backoff_doubles_up_to_its_cap()
{
    QFETCH(int, initial_ms);
    QFETCH(int, max_ms);
    QFETCH(int, retry);
    QFETCH(int, full_ms);
    RetryPolicy policy;
    policy.initial_delay = std::chrono::milliseconds(initial_ms);
    policy.max_delay = std::chrono::milliseconds(max_ms);
    for (int draw = 0; draw < 20; ++draw) {
        const auto wait = retry_delay(retry, std::nullopt, policy).count();
        QVERIFY2(wait >= full_ms * 3 / 4 && wait <= full_ms, std::to_string(wait).c_str());
    }
}

// Many clients failing at the same moment do not all come back at the same moment.
void TestRetryRules::backoff_spreads_the_clients_retries()
{
    QSet<qint64> waits;
    for (int draw = 0; draw < 200; ++draw)
        waits.insert(retry_delay(0, std::nullopt, RetryPolicy{}).count());
    QVERIFY2(waits.size() > 10, std::to_string(waits.size()).c_str());
}

QTEST_APPLESS_MAIN(TestRetryRules)
#include "test_retry_rules.moc"
