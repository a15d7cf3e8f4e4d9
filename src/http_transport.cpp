/*
 * Sends one blocking HTTP request at a time per calling thread through libcurl, on easy handles
 * kept in a process-wide pool so that connections outlive a request. send_http borrows a handle,
 * sets its options afresh, and lets libcurl call back into the functions above it for headers,
 * body pieces and cancellation. An HTTP error status such as 404 is returned as a normal response;
 * a transfer that libcurl reports as failed becomes a TransportError. The pool's mutex guards the
 * list of idle handles, not the transfers. Small helpers for URLs and for hiding secrets in text
 * follow.
 */
#include "http_transport.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Threads that arrive during the first call wait in call_once until the global set-up is done, so
// none of them creates a handle too early.
void initialise_curl_once()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using CurlHeaders = std::unique_ptr<curl_slist, CurlDeleter>;

// Easy handles between requests. Each keeps its live connections (and TLS sessions) through
// curl_easy_reset, so a request that takes an idle handle reuses a kept-alive connection instead
// of opening one. A handle serves one thread at a time; libcurl cannot share connections
// between handles used by several threads at once.
class IdleHandles {
public:
    ~IdleHandles() { clear(); }

    CurlHandle take()
    {
        {
            // The lock covers the list and the reset; creating a new handle happens after it is
            // released.
            std::lock_guard<std::mutex> lock(mutex_);
            if (!idle_.empty()) {
                // The handle given back last goes out first, so the connection used most recently
                // is the one tried again.
                CurlHandle handle = std::move(idle_.back());
                idle_.pop_back();
                // The options still point at locals of the request that ended, such as its error
                // buffer and sink; the reset drops them before the next request sets its own.
                curl_easy_reset(handle.get());
                return handle;
            }
        }
        return CurlHandle(curl_easy_init());
    }

    // Handles on loan are not in the list, so running transfers go on and their handles come back
    // to the pool later.
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        idle_.clear();
    }

    void give_back(CurlHandle handle)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // With 32 handles already idle, the 33rd is not stored, and its owner closes it on the way
        // out.
        if (idle_.size() < max_idle)
            idle_.push_back(std::move(handle));
    }

private:
    // Enough for every exchange a person runs at once; beyond it, handles and their
    // connections are closed.
    static constexpr size_t max_idle = 32;
    std::mutex mutex_;
    std::vector<CurlHandle> idle_;
};

IdleHandles& idle_handles()
{
    static IdleHandles handles;
    return handles;
}

// Lends an idle handle for one request and gives it back, whatever happens.
class BorrowedHandle {
public:
    BorrowedHandle() : handle_(idle_handles().take()) {}
    ~BorrowedHandle()
    {
        if (handle_)
            idle_handles().give_back(std::move(handle_));
    }
    BorrowedHandle(const BorrowedHandle&) = delete;
    BorrowedHandle& operator=(const BorrowedHandle&) = delete;

    CURL* get() const { return handle_.get(); }

private:
    CurlHandle handle_;
};

// Borrowed pointers into send_http's locals and its request, valid only while curl_easy_perform
// runs.
struct BodySink {
    CURL* curl;
    HttpResponse* response;
    const std::function<bool(const char*, size_t)>* on_piece;
};

size_t take_body(char* data, size_t size, size_t count, void* user)
{
    auto& sink = *static_cast<BodySink*>(user);
    const size_t bytes = size * count;
    long status = 0;
    // The status line precedes the body, so the code is already known here and decides where each
    // piece goes.
    curl_easy_getinfo(sink.curl, CURLINFO_RESPONSE_CODE, &status);
    // Returning 0 for a non-empty piece tells libcurl that the write failed. It ends the transfer,
    // and send_http throws with kind `other`, not `cancelled`.
    if (*sink.on_piece && status >= 200 && status <= 299)
        return (*sink.on_piece)(data, bytes) ? bytes : 0;
    sink.response->body.append(data, bytes);
    return bytes;
}

// Keeps the headers of the final answer, names in lower case.
size_t keep_header(char* data, size_t size, size_t count, void* user)
{
    auto& headers = *static_cast<std::map<std::string, std::string>*>(user);
    const std::string line(data, size * count);
    // An interim answer or a proxy's reply to CONNECT brings its own header block; clearing at
    // each status line keeps those from mixing with the final one.
    if (line.rfind("HTTP/", 0) == 0)
        headers.clear();  // a new answer starts
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const size_t start = line.find_first_not_of(" \t", colon + 1);
        const size_t end = line.find_last_not_of(" \t\r\n");
        // For "Content-Type: text/html\r\n", start is 14 and end is 22, which gives the 9
        // characters of the value. For a blank value the backward search stops at the colon, so
        // end < start and the value is stored empty.
        headers[name] = start == std::string::npos || end < start ? std::string() : line.substr(start, end - start + 1);
    }
    return size * count;
}

