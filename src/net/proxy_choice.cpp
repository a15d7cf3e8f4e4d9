#include "proxy_choice.h"

#include "desktop_proxy.h"
#include "libcurl_version.h"
#include "trace.h"
#include "transport_error.h"
#include "url_parts.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

namespace {

std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A variable of the environment; empty when unset. Read, never written, by the workers.
std::string variable(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    return value ? value : "";
}

// The proxy variable that libcurl takes for a scheme, with its name. libcurl reads no HTTP_PROXY:
// a CGI program gets it from a request's header.
std::pair<std::string, std::string> proxy_variable_for(const std::string& scheme)
{
    std::vector<std::string> names;
    if (scheme == "http") {
        names = {"http_proxy"};
    } else {
        names = {scheme + "_proxy", upper(scheme) + "_PROXY"};
    }
    names.insert(names.end(), {"all_proxy", "ALL_PROXY"});
    for (const std::string& name : names) {
        std::string value = variable(name);
        if (!value.empty())
            return {name, value};
    }
    return {};
}

// The hosts kept from every proxy, for libcurl to read by its own rules.
std::string no_proxy_list()
{
    const std::string list = variable("no_proxy");
    return list.empty() ? variable("NO_PROXY") : list;
}

// The proxy that libcurl takes for one the desktop names: "" for none. libproxy and GNOME name a
// SOCKS proxy without its version: SOCKS 5, with the names resolved by the proxy, as browsers
// take it, since a network that needs a proxy may resolve no outside name itself.
std::string curl_proxy(const std::string& desktop_proxy)
{
    if (desktop_proxy.empty() || desktop_proxy == "direct://")
        return "";
    const std::optional<UrlParts> proxy = url_parts(desktop_proxy);
    if (!proxy)
        throw TransportError(TransportError::Kind::proxy, "the desktop names a proxy that is not a URL");
    if (proxy->scheme == "socks")
        return "socks5h" + desktop_proxy.substr(proxy->scheme.size());
    static const std::set<std::string> spoken = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
    if (!spoken.count(proxy->scheme))
        throw TransportError(TransportError::Kind::proxy,
                             "the desktop names a proxy of a kind that is not spoken here (" + proxy->scheme + ")");
    return desktop_proxy;
}

// The desktop's answers, one per scheme, host and port, kept for the session. One thread asks
// the desktop, in the order the questions came; a request waits for its answer with a bound.
// The thread ends once no question has come for a while, but is never joined: an answer that
// never comes must not hold the end of the process.
class DesktopAnswers {
public:
    static constexpr std::chrono::seconds idle_limit{30};

    struct Answer {
        std::string proxy;  // for libcurl; empty: none
        std::string error;  // why there is no answer
    };

    // `key` names the scheme, host and port of `url`.
    Answer answer(const std::string& key, const std::string& url, const StopToken* stop)
    {
        const auto deadline = std::chrono::steady_clock::now() + ProxyChoice::desktop_answer_limit;
        std::unique_lock<std::mutex> lock(mutex_);
        if (!answers_.count(key)) {
            answers_[key];
            questions_.emplace_back(key, url);
            start_thread();
            asked_.notify_one();
        }
        for (;;) {
            const std::optional<Answer>& answer = answers_[key];
            if (answer)
                return *answer;
            if (stop && stop->stop_requested())
                throw TransportError(TransportError::Kind::cancelled,
                                     "stopped while the desktop's proxy setting was read");
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                throw TransportError(TransportError::Kind::proxy,
                                     "the desktop did not say within " +
                                         std::to_string(ProxyChoice::desktop_answer_limit.count()) +
                                         " s which proxy reaches " + key);
            // Short waits, so that a stop is seen at once.
            answered_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(100)));
        }
    }

    // One trace line per server and proxy for the session, so that the user can check the choice.
    void trace_once(const std::string& key, const std::string& line)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!traced_.insert(key).second)
                return;
        }
        trace_line(line);
    }

