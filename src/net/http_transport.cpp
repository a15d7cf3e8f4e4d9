#include "http_transport.h"

#include "curl_handles.h"
#include "dead_path.h"
#include "libcurl_lines.h"
#include "libcurl_version.h"
#include "proxy_choice.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <string_view>

namespace {

using CurlHeaders = std::unique_ptr<curl_slist, CurlDeleter>;

// Once a streaming consumer has all it needs over HTTP/1.1, the rest of the answer is still read,
// so that its connection can serve the next request: a server ends its stream at once after the
// last event. One that goes on past these bounds has its transfer ended there. (libcurl looks at
// the bound in its progress calls, about once a second on a silent connection.)
constexpr std::chrono::seconds drain_time{1};
constexpr size_t drain_bytes = 64 * 1024;

constexpr unsigned int libcurl_8 = 0x080000;

// What libcurl's informational lines say of the HTTP/2 stream that carries a request, where no
// info query tells it: whether the stream lies above the last stream id of the server's GOAWAY,
// one of the two requests that RFC 9113 (8.7) names as surely not acted on. The other, a stream
// refused with REFUSED_STREAM, libcurl sends again by itself (see before_each_sending).
class StreamNotes {
public:
    // Reads one informational line. `failed_before` tells whether libcurl had already reported a
    // failure of the transfer (in its error buffer) when it wrote the line.
    void read(std::string_view line, bool failed_before) noexcept
    {
        if (const auto id = libcurl_lines::opened_stream(line)) {
            // A new stream (libcurl may send a request again on its own): what was said of the
            // former one does not hold for it.
            *this = StreamNotes();
            stream_id_ = *id;
        } else if (stream_id_ == 0 || failed_before) {
            // Before the stream, or once the transfer failed otherwise, nothing counts.
        } else if (const auto last = libcurl_lines::goaway_last_stream(line)) {
            // A server may send several GOAWAY frames; the highest id counts, should one rise.
            goaway_last_stream_ = std::max(goaway_last_stream_, *last);
        }
    }

    // The server surely did not act on the request.
    bool above_goaway() const { return goaway_last_stream_ >= 0 && stream_id_ > goaway_last_stream_; }

private:
    long stream_id_ = 0;
    long goaway_last_stream_ = -1;
};

// One request in flight: what the callbacks read and fill. A callback never lets an exception
// out into libcurl: it records the failure and tells libcurl to stop.
struct Transfer {
    Transfer(const HttpRequest& request, Sendings& sendings, const BorrowedHandle& handle)
        : request(request), sendings(sendings), curl(handle.get()), kept_alive_http2(handle.kept_alive_http2())
    {
    }

    const HttpRequest& request;
    Sendings& sendings;
    CURL* curl;
    char error_detail[CURL_ERROR_SIZE] = {};
    HttpResponse response;
    // Of the latest sending: the bytes of its answer. A proxy's answer to the opening of a tunnel
    // comes before the sending, and is not counted.
    size_t header_bytes = 0;
    size_t body_bytes = 0;
    int attempts = 0;
    StreamNotes stream_notes;
    // The connections libcurl opened for this transfer, and whether the latest sending went on
    // one of them rather than on a kept-alive connection.
    int connections_opened = 0;
    int connections_at_sending = 0;
    bool sending_on_new_connection = false;
    // The handle's kept-alive connection, on which a first sending goes unless libcurl opens a
    // new one, speaks HTTP/2.
    bool kept_alive_http2 = false;
    // Whether any request libcurl wrote to the proxy (the tunnel's opening, or a request in the
    // clear) carried a sign-in: the request's own bytes, as it sent them.
    bool proxy_sign_in_sent = false;
    // The port of the last connection libcurl tried to open, whether or not it opened.
    long port_tried = 0;

    ProxyFacts proxy_facts() const { return {attempts > 0, proxy_sign_in_sent, port_tried}; }
    // The transfer was ended on purpose before its end: the consumer had all it needed, or the
    // kept part of an error answer was full.
    bool ended_early = false;
    // When the streaming consumer had all it needed; what comes after is read and dropped.
    std::optional<std::chrono::steady_clock::time_point> consumer_satisfied;
    size_t drained_bytes = 0;
    std::optional<TransportError> failure;

