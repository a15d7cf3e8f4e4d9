#include "proxy_choice.h"

#include "desktop_proxy.h"
#include "trace.h"
#include "transport_error.h"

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

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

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

// The scheme, host and port of a URL; the scheme "http" when the URL names none, as libcurl
// takes a proxy variable without one. The user and password, should the URL hold them, are
// left out.
struct Address {
    std::string scheme;
    std::string host;
    std::string port;

    std::string text() const { return scheme + "://" + host + (port.empty() ? "" : ":" + port); }
};

Address address_of(const std::string& url)
{
    Address address;
    std::string rest = url;
    const size_t separator = url.find("://");
    address.scheme = separator == std::string::npos ? "http" : lower(url.substr(0, separator));
    if (separator != std::string::npos)
        rest = url.substr(separator + 3);
    // A password may hold '/' or '@' unencoded: the host follows the last '@' of the URL, since
    // a proxy's URL has no path, and a server's URL here never holds a '@' in its path.
    const size_t at = rest.rfind('@');
    if (at != std::string::npos)
        rest = rest.substr(at + 1);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    const size_t host_end = rest[0] == '[' ? rest.find(']') + 1 : rest.find(':');
    address.host = lower(rest.substr(0, host_end));
    if (host_end != std::string::npos && host_end < rest.size() && rest[host_end] == ':')
        address.port = rest.substr(host_end + 1);
    if (address.port.empty() && separator != std::string::npos)
        address.port = address.scheme == "https" ? "443" : address.scheme == "http" ? "80" : "";
    return address;
}