private:
    void start_thread()
    {
        if (thread_started_)
            return;
        try {
            std::thread([this] { ask_the_desktop(); }).detach();
        } catch (const std::exception&) {
            throw TransportError(TransportError::Kind::other, "could not start the reading of the desktop's proxy");
        }
        thread_started_ = true;
    }

    void ask_the_desktop() noexcept
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            // Idle for a while, the thread ends; the next question starts another.
            if (!asked_.wait_for(lock, idle_limit, [this] { return !questions_.empty(); })) {
                thread_started_ = false;
                return;
            }
            const auto [key, url] = questions_.front();
            questions_.pop_front();
            lock.unlock();
            Answer answer;
            try {
                const std::vector<std::string> proxies = desktop_proxies_for(url);
                answer.proxy = curl_proxy(proxies.empty() ? std::string() : proxies.front());
            } catch (const std::exception& error) {
                answer.error = error.what();
            } catch (...) {
                answer.error = "the desktop's proxy setting could not be read";
            }
            lock.lock();
            answers_[key] = answer;
            answered_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable asked_;
    std::condition_variable answered_;
    std::map<std::string, std::optional<Answer>> answers_;
    std::deque<std::pair<std::string, std::string>> questions_;
    std::set<std::string> traced_;
    bool thread_started_ = false;
};

// Made at the first request that asks, and never destroyed: its thread may outlive everything.
DesktopAnswers& desktop_answers()
{
    static DesktopAnswers& answers = *new DesktopAnswers;
    return answers;
}

// The proxies (as reports show them) that asked, this session, for the user's own sign-in on a
// request in the clear: from then on such requests go to them through a tunnel, signed in.
class ProxiesAskingForSignIn {
public:
    void add(const std::string& proxy)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        proxies_.insert(proxy);
    }
    bool contains(const std::string& proxy)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return proxies_.count(proxy) != 0;
    }

private:
    std::mutex mutex_;
    std::set<std::string> proxies_;
};

ProxiesAskingForSignIn& proxies_asking_for_sign_in()
{
    static ProxiesAskingForSignIn proxies;
    return proxies;
}

}  // namespace

namespace {

// libcurl 8.7 tells whether a transfer used its proxy; older headers do not name the query.
constexpr auto used_proxy_info = static_cast<CURLINFO>(CURLINFO_LONG + 66);
constexpr unsigned int libcurl_with_used_proxy = 0x080700;

// The port libcurl connects to for a proxy whose URL names none.
std::string default_proxy_port(const std::string& scheme)
{
    return scheme == "https" ? "443" : "1080";
}

// The schemes of a proxy's challenge, as its Proxy-Authenticate lines name them: "Basic, NTLM".
std::string scheme_names(unsigned long schemes)
{
    static const std::pair<unsigned long, const char*> names[] = {
        {CURLAUTH_BASIC, "Basic"}, {CURLAUTH_DIGEST, "Digest"}, {CURLAUTH_NEGOTIATE, "Negotiate"},
        {CURLAUTH_NTLM, "NTLM"},   {CURLAUTH_BEARER, "Bearer"},
    };
    std::string text;
    for (const auto& [bit, name] : names) {
        if (schemes & bit)
            text += (text.empty() ? "" : ", ") + std::string(name);
    }
    return text;
}

// A failure of the server's own TLS, once the way through the proxy was open.
bool server_tls_failure(CURLcode code)
{
    switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return true;
    default:
        return false;
    }
}

// The sign-in schemes of the proxy's latest challenge.
unsigned long offered_schemes(CURL* handle)
{
    long offered = 0;
    curl_easy_getinfo(handle, CURLINFO_PROXYAUTH_AVAIL, &offered);
    return static_cast<unsigned long>(offered);
}

void require(CURLcode code, const std::string& what)
{
    if (code != CURLE_OK)
        throw TransportError(TransportError::Kind::proxy, "libcurl refused " + what);
}

}  // namespace