    bool no_answer_byte() const { return header_bytes == 0 && body_bytes == 0; }

    // libcurl's result for a transfer that a callback ended on purpose.
    bool ended_on_purpose(CURLcode code) const
    {
        return ended_early && (code == CURLE_WRITE_ERROR || code == CURLE_ABORTED_BY_CALLBACK);
    }

    // HTTP/2 said that the server did not act on the latest sending: its stream lies above the
    // last stream id of the server's GOAWAY, and not a byte of answer came.
    bool unprocessed() const { return no_answer_byte() && stream_notes.above_goaway(); }

    // The same, as libcurl starts to send the request again by itself. It does so on a fresh
    // connection in two cases alone: an HTTP/2 stream refused (REFUSED_STREAM, which libcurl 8
    // also makes of a stream above a GOAWAY's last id), and a kept-alive connection that gave no
    // byte of answer, which may have died before or after the server read the request. So a
    // sending again after one on a connection of its own follows a refusal; and with libcurl 7,
    // after one on a kept-alive HTTP/2 connection too, since libcurl 7 fails the stream of an
    // HTTP/2 connection that dies ("not closed cleanly") and does not send it again. libcurl 8
    // sends it again, as it does a refused one, and tells the two apart in no result.
    bool unprocessed_as_sent_again() const
    {
        const bool refused_on_kept_alive_http2 =
            attempts == 1 && !sending_on_new_connection && kept_alive_http2 && !libcurl_at_least(libcurl_8);
        return no_answer_byte() &&
               (sending_on_new_connection || refused_on_kept_alive_http2 || stream_notes.above_goaway());
    }

    // libcurl, sending a request again by itself after a kept-alive connection gave no byte of
    // answer, could not connect anew (a server restarting refuses connections). That says
    // nothing of the sending before, which the server may have read and acted on: a request with
    // a body is then maybe received, never "not sent".
    bool reconnect_failed_after_sending(TransportError::Kind kind) const
    {
        return kind == TransportError::Kind::not_connected && attempts > 0 && request.body;
    }

    // A new sending starts: libcurl has its connection, and what is counted is its answer's.
    void start_sending()
    {
        ++attempts;
        header_bytes = 0;
        body_bytes = 0;
        sending_on_new_connection = connections_opened > connections_at_sending;
        connections_at_sending = connections_opened;
    }

    TransportError unprocessed_error() const
    {
        return TransportError(TransportError::Kind::not_processed,
                              std::string("the server did not process the request (HTTP/2 ") +
                                  (stream_notes.above_goaway() ? "GOAWAY below its stream" : "REFUSED_STREAM") + ")");
    }

    long status() const
    {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        return status;
    }

    // The value a libcurl callback returns to stop the transfer with this failure. May throw:
    // only within a callback's `try`.
    size_t fail(TransportError::Kind kind, const std::string& text)
    {
        if (!failure)
            failure.emplace(kind, text);
        return 0;
    }