// Time limits, the one on connecting included, arrive as CURLE_OPERATION_TIMEDOUT and so fall
// under `other`.
TransportError::Kind failure_kind(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        return TransportError::Kind::not_connected;
    case CURLE_ABORTED_BY_CALLBACK:
        return TransportError::Kind::cancelled;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        return TransportError::Kind::untrusted_peer;
    default:
        return TransportError::Kind::other;
    }
}

// A non-zero result makes libcurl abort with CURLE_ABORTED_BY_CALLBACK, which failure_kind turns
// into `cancelled`. A null flag means the request cannot be cancelled.
int check_cancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* cancel = static_cast<const std::atomic<bool>*>(user);
    return cancel && cancel->load() ? 1 : 0;
}

CurlHeaders build_headers(const HttpRequest& request)
{
    curl_slist* list = nullptr;
    for (const auto& header : request.headers)
        list = curl_slist_append(list, header.c_str());
    // Send a body at once rather than wait for a "100 Continue" that many servers never send.
    list = curl_slist_append(list, "Expect:");
    return CurlHeaders(list);
}

void set_limits(CURL* handle, const HttpLimits& limits)
{
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    // The stall rule needs both options: a speed under 1 byte per second, held for limits.stall
    // seconds, ends the transfer.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall.count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
}

void set_security(CURL* handle)
{
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // A 3xx answer goes back to the caller as it is, with its Location among the headers.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const char* bundle = std::getenv("SSL_CERT_FILE"); bundle && *bundle)
        curl_easy_setopt(handle, CURLOPT_CAINFO, bundle);
}

std::string describe_failure(CURLcode code, const char* detail)
{
    std::string text = curl_easy_strerror(code);
    // libcurl may leave the buffer empty or repeat its general message there; the detail is added
    // only when it says something more.
    if (detail && *detail && text != detail)
        text += std::string(": ") + detail;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

}  // namespace

HttpResponse send_http(const HttpRequest& request)
{
    initialise_curl_once();
    // Declared before the header list, so it is destroyed after it, and the handle returns to the
    // pool once the request is over, also when an exception leaves this function.
    const BorrowedHandle handle;
    CURL* curl = handle.get();
    if (!curl)
        throw TransportError(TransportError::Kind::not_connected, "could not start an HTTP request");
    HttpResponse response;
    char error_detail[CURL_ERROR_SIZE] = {};
    const CurlHeaders headers = build_headers(request);

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    if (request.body) {
        // The explicit size lets a body with zero bytes go out whole. POSTFIELDS does not copy, so
        // request.body must stay unchanged until the transfer ends.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
    }
    // Keeps libcurl from using signals for time-outs, which would not suit a process with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_detail);
    BodySink sink{curl, &response, &request.on_body_piece};
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, take_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, keep_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
    // libcurl calls check_cancel only when progress reporting is on, so cancelling depends on this
    // line.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, check_cancel);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, request.cancel);
    set_limits(curl, request.limits);
    set_security(curl);

    const CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK)
        throw TransportError(failure_kind(code), describe_failure(code, error_detail));
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

void close_idle_connections()
{
    idle_handles().clear();
}

// An absent header and one with a blank value both give an empty string.
std::string HttpResponse::header(const std::string& lower_case_name) const
{
    const auto found = headers.find(lower_case_name);
    return found == headers.end() ? std::string() : found->second;
}

std::string without_trailing_slashes(std::string url)
{
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

// "a/b c" becomes "a%2Fb%20c", so a slash in the text cannot start another segment.
std::string encode_path_segment(const std::string& text)
{
    // The handle argument is not used by libcurl since 7.82.
    char* encoded = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
    if (!encoded)
        throw TransportError(TransportError::Kind::other, "could not encode a URL path segment");
    std::string result(encoded);
    curl_free(encoded);
    return result;
}

namespace {

void replace_all(std::string& text, const std::string& needle, const std::string& replacement)
{
    // An empty needle is found at every position, so the loop below would never end.
    if (needle.empty())
        return;
    // The search resumes after the inserted text, so a replacement that contains the needle is not
    // replaced again.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + replacement.size()))
        text.replace(at, needle.size(), replacement);
}

}  // namespace

// With the secret "p/w", both "p/w" and "p%2Fw" become "***". A secret that encoding leaves
// unchanged is already gone after the first pass.
std::string redact_secret(std::string text, const std::string& secret)
{
    if (secret.empty())
        return text;
    replace_all(text, secret, "***");
    replace_all(text, encode_path_segment(secret), "***");
    return text;
}
