#include "curl_handles.h"

#include "socket_input.h"
#include "system_tls.h"
#include "transport_error.h"

#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

void initialise_curl_once()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

long http_version(CURL* handle)
{
    long version = 0;
    return curl_easy_getinfo(handle, CURLINFO_HTTP_VERSION, &version) == CURLE_OK ? version : 0;
}

// The socket of a handle's HTTP/1.x connection, which the pool watches while the handle is idle;
// none for HTTP/2, whose frames name their stream, so that no stray answer passes for another's.
curl_socket_t http1_socket(CURL* handle)
{
    const long version = http_version(handle);
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (version == 0 || version >= CURL_HTTP_VERSION_2_0 ||
        curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK)
        return CURL_SOCKET_BAD;
    return socket;
}

// Bytes that wait on an idle HTTP/1.x connection were sent before any request asked for them: a
// broken server or intermediary's second answer, which libcurl 7.88 would hand to the next
// request on that connection as its own answer. Such a connection, and its handle, is closed.
bool holds_unasked_bytes(curl_socket_t socket)
{
    return socket != CURL_SOCKET_BAD && socket_input_waiting(socket);
}

// Easy handles between requests. Each keeps its live connection (and TLS sessions) through
// curl_easy_reset, so a request that takes an idle handle reuses a kept-alive connection instead
// of opening one. A handle serves one thread at a time; libcurl cannot share connections
// between handles used by several threads at once.
class IdleHandles {
public:
    ~IdleHandles() { clear(); }

    // With whether the handle's kept-alive connection speaks HTTP/2; false for a new handle.
    std::pair<CurlHandle, bool> take()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            while (!idle_.empty()) {
                Idle idle = std::move(idle_.back());
                idle_.pop_back();
                if (holds_unasked_bytes(idle.watched))
                    continue;
                curl_easy_reset(idle.handle.get());
                return {std::move(idle.handle), idle.http2};
            }
        }
        initialise_curl_once();
        return {CurlHandle(curl_easy_init()), false};
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        idle_.clear();
    }

    void give_back(CurlHandle handle)
    {
        const curl_socket_t watched = http1_socket(handle.get());
        if (holds_unasked_bytes(watched))
            return;
        const bool http2 = http_version(handle.get()) == CURL_HTTP_VERSION_2_0;
        std::lock_guard<std::mutex> lock(mutex_);
        if (idle_.size() < max_idle)
            idle_.push_back({std::move(handle), watched, http2});
    }

private:
    struct Idle {
        CurlHandle handle;
        curl_socket_t watched;
        bool http2;
    };

    // Enough for every exchange a person runs at once; beyond it, handles and their
    // connections are closed.
    static constexpr size_t max_idle = 32;
    std::mutex mutex_;
    std::vector<Idle> idle_;
};

IdleHandles& idle_handles()
{
    static IdleHandles handles;
    return handles;
}

}  // namespace

BorrowedHandle::BorrowedHandle()
{
    std::tie(handle_, kept_alive_http2_) = idle_handles().take();
}

BorrowedHandle::~BorrowedHandle()
{
    if (handle_)
        idle_handles().give_back(std::move(handle_));
}

namespace {

// A security option that libcurl does not take must stop the request, not weaken it.
void require(CURLcode code, const char* option)
{
    if (code != CURLE_OK)
        throw TransportError(TransportError::Kind::other, std::string("libcurl refused the option ") + option);
}

}  // namespace

void set_common_options(CURL* handle, const std::string& ca_file)
{
    require(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https"), "PROTOCOLS_STR");
    require(curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L), "FOLLOWLOCATION");
    // A proxy reached over TLS (an https:// proxy) is checked as the server is, against the same
    // CA: libcurl keeps a second set of options for it.
    require(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L), "SSL_VERIFYPEER");
    require(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L), "SSL_VERIFYHOST");
    require(curl_easy_setopt(handle, CURLOPT_PROXY_SSL_VERIFYPEER, 1L), "PROXY_SSL_VERIFYPEER");
    require(curl_easy_setopt(handle, CURLOPT_PROXY_SSL_VERIFYHOST, 2L), "PROXY_SSL_VERIFYHOST");
    if (!ca_file.empty()) {
        require(curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file.c_str()), "CAINFO");
        require(curl_easy_setopt(handle, CURLOPT_PROXY_CAINFO, ca_file.c_str()), "PROXY_CAINFO");
    }
    set_system_tls_options(handle);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // One live connection a handle, the one the pool watches while the handle is idle.
    curl_easy_setopt(handle, CURLOPT_MAXCONNECTS, 1L);
    // A handle closed while its name look-up still runs does not wait for it: closing the
    // window ends the process at once even when a look-up hangs.
    curl_easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L);
}