ProxyChoice ProxyChoice::for_url(const std::string& url, const StopToken* stop)
{
    const std::optional<UrlParts> server = url_parts(url, true);
    if (!server)
        throw TransportError(TransportError::Kind::other, "the request's address is not a URL");
    ProxyChoice choice;
    choice.no_proxy_ = no_proxy_list();
    choice.server_ = server->address();
    choice.server_port_ = server->port;
    auto [source, proxy] = proxy_variable_for(server->scheme);
    if (proxy.empty()) {
        const DesktopAnswers::Answer answer = desktop_answers().answer(server->address(), url, stop);
        if (!answer.error.empty())
            throw TransportError(TransportError::Kind::proxy, answer.error);
        proxy = answer.proxy;
        source = "the desktop's setting";
    }
    if (proxy.empty())
        return choice;
    const std::optional<UrlParts> parts = url_parts(proxy);
    // Its words are not quoted: they may hold a password.
    if (!parts)
        throw TransportError(TransportError::Kind::proxy, "the proxy that " + source + " names is not a valid URL");
    // A password of a few characters would mask half of every line instead.
    if (parts->password.size() >= 4)
        register_secret(parts->password);
    choice.url_ = proxy;
    choice.shown_ = parts->address();
    choice.port_ = parts->port.empty() ? default_proxy_port(parts->scheme) : parts->port;
    choice.signs_in_ = !parts->user.empty();
    choice.socks_ = parts->scheme.rfind("socks", 0) == 0;
    if (!choice.signs_in_ && !choice.socks_)
        choice.as_user_ = user_sign_in();
    // A request in the clear goes to the proxy as it is, as browsers send one (a proxy may open
    // tunnels only to port 443), until the proxy asks for the user's own sign-in.
    choice.server_in_the_clear_ = server->scheme == "http";
    choice.sign_in_held_back_ = choice.server_in_the_clear_ && choice.as_user_.schemes != 0 &&
                                !proxies_asking_for_sign_in().contains(choice.shown_);
    choice.tunnel_ = !choice.socks_ && (choice.signs_in_ || (choice.as_user_.schemes != 0 && !choice.sign_in_held_back_));
    choice.source_ = source;
    return choice;
}

void ProxyChoice::apply(CURL* handle) const
{
    // An empty proxy tells libcurl to take none, and to read no variable of its own; without the
    // proxy the request would go straight to its server: it does not go at all.
    require(curl_easy_setopt(handle, CURLOPT_PROXY, url_.c_str()), "the proxy " + shown_);
    require(curl_easy_setopt(handle, CURLOPT_NOPROXY, no_proxy_.c_str()), "the hosts of no_proxy");
    if (as_user_.schemes != 0 && !sign_in_held_back_) {
        // libcurl's empty user and password: the user's own credentials, offered only to the
        // schemes that carry them, so that no empty Basic goes out; and only once the proxy asked
        // for one of them (CURLAUTH_ONLY), since libcurl sends a single scheme at once, unasked,
        // and a Kerberos ticket should not go to a proxy that takes only Basic.
        require(curl_easy_setopt(handle, CURLOPT_PROXYUSERPWD, ":"), "the user's own sign-in");
        require(curl_easy_setopt(handle, CURLOPT_PROXYAUTH, as_user_.schemes | CURLAUTH_ONLY),
                "the schemes of the user's sign-in");
    } else if (signs_in_) {
        require(curl_easy_setopt(handle, CURLOPT_PROXYAUTH, named_user_schemes()), "the schemes of the URL's user");
    } else {
        curl_easy_setopt(handle, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_ANY));
    }
    // To learn which sign-in a proxy takes, libcurl first asks without one, then asks again. Sent
    // to the proxy in plain HTTP, that would be the request itself twice, body included, which
    // the transport refuses; through a tunnel only the tunnel's opening is asked twice.
    if (tunnel_)
        curl_easy_setopt(handle, CURLOPT_HTTPPROXYTUNNEL, 1L);
}

// Whether libcurl took the proxy, or kept the server from it by no_proxy. libcurl 8.7 says so;
// 7.88 only through what it connected to: a tunnel opened, or the proxy's port rather than the
// server's (where both are alike, the proxy, which the transfer was given). Where no connection
// was made, 7.88 gives port 0: the port it tried to open then tells.
bool ProxyChoice::went_through(CURL* handle, const ProxyFacts& facts) const
{
    if (url_.empty())
        return false;
    long used = 0;
    if (libcurl_at_least(libcurl_with_used_proxy) && curl_easy_getinfo(handle, used_proxy_info, &used) == CURLE_OK)
        return used != 0;
    long tunnel_status = 0;
    curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &tunnel_status);
    long port = 0;
    curl_easy_getinfo(handle, CURLINFO_PRIMARY_PORT, &port);
    const std::string connected = std::to_string(port != 0 ? port : facts.port_tried);
    return tunnel_status != 0 || !(connected == server_port_ && connected != port_);
}