    // The same, for a callback's `catch` and wherever nothing may throw. Should even the words
    // not fit in memory, libcurl's own report of the stop stands in for them.
    size_t fail(TransportError::Kind kind, const char* what, const char* detail = nullptr) noexcept
    {
        try {
            return fail(kind, detail ? std::string(what) + ": " + detail : std::string(what));
        } catch (...) {
            return 0;
        }
    }
};

std::string mebibytes(size_t bytes)
{
    return std::to_string(bytes / (1024 * 1024)) + " MiB";
}

// What follows the piece that satisfied the consumer, up to the drain's bound.
size_t drain(Transfer& transfer, size_t bytes)
{
    transfer.drained_bytes += bytes;
    if (transfer.drained_bytes <= drain_bytes)
        return bytes;
    transfer.ended_early = true;
    return 0;
}

bool on_http2(CURL* curl)
{
    long version = 0;
    return curl_easy_getinfo(curl, CURLINFO_HTTP_VERSION, &version) == CURLE_OK && version == CURL_HTTP_VERSION_2_0;
}

size_t keep_successful_body(Transfer& transfer, const char* data, size_t bytes)
{
    const HttpRequest& request = transfer.request;
    if (transfer.consumer_satisfied)
        return drain(transfer, bytes);
    if (request.on_body_piece) {
        switch (request.on_body_piece(data, bytes)) {
        case PieceVerdict::more:
            return bytes;
        case PieceVerdict::enough:
            transfer.consumer_satisfied = std::chrono::steady_clock::now();
            // On HTTP/2 the transfer ends here, which resets its stream alone: the reply is not
            // kept waiting for a server that holds the stream open after its last event.
            if (!on_http2(transfer.curl))
                return bytes;
            transfer.ended_early = true;
            return 0;
        case PieceVerdict::stop:
            return transfer.fail(TransportError::Kind::bad_answer, "the answer was refused as it arrived");
        }
    }
    if (transfer.response.body.size() + bytes > request.max_body_bytes)
        return transfer.fail(TransportError::Kind::bad_answer,
                             "the answer is larger than " + mebibytes(request.max_body_bytes));
    transfer.response.body.append(data, bytes);
    return bytes;
}

// Of an error answer only the beginning is kept; the rest is not even read.
size_t keep_error_body(Transfer& transfer, const char* data, size_t bytes)
{
    std::string& body = transfer.response.body;
    const size_t room = http_caps::error_body_bytes - body.size();
    body.append(data, std::min(room, bytes));
    if (bytes <= room)
        return bytes;
    transfer.ended_early = true;
    return 0;
}

// libcurl's callbacks are C: no exception may leave them.
size_t take_body(char* data, size_t size, size_t count, void* user) noexcept
{
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.body_bytes += size * count;
    try {
        const long status = transfer.status();
        if (status >= 200 && status <= 299)
            return keep_successful_body(transfer, data, size * count);
        return keep_error_body(transfer, data, size * count);
    } catch (const std::exception& error) {
        return transfer.fail(TransportError::Kind::bad_answer, "reading the answer failed", error.what());
    } catch (...) {
        return transfer.fail(TransportError::Kind::bad_answer, "reading the answer failed");
    }
}

void keep_header_line(std::map<std::string, std::string>& headers, const std::string& line)
{
    if (line.rfind("HTTP/", 0) == 0)
        headers.clear();  // a new answer starts
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
        return;
    std::string name = line.substr(0, colon);
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t start = line.find_first_not_of(" \t", colon + 1);
    const size_t end = line.find_last_not_of(" \t\r\n");
    headers[name] = start == std::string::npos || end < start ? std::string() : line.substr(start, end - start + 1);
}

// Keeps the headers of the final answer, names in lower case.
size_t take_header(char* data, size_t size, size_t count, void* user) noexcept
{
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    transfer.header_bytes += bytes;
    if (transfer.header_bytes > http_caps::header_bytes)
        return transfer.fail(TransportError::Kind::bad_answer, "the answer's headers are too large");
    try {
        keep_header_line(transfer.response.headers, std::string(data, bytes));
        return bytes;
    } catch (...) {
        return transfer.fail(TransportError::Kind::bad_answer, "reading the answer's headers failed");
    }
}

// libcurl calls this before each sending of the request, once it has a connection (and its
// tunnel), its own second attempts included. A request with a body goes again only when the
// server surely did not act on it; a read may go again, as long as its sendings last.
int before_each_sending(void* user, char*, char*, int, int) noexcept
{
    auto& transfer = *static_cast<Transfer*>(user);
    try {
        const bool again = transfer.attempts > 0;
        const bool unprocessed = again && transfer.unprocessed_as_sent_again();
        const std::optional<TransportError> why = unprocessed ? std::optional(transfer.unprocessed_error()) : std::nullopt;
        transfer.start_sending();
        if (again && transfer.request.body && !unprocessed) {
            transfer.fail(TransportError::Kind::maybe_sent,
                          "the connection closed before the server answered; the request is not sent again, "
                          "since the server may have received it");
            return CURL_PREREQFUNC_ABORT;
        }
        if (transfer.sendings.take())
            return CURL_PREREQFUNC_OK;
        transfer.fail(TransportError::Kind::sent_enough,
                      std::string(why ? why->what() : "the connection closed before the server answered") + "; " +
                          transfer.sendings.spent());
    } catch (...) {
        transfer.fail(TransportError::Kind::other, "the request could not be sent again");
    }
    return CURL_PREREQFUNC_ABORT;
}

// The port of an IPv4 or IPv6 address: on every system the two bytes after the family, in
// network order, in sockaddr_in as in sockaddr_in6; 0 for any other family.
long port_of(const sockaddr& address)
{
    if (address.sa_family != AF_INET && address.sa_family != AF_INET6)
        return 0;
    return static_cast<unsigned char>(address.sa_data[0]) << 8 | static_cast<unsigned char>(address.sa_data[1]);
}

// libcurl asks this for each socket it would connect: the one it would open itself (a plain
// socket()), with the port it is for noted.
curl_socket_t open_noted_socket(void* user, curlsocktype, curl_sockaddr* address) noexcept
{
    static_cast<Transfer*>(user)->port_tried = port_of(address->addr);
    return ::socket(address->family, address->socktype, address->protocol);
}

// libcurl calls this for each socket it opens for the transfer, before it connects.
int count_new_connection(void* user, curl_socket_t socket, curlsocktype purpose) noexcept
{
    if (purpose == CURLSOCKTYPE_IPCXN) {
        ++static_cast<Transfer*>(user)->connections_opened;
        bound_unacknowledged_time(socket);
    }
    return CURL_SOCKOPT_OK;
}

// Whether a request's header block, as libcurl sent it, holds a Proxy-Authorization line.
bool carries_proxy_sign_in(std::string_view header)
{
    constexpr std::string_view name = "\nproxy-authorization:";
    const auto same = [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; };
    return std::search(header.begin(), header.end(), name.begin(), name.end(), same) != header.end();
}

// libcurl's informational lines, read for what they say of the request's HTTP/2 stream; and the
// headers it sent, for whether a sign-in went to the proxy.
int note_stream_events(CURL*, curl_infotype type, char* text, size_t size, void* user) noexcept
{
    auto& transfer = *static_cast<Transfer*>(user);
    if (type == CURLINFO_TEXT)
        transfer.stream_notes.read(std::string_view(text, size), transfer.error_detail[0] != '\0');
    else if (type == CURLINFO_HEADER_OUT && carries_proxy_sign_in(std::string_view(text, size)))
        transfer.proxy_sign_in_sent = true;
    return 0;
}

int check_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept
{
    auto& transfer = *static_cast<Transfer*>(user);
    const HttpRequest& request = transfer.request;
    try {
        // The consumer has its answer: neither a stop nor a late stream takes it away.
        if (transfer.consumer_satisfied) {
            const bool stopped = request.stop && request.stop->stop_requested();
            if (stopped || std::chrono::steady_clock::now() - *transfer.consumer_satisfied > drain_time) {
                transfer.ended_early = true;
                return 1;
            }
            return 0;
        }
        if (request.stop && request.stop->stop_requested())
            return 1;
        if (request.stop_reason) {
            if (const auto reason = request.stop_reason()) {
                transfer.fail(TransportError::Kind::other, *reason);
                return 1;
            }
        }
    } catch (...) {
        transfer.fail(TransportError::Kind::other, "the transfer's watch failed");
        return 1;
    }
    return 0;
}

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

std::string describe_failure(CURLcode code, const char* detail)
{
    std::string text = curl_easy_strerror(code);
    if (detail && *detail && text != detail)
        text += std::string(": ") + detail;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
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

// A silent connection may be alive (a model thinking before it writes) or dead (a peer gone
// without a word, a network cut): TCP keep-alive probes tell one from the other, where a limit on
// silence could not. With the system's 9 probes, a dead peer is found within three minutes.
void detect_dead_connections(CURL* handle)
{
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPIDLE, 30L);
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPINTVL, 15L);
}