// Whether no_proxy (or NO_PROXY) keeps the host away from every proxy, as libcurl reads it: "*"
// for every host, or names separated by commas, each matching itself and the names under it.
bool kept_from_proxies(const std::string& host)
{
    std::string list = variable("no_proxy");
    if (list.empty())
        list = variable("NO_PROXY");
    size_t start = 0;
    while (start <= list.size()) {
        const size_t end = std::min(list.find(',', start), list.size());
        std::string name = list.substr(start, end - start);
        start = end + 1;
        name.erase(0, name.find_first_not_of(" \t"));
        name.erase(name.find_last_not_of(" \t") + 1);
        if (name == "*")
            return true;
        name = lower(name);
        while (!name.empty() && name.front() == '.')
            name.erase(0, 1);
        if (name.empty())
            continue;
        if (host == name || (host.size() > name.size() && host.compare(host.size() - name.size(), name.size(), name) == 0 &&
                             host[host.size() - name.size() - 1] == '.'))
            return true;
    }
    return false;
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

// The password of a proxy's URL, percent-decoded; empty when it holds none.
std::string password_of(const std::string& proxy)
{
    const size_t separator = proxy.find("://");
    const size_t start = separator == std::string::npos ? 0 : separator + 3;
    const size_t at = proxy.rfind('@');
    if (at == std::string::npos || at < start)
        return "";
    const size_t colon = proxy.find(':', start);
    if (colon == std::string::npos || colon > at)
        return "";
    std::string password;
    for (size_t i = colon + 1; i < at; ++i) {
        if (proxy[i] == '%' && i + 2 < at && std::isxdigit(static_cast<unsigned char>(proxy[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(proxy[i + 2]))) {
            password += static_cast<char>(std::stoi(proxy.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            password += proxy[i];
        }
    }
    return password;
}

// Whether a proxy is an HTTP one that takes a sign-in.
bool http_proxy_with_sign_in(const std::string& proxy)
{
    const std::string scheme = address_of(proxy).scheme;
    return (scheme == "http" || scheme == "https") && proxy.rfind('@') != std::string::npos;
}

// A proxy's password is masked in every line the program writes, should a line ever quote the
// proxy's URL. A password of a few characters would mask half of every line instead.
void mask_password_of(const std::string& proxy)
{
    const std::string password = password_of(proxy);
    if (password.size() >= 4)
        register_secret(password);
}

// The proxy that libcurl takes for one the desktop names: "" for none. libproxy and GNOME name a
// SOCKS proxy without its version: SOCKS 5, with the names resolved by the proxy, as browsers
// take it, since a network that needs a proxy may resolve no outside name itself.
std::string curl_proxy(const std::string& desktop_proxy)
{
    const size_t separator = desktop_proxy.find("://");
    const std::string scheme = lower(desktop_proxy.substr(0, separator));
    if (desktop_proxy.empty() || scheme == "direct")
        return "";
    if (separator == std::string::npos)
        throw TransportError(TransportError::Kind::proxy, "the desktop names a proxy without a scheme");
    if (scheme == "socks")
        return "socks5h" + desktop_proxy.substr(separator);
    static const std::set<std::string> spoken = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
    if (!spoken.count(scheme))
        throw TransportError(TransportError::Kind::proxy,
                             "the desktop names a proxy of a kind that is not spoken here (" + scheme + ")");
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

    Answer answer(const Address& address, const std::string& url, const StopToken* stop)
    {
        const std::string key = address.text();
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

}  // namespace

ProxyChoice ProxyChoice::for_url(const std::string& url, const StopToken* stop)
{
    ProxyChoice choice;
    const Address server = address_of(url);
    if (kept_from_proxies(server.host))
        return choice;
    const auto [name, value] = proxy_variable_for(server.scheme);
    if (!value.empty()) {
        choice.shown_ = address_of(value).text();
        mask_password_of(value);
        choice.tunnel_ = http_proxy_with_sign_in(value);
        desktop_answers().trace_once(server.text() + " " + choice.shown_,
                                     "Proxy for " + server.text() + ": " + choice.shown_ + " (" + name + ")");
        return choice;
    }
    const DesktopAnswers::Answer answer = desktop_answers().answer(server, url, stop);
    if (!answer.error.empty())
        throw TransportError(TransportError::Kind::proxy, answer.error);
    if (!answer.proxy.empty()) {
        choice.url_ = answer.proxy;
        choice.shown_ = address_of(answer.proxy).text();
        mask_password_of(answer.proxy);
        choice.tunnel_ = http_proxy_with_sign_in(answer.proxy);
        desktop_answers().trace_once(server.text() + " " + choice.shown_, "Proxy for " + server.text() + ": " +
                                                                              choice.shown_ + " (the desktop's setting)");
    }
    return choice;
}

void ProxyChoice::apply(CURL* handle) const
{
    // Without the proxy the request would go straight to its server: it does not go at all.
    if (!url_.empty() && curl_easy_setopt(handle, CURLOPT_PROXY, url_.c_str()) != CURLE_OK)
        throw TransportError(TransportError::Kind::proxy, "libcurl refused the proxy " + shown_);
    curl_easy_setopt(handle, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_ANY));
    // To learn which sign-in a proxy takes, libcurl first asks without one, then asks again. Sent
    // to the proxy in plain HTTP, that would be the request itself twice, body included, which
    // the transport refuses; through a tunnel only the tunnel's opening is asked twice.
    if (tunnel_)
        curl_easy_setopt(handle, CURLOPT_HTTPPROXYTUNNEL, 1L);
}

std::optional<TransportError> ProxyChoice::failure(CURL* handle, CURLcode code) const
{
    if (shown_.empty())
        return std::nullopt;
    long tunnel_status = 0;
    curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &tunnel_status);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // Some proxies (tinyproxy) answer a wrong password with 401 rather than 407.
    if (tunnel_status == 407 || tunnel_status == 401 || (code == CURLE_OK && status == 407))
        return TransportError(TransportError::Kind::proxy, "the proxy " + shown_ + " refused the sign-in (HTTP " +
                                                               std::to_string(code == CURLE_OK ? status : tunnel_status) + ")");
    if (code != CURLE_OK && tunnel_status >= 300)
        return TransportError(TransportError::Kind::proxy, "the proxy " + shown_ +
                                                               " would not open a tunnel to the server (HTTP " +
                                                               std::to_string(tunnel_status) + ")");
    // libcurl's own words may quote the proxy's URL, password included: only its error's name.
    if (code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_PROXY || (code == CURLE_COULDNT_CONNECT && tunnel_status == 0))
        return TransportError(TransportError::Kind::not_connected,
                              "the proxy " + shown_ + " could not be reached: " + curl_easy_strerror(code));
    return std::nullopt;
}