bool ProxyChoice::note_use(CURL* handle, const ProxyFacts& facts) const
{
    if (!went_through(handle, facts))
        return false;
    desktop_answers().trace_once(server_ + " " + shown_, "Proxy for " + server_ + ": " + shown_ + " (" + source_ + ")");
    return true;
}

std::optional<TransportError> ProxyChoice::failure(CURL* handle, CURLcode code, const ProxyFacts& facts) const
{
    if (!went_through(handle, facts))
        return std::nullopt;
    long tunnel_status = 0;
    curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &tunnel_status);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    const std::string proxy = "the proxy " + shown_;
    // Some proxies (tinyproxy) answer a wrong password with 401 rather than 407.
    const long refusal = tunnel_status == 407 || tunnel_status == 401 ? tunnel_status
                         : code == CURLE_OK && status == 407        ? status
                                                                    : 0;
    if (refusal == 407 && sign_in_held_back_ && (offered_schemes(handle) & as_user_.schemes) != 0) {
        // The proxy answered in the server's place: the request goes again, through a tunnel.
        proxies_asking_for_sign_in().add(shown_);
        return TransportError(TransportError::Kind::not_processed,
                              proxy + " asks for the user's " + as_user_.name + " sign-in (HTTP 407)");
    }
    if (refusal != 0)
        return TransportError(TransportError::Kind::proxy, refusal_report(handle, refusal, facts.sign_in_sent));
    // SSPI or GSS-API could not make the answer to the proxy's challenge.
    if (code == CURLE_AUTH_ERROR)
        return TransportError(TransportError::Kind::proxy,
                              (as_user_.schemes != 0 ? "the user's " + as_user_.name + " sign-in to "
                                                     : std::string("the sign-in to ")) +
                                  proxy + " failed: " + curl_easy_strerror(code));
    if (code == CURLE_OK || facts.request_sent)
        return std::nullopt;
    if (tunnel_status >= 300)
        return TransportError(TransportError::Kind::proxy,
                              proxy + " would not open a tunnel to the server (HTTP " + std::to_string(tunnel_status) + ")");
    // libcurl's own words may quote the proxy's URL, password included: only its error's name.
    if (code == CURLE_COULDNT_RESOLVE_PROXY || (code == CURLE_COULDNT_CONNECT && tunnel_status == 0))
        return TransportError(TransportError::Kind::not_connected,
                              proxy + " could not be reached: " + curl_easy_strerror(code));
    // Through an open tunnel or SOCKS connection, what failed before the request was the
    // server's TLS: the server's report, not the proxy's.
    const bool way_open = (tunnel_status >= 200 && tunnel_status < 300) || socks_;
    if (way_open && server_tls_failure(code))
        return std::nullopt;
    return TransportError(TransportError::Kind::not_connected,
                          proxy + " did not open the way to the server: " + curl_easy_strerror(code));
}

// A proxy's refusal: of the URL's user and password, of the user's own sign-in, of the user's
// own sign-in that the system could not make, or a sign-in asked for that nothing here
// answers, with the schemes the proxy named.
std::string ProxyChoice::refusal_report(CURL* handle, long status, bool signed_in) const
{
    const std::string proxy = "the proxy " + shown_;
    const std::string code = " (HTTP " + std::to_string(status) + ")";
    if (signs_in_)
        return proxy + " refused the sign-in" + code;
    const unsigned long schemes = offered_schemes(handle);
    if ((schemes & as_user_.schemes) != 0 && signed_in)
        return proxy + " refused the user's " + as_user_.name + " sign-in" + code;
    if ((schemes & as_user_.schemes) != 0)
        return proxy + " asks for the user's " + as_user_.name + " sign-in, and none could be made (" +
               why_no_user_sign_in() + ")" + code;
    const std::string asked = scheme_names(schemes);
    return proxy + " asks for a sign-in" + (asked.empty() ? "" : " (" + asked + ")") + ", and none is set" + code;
}