void set_limits(CURL* handle, const HttpLimits& limits)
{
    detect_dead_connections(handle);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall.count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
}

void set_method_and_body(CURL* curl, Transfer& transfer)
{
    const HttpRequest& request = transfer.request;
    if (request.body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
    }
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
}

void set_callbacks(CURL* curl, Transfer& transfer)
{
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, take_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, take_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    // A proxy's answer to the opening of a tunnel is no answer to the request: it would read as
    // one, and a request the server refused would no longer look unsent.
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, check_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, before_each_sending);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, count_new_connection);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, open_noted_socket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &transfer);
    // The informational lines go to this callback alone, never to the terminal.
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, note_stream_events);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
}

// Whether the handle of a transfer that gave its answer may serve the next request on its
// connection. A transfer ended on purpose on HTTP/2 resets only its stream; an HTTP/1.1
// connection left mid-answer serves none. libcurl 7.88 keeps a mark on a handle that sent a
// request again after a stream refused on a kept-alive connection: a later transfer on it would
// read as refused too, and be sent again though the server had it.
bool serves_again(CURL* curl, const Transfer& transfer, CURLcode code)
{
    if (transfer.attempts > 1)
        return false;
    if (code == CURLE_OK)
        return true;
    return transfer.ended_on_purpose(code) && on_http2(curl);
}

// One sending of the request, and libcurl's own second attempts of a read; on a connection of its
// own when `new_connection` is set.
HttpResponse send_once(const HttpRequest& request, Sendings& sendings, bool new_connection)
{
    const ProxyChoice proxy = ProxyChoice::for_url(request.url, request.stop);
    BorrowedHandle handle;
    CURL* curl = handle.get();
    if (!curl)
        throw TransportError(TransportError::Kind::not_connected, "could not start an HTTP request");
    Transfer transfer(request, sendings, handle);
    const CurlHeaders headers = build_headers(request);

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, transfer.error_detail);
    // Answers may come compressed; the caps count the bytes after decompression.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    // A proxy that relays requests in the clear may end its connection after each answer without
    // a word (tinyproxy does): a request with a body sent on it meanwhile would be lost, since
    // its fate is then unknown. So such a request goes on a connection of its own.
    const bool own_connection = new_connection || (request.body && proxy.relays_in_the_clear());
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, own_connection ? 1L : 0L);
    set_method_and_body(curl, transfer);
    set_callbacks(curl, transfer);
    set_limits(curl, request.limits);
    set_common_options(curl, request.ca_file);
    proxy.apply(curl);

    const CURLcode code = curl_easy_perform(curl);
    proxy.note_use(curl, transfer.proxy_facts());
    // Once the consumer has its whole answer, what became of the rest of the stream (a connection
    // dropped after the last event, a reset stream) decides only whether the connection serves
    // again.
    const std::optional<TransportError> proxy_failure =
        transfer.consumer_satisfied ? std::nullopt : proxy.failure(curl, code, transfer.proxy_facts());
    if (!proxy_failure && (transfer.consumer_satisfied || transfer.ended_on_purpose(code) || code == CURLE_OK)) {
        transfer.response.status = transfer.status();
        if (!serves_again(curl, transfer, code))
            handle.discard();
        return std::move(transfer.response);
    }
    if (proxy_failure) {
        handle.discard();
        if (proxy_failure->kind() == TransportError::Kind::not_processed)
            sendings.give_back();
        throw *proxy_failure;
    }
    // A failed transfer leaves its connection, and the handle's state, in doubt.
    handle.discard();
    if (transfer.failure)
        throw *transfer.failure;
    // A stop is a stop, whatever the server said meanwhile.
    if (code != CURLE_ABORTED_BY_CALLBACK && transfer.unprocessed())
        throw transfer.unprocessed_error();
    if (transfer.reconnect_failed_after_sending(failure_kind(code)))
        throw TransportError(TransportError::Kind::maybe_sent,
                             describe_failure(code, transfer.error_detail) +
                                 " after the connection closed before the server answered; the request is not sent "
                                 "again, since the server may have received it");
    throw TransportError(failure_kind(code), describe_failure(code, transfer.error_detail));
}

}  // namespace

HttpResponse send_http(const HttpRequest& request)
{
    Sendings by_method = Sendings::for_method(request.method);
    Sendings& sendings = request.sendings ? *request.sendings : by_method;
    for (bool new_connection = false;; new_connection = true) {
        try {
            return send_once(request, sendings, new_connection);
        } catch (const TransportError& error) {
            if (error.kind() != TransportError::Kind::not_processed || (request.stop && request.stop->stop_requested()))
                throw;
            if (!sendings.left())
                throw TransportError(TransportError::Kind::sent_enough,
                                     std::string(error.what()) + "; " + sendings.spent());
        }
        // The server said it did not act on the request: it goes again, unchanged (its
        // Idempotency-Key too), on a new connection, since the former one is going away.
    }
}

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
