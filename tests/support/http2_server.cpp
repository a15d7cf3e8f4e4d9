#include "http2_server.h"

#include "test_certificates.h"

#include <httplib.h>
#include <nghttp2/nghttp2.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <stdexcept>

namespace {

// Enough PING frames, sent at once, to fill any outbound queue a client keeps for their answers.
constexpr int pings_in_a_flood = 10000;
// An oversized header block: this many header fields of 1 KiB each.
constexpr int filler_headers = 100;

// Headers that name one HTTP/1.1 connection: HTTP/2 forbids them, and each side sets its own.
bool belongs_to_one_connection(const std::string& lower_case_name)
{
    static const std::set<std::string> names{"connection", "keep-alive", "proxy-connection", "transfer-encoding",
                                             "upgrade", "te"};
    return names.count(lower_case_name) > 0;
}

// Headers of a request that the relay's own HTTP/1.1 client writes from the request itself.
bool written_by_the_relay(const std::string& lower_case_name)
{
    return lower_case_name == "host" || lower_case_name == "content-length" || belongs_to_one_connection(lower_case_name);
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// ALPN: h2 or nothing, so that a client that cannot speak HTTP/2 fails at once.
int choose_h2(SSL*, const unsigned char** chosen, unsigned char* chosen_length, const unsigned char* offered,
              unsigned int offered_length, void*)
{
    for (unsigned int at = 0; at < offered_length; at += 1u + offered[at]) {
        if (offered[at] == 2 && at + 3 <= offered_length && std::memcmp(offered + at + 1, "h2", 2) == 0) {
            *chosen = offered + at + 1;
            *chosen_length = 2;
            return SSL_TLSEXT_ERR_OK;
        }
    }
    return SSL_TLSEXT_ERR_ALERT_FATAL;
}

SSL_CTX* make_tls_context()
{
    const TestCertificates& certificates = test_certificates();
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context || SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
        SSL_CTX_use_certificate_chain_file(context, certificates.certificate_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, certificates.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
        SSL_CTX_free(context);
        throw std::runtime_error("the HTTP/2 server could not load its certificate");
    }
    SSL_CTX_set_alpn_select_cb(context, choose_h2, nullptr);
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return context;
}

// A piece of an answer, from the thread that relays a request to the fake to the connection's
// own thread, which alone speaks to the client.
struct Relayed {
    enum class Kind { head, data, end, reset, go_away, drop, tls_housekeeping };

    Relayed(Kind kind, int32_t stream_id, std::string data = {}) : kind(kind), stream_id(stream_id), data(std::move(data)) {}

    Kind kind;
    int32_t stream_id;
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string data;
};

}  // namespace

// One client connection, served on its own thread: TLS, the HTTP/2 session, and a thread per
// request that relays it to the fake.
class Http2Server::Connection {
public:
    Connection(Http2Server& server, int socket, int number) : server_(server), socket_(socket), number_(number) {}
    ~Connection();

    void serve();
    // From any thread: the connection ends soon, its relays too.
    void stop();

private:
    struct Stream {
        Request request;
        std::string pending;  // answer bytes not yet taken by nghttp2
        bool ended = false;
        bool reset_when_sent = false;
    };

    bool start_session();
    bool exchange_bytes();
    bool read_from_client();
    bool write_to_client();
    void send_tls_housekeeping();
    void finish();

    void on_request_whole(int32_t stream_id);
    void start_relay(int32_t stream_id, Handling handling);
    void relay(const Request& request, Handling handling);
    void post(Relayed piece);
    void apply_relayed();
    void apply(Relayed& piece);
    void reset_streams_whose_half_went_out();

    static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* self);
    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t name_length,
                         const uint8_t* value, size_t value_length, uint8_t, void* self);
    static int on_data_chunk(nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t* data, size_t length,
                             void* self);
    static int on_frame_received(nghttp2_session*, const nghttp2_frame* frame, void* self);
    static int on_stream_closed(nghttp2_session*, int32_t stream_id, uint32_t, void* self);
    static ssize_t read_answer(nghttp2_session*, int32_t stream_id, uint8_t* buffer, size_t length,
                               uint32_t* flags, nghttp2_data_source*, void* self);

    Http2Server& server_;
    const int socket_;
    const int number_;
    const int wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    SSL* tls_ = nullptr;
    nghttp2_session* session_ = nullptr;
    std::string outgoing_;
    std::map<int32_t, Stream> streams_;
    std::vector<int32_t> to_reset_;
    // The connection ends as soon as what is due has gone out, as a server that crashes does.
    bool drop_once_sent_ = false;
    // A TLS 1.3 session ticket and key update go out once what is due has.
    bool tls_housekeeping_due_ = false;

    std::atomic<bool> stopping_{false};
    std::mutex mutex_;  // guards what the relays share with the connection's thread
    std::vector<Relayed> relayed_;
    std::vector<std::shared_ptr<httplib::Client>> backends_;
    std::list<std::thread> relays_;
    int relays_running_ = 0;
};

// The socket is closed only here, once no thread can reach the connection: should stop() come
// after the connection's end, its descriptor cannot meanwhile name another socket.
Http2Server::Connection::~Connection()
{
    ::close(socket_);
    ::close(wake_);
}

void Http2Server::Connection::stop()
{
    stopping_ = true;
    ::shutdown(socket_, SHUT_RDWR);
    const uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
}

void Http2Server::Connection::serve()
{
    tls_ = SSL_new(server_.tls_);
    if (tls_ && SSL_set_fd(tls_, socket_) == 1 && SSL_accept(tls_) == 1 && start_session()) {
        ::fcntl(socket_, F_SETFL, ::fcntl(socket_, F_GETFL) | O_NONBLOCK);
        while (!stopping_ && exchange_bytes()) {
        }
    }
    finish();
}

bool Http2Server::Connection::start_session()
{
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_option* options = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0 || nghttp2_option_new(&options) != 0)
        return false;
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data_chunk);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame_received);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_stream_closed);
    // Room for the oversized header block, which nghttp2 would not send otherwise.
    nghttp2_option_set_max_send_header_block_length(options, 1024 * 1024);
    const int made = nghttp2_session_server_new2(&session_, callbacks, this, options);
    nghttp2_option_del(options);
    nghttp2_session_callbacks_del(callbacks);
    if (made != 0)
        return false;
    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, server_.announced_.max_concurrent_streams},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, server_.announced_.initial_window_size},
    };
    return nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, 2) == 0;
}

// One turn of the connection: sends what is due, waits for the client or a relay, takes what
// came. False once the connection is over.
bool Http2Server::Connection::exchange_bytes()
{
    if (!write_to_client())
        return false;
    if (drop_once_sent_ && outgoing_.empty())
        return false;
    if (tls_housekeeping_due_ && outgoing_.empty())
        send_tls_housekeeping();
    if (outgoing_.empty() && !nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_))
        return false;  // a GOAWAY has gone out, or the client has gone away
    pollfd waits[2] = {{socket_, short(POLLIN | (outgoing_.empty() ? 0 : POLLOUT)), 0}, {wake_, POLLIN, 0}};
    if (SSL_pending(tls_) == 0 && ::poll(waits, 2, 200) < 0 && errno != EINTR)
        return false;
    if ((SSL_pending(tls_) > 0 || (waits[0].revents & (POLLIN | POLLHUP | POLLERR))) && !read_from_client())
        return false;
    if (waits[1].revents & POLLIN) {
        uint64_t count;
        (void)!::read(wake_, &count, sizeof count);
    }
    apply_relayed();
    return true;
}

bool Http2Server::Connection::read_from_client()
{
    uint8_t buffer[16384];
    const int got = SSL_read(tls_, buffer, sizeof buffer);
    if (got <= 0) {
        const int error = SSL_get_error(tls_, got);
        return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
    }
    return nghttp2_session_mem_recv(session_, buffer, static_cast<size_t>(got)) >= 0;
}

// Moves what nghttp2 has to send into the TLS connection, as far as the socket takes it now.
bool Http2Server::Connection::write_to_client()
{
    for (;;) {
        if (outgoing_.empty()) {
            const uint8_t* data = nullptr;
            const ssize_t size = nghttp2_session_mem_send(session_, &data);
            if (size < 0)
                return false;
            if (size == 0 && to_reset_.empty())
                return true;
            if (size == 0) {
                reset_streams_whose_half_went_out();
                continue;
            }
            outgoing_.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
        }
        const int sent = SSL_write(tls_, outgoing_.data(), static_cast<int>(outgoing_.size()));
        if (sent <= 0) {
            const int error = SSL_get_error(tls_, sent);
            return error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ;
        }
        outgoing_.erase(0, static_cast<size_t>(sent));
    }
}

// Records of TLS alone, no HTTP/2 frame in them: what a TLS 1.3 server may send at any time.
void Http2Server::Connection::send_tls_housekeeping()
{
    tls_housekeeping_due_ = false;
    // Each goes out on its own: OpenSSL takes no key update while a ticket waits to be sent.
    SSL_new_session_ticket(tls_);
    SSL_do_handshake(tls_);
    SSL_key_update(tls_, SSL_KEY_UPDATE_NOT_REQUESTED);
    SSL_do_handshake(tls_);
}

// Ends the relays (their fake may be holding an answer for minutes), then the connection, with a
// TLS close_notify as servers end connections.
void Http2Server::Connection::finish()
{
    stopping_ = true;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& backend : backends_)
                backend->stop();
            if (relays_running_ == 0)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (std::thread& relay : relays_)
        relay.join();
    if (tls_) {
        if (!drop_once_sent_)
            SSL_shutdown(tls_);
        SSL_free(tls_);
    }
    nghttp2_session_del(session_);
    ::shutdown(socket_, SHUT_RDWR);
}

int Http2Server::Connection::on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* self)
{
    auto& connection = *static_cast<Connection*>(self);
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
        Stream& stream = connection.streams_[frame->hd.stream_id];
        stream.request.connection = connection.number_;
        stream.request.stream_id = frame->hd.stream_id;
    }
    return 0;
}

int Http2Server::Connection::on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                                       size_t name_length, const uint8_t* value, size_t value_length, uint8_t,
                                       void* self)
{
    auto& connection = *static_cast<Connection*>(self);
    const auto found = connection.streams_.find(frame->hd.stream_id);
    if (found == connection.streams_.end())
        return 0;
    Stream& stream = found->second;
    const std::string header(reinterpret_cast<const char*>(name), name_length);
    const std::string text(reinterpret_cast<const char*>(value), value_length);
    if (header == ":method")
        stream.request.method = text;
    else if (header == ":path")
        stream.request.path = text;
    else if (header == "idempotency-key")
        stream.request.idempotency_key = text;
    if (header[0] != ':')
        stream.request.headers.emplace_back(header, text);
    return 0;
}

int Http2Server::Connection::on_data_chunk(nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t* data,
                                           size_t length, void* self)
{
    auto& connection = *static_cast<Connection*>(self);
    const auto found = connection.streams_.find(stream_id);
    if (found != connection.streams_.end())
        found->second.request.body.append(reinterpret_cast<const char*>(data), length);
    return 0;
}

int Http2Server::Connection::on_frame_received(nghttp2_session*, const nghttp2_frame* frame, void* self)
{
    auto& connection = *static_cast<Connection*>(self);
    const auto found = connection.streams_.find(frame->hd.stream_id);
    if (frame->hd.type == NGHTTP2_DATA && found != connection.streams_.end() && frame->hd.length > 0)
        ++found->second.request.body_frames;
    const bool ends_request = (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
                              (frame->hd.flags & NGHTTP2_FLAG_END_STREAM);
    if (ends_request && connection.streams_.count(frame->hd.stream_id))
        connection.on_request_whole(frame->hd.stream_id);
    return 0;
}

int Http2Server::Connection::on_stream_closed(nghttp2_session*, int32_t stream_id, uint32_t, void* self)
{
    static_cast<Connection*>(self)->streams_.erase(stream_id);
    return 0;
}

ssize_t Http2Server::Connection::read_answer(nghttp2_session*, int32_t stream_id, uint8_t* buffer, size_t length,
                                             uint32_t* flags, nghttp2_data_source*, void* self)
{
    auto& connection = *static_cast<Connection*>(self);
    const auto found = connection.streams_.find(stream_id);
    if (found == connection.streams_.end())
        return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    Stream& stream = found->second;
    const size_t taken = std::min(length, stream.pending.size());
    std::memcpy(buffer, stream.pending.data(), taken);
    stream.pending.erase(0, taken);
    if (taken == 0 && !stream.ended) {
        if (stream.reset_when_sent)
            connection.to_reset_.push_back(stream_id);
        return NGHTTP2_ERR_DEFERRED;
    }
    if (stream.pending.empty() && stream.ended)
        *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(taken);
}

void Http2Server::Connection::on_request_whole(int32_t stream_id)
{
    Stream& stream = streams_.at(stream_id);
    const Handling handling = server_.handling_of(stream.request);
    stream.request.handling = handling;
    server_.record(stream.request);
    switch (handling) {
    case Handling::refuse:
        nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_REFUSED_STREAM);
        return;
    case Handling::go_away_unprocessed:
        nghttp2_session_terminate_session2(session_, std::max(0, stream_id - 2), NGHTTP2_NO_ERROR);
        return;
    case Handling::reset_and_drop:
        nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_NO_ERROR);
        drop_once_sent_ = true;
        return;
    case Handling::ping_flood:
        for (int ping = 0; ping < pings_in_a_flood; ++ping)
            nghttp2_submit_ping(session_, NGHTTP2_FLAG_NONE, nullptr);
        break;
    default:
        break;
    }
    start_relay(stream_id, handling);
}

void Http2Server::Connection::start_relay(int32_t stream_id, Handling handling)
{
    const Request request = streams_.at(stream_id).request;
    std::lock_guard<std::mutex> lock(mutex_);
    ++relays_running_;
    relays_.emplace_back([this, request, handling] {
        relay(request, handling);
        std::lock_guard<std::mutex> lock(mutex_);
        --relays_running_;
    });
}

// On a thread of its own: the request to the fake, as HTTP/1.1, and its answer back to the
// connection's thread, piece by piece as it comes, or whole where the handling needs it whole.
void Http2Server::Connection::relay(const Request& request, Handling handling)
{
    auto backend = std::make_shared<httplib::Client>(server_.backend_host_, server_.backend_port_);
    backend->set_decompress(false);
    backend->set_keep_alive(false);
    backend->set_read_timeout(std::chrono::minutes(5));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_)
            return;
        backends_.push_back(backend);
    }
    httplib::Request outgoing;
    outgoing.method = request.method;
    outgoing.path = request.path;
    outgoing.body = request.body;
    for (const auto& [name, value] : request.headers) {
        if (!written_by_the_relay(name))
            outgoing.headers.emplace(name, value);
    }
    const bool streamed = handling != Handling::reset_mid_reply && handling != Handling::go_away_after_processing &&
                          handling != Handling::drop_after_processing;
    Relayed head{Relayed::Kind::head, request.stream_id};
    bool head_posted = false;
    std::string body;
    const auto take_head = [&](const httplib::Response& answer) {
        head.status = answer.status;
        for (const auto& [name, value] : answer.headers) {
            if (!belongs_to_one_connection(lower(name)))
                head.headers.emplace_back(lower(name), value);
        }
        if (handling == Handling::oversized_headers) {
            for (int filler = 0; filler < filler_headers; ++filler)
                head.headers.emplace_back("x-filler-" + std::to_string(filler), std::string(1024, 'f'));
        }
    };
    outgoing.response_handler = [&](const httplib::Response& answer) {
        take_head(answer);
        if (streamed) {
            post(head);
            head_posted = true;
        }
        return true;
    };
    outgoing.content_receiver = [&](const char* data, size_t size, uint64_t, uint64_t) {
        if (streamed)
            post({Relayed::Kind::data, request.stream_id, std::string(data, size)});
        else
            body.append(data, size);
        return !stopping_;
    };
    httplib::Response answer;
    httplib::Error error = httplib::Error::Success;
    const bool answered = backend->send(outgoing, answer, error);
    if (handling == Handling::go_away_after_processing) {
        post({Relayed::Kind::go_away, request.stream_id});
    } else if (handling == Handling::drop_after_processing) {
        post({Relayed::Kind::drop, request.stream_id});
    } else if (handling == Handling::reset_mid_reply) {
        post(head);
        post({Relayed::Kind::data, request.stream_id, body.substr(0, body.size() / 2)});
        post({Relayed::Kind::reset, request.stream_id});
    } else {
        if (answered && !head_posted) {  // an answer without a body (204)
            take_head(answer);
            post(head);
        }
        // The fake dropped its connection mid-answer: so is the stream, as a proxy does.
        const bool ends = answered && handling != Handling::reset_after_reply;
        if (handling != Handling::hold_after_reply || !answered)
            post({ends ? Relayed::Kind::end : Relayed::Kind::reset, request.stream_id});
        if (handling == Handling::tls_housekeeping_after_reply && answered) {
            // Once the client has the answer whole, and its connection is idle.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            post({Relayed::Kind::tls_housekeeping, request.stream_id});
        }
    }
}

void Http2Server::Connection::post(Relayed piece)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        relayed_.push_back(std::move(piece));
    }
    const uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
}

void Http2Server::Connection::apply_relayed()
{
    std::vector<Relayed> pieces;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pieces.swap(relayed_);
    }
    for (Relayed& piece : pieces)
        apply(piece);
}

// What a relay brought, put on its stream; a stream the client has closed meanwhile takes nothing.
void Http2Server::Connection::apply(Relayed& piece)
{
    if (piece.kind == Relayed::Kind::go_away) {
        nghttp2_session_terminate_session2(session_, piece.stream_id, NGHTTP2_NO_ERROR);
        return;
    }
    if (piece.kind == Relayed::Kind::drop) {
        drop_once_sent_ = true;
        return;
    }
    if (piece.kind == Relayed::Kind::tls_housekeeping) {
        tls_housekeeping_due_ = true;
        return;
    }
    const auto found = streams_.find(piece.stream_id);
    if (found == streams_.end())
        return;
    Stream& stream = found->second;
    switch (piece.kind) {
    case Relayed::Kind::head: {
        const std::string status = std::to_string(piece.status);
        std::vector<nghttp2_nv> fields;
        const auto field = [](const std::string& name, const std::string& value) {
            return nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                              reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                              NGHTTP2_NV_FLAG_NONE};
        };
        const std::string status_name = ":status";
        fields.push_back(field(status_name, status));
        for (const auto& [name, value] : piece.headers)
            fields.push_back(field(name, value));
        nghttp2_data_provider provider{};
        provider.read_callback = read_answer;
        nghttp2_submit_response(session_, piece.stream_id, fields.data(), fields.size(), &provider);
        return;
    }
    case Relayed::Kind::data:
        stream.pending += piece.data;
        break;
    case Relayed::Kind::end:
        stream.ended = true;
        break;
    case Relayed::Kind::reset:
        if (stream.pending.empty() && !stream.reset_when_sent)
            to_reset_.push_back(piece.stream_id);
        stream.reset_when_sent = true;
        break;
    case Relayed::Kind::go_away:
    case Relayed::Kind::drop:
    case Relayed::Kind::tls_housekeeping:
        return;
    }
    nghttp2_session_resume_data(session_, piece.stream_id);
}

// A reset mid-reply goes out once the half of the answer before it has.
void Http2Server::Connection::reset_streams_whose_half_went_out()
{
    for (const int32_t stream_id : to_reset_)
        nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_INTERNAL_ERROR);
    to_reset_.clear();
}

Http2Server::Http2Server(std::string backend, Script script) : Http2Server(std::move(backend), std::move(script), {})
{
}

Http2Server::Http2Server(std::string backend, Script script, Announced announced)
    : script_(std::move(script)), announced_(announced)
{
    const std::string scheme = "http://";
    const size_t colon = backend.rfind(':');
    if (backend.rfind(scheme, 0) != 0 || colon == std::string::npos)
        throw std::invalid_argument("the HTTP/2 server relays to http://host:port, not " + backend);
    backend_host_ = backend.substr(scheme.size(), colon - scheme.size());
    backend_port_ = std::stoi(backend.substr(colon + 1));
    tls_ = make_tls_context();

    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        SSL_CTX_free(tls_);
        throw std::runtime_error("the HTTP/2 server could not listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_connections(); });
}

Http2Server::~Http2Server()
{
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& connection : connections_)
            connection->stop();
    }
    for (std::thread& thread : threads_)
        thread.join();
    SSL_CTX_free(tls_);
}

void Http2Server::accept_connections()
{
    for (int number = 1; !stopping_; ++number) {
        const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0)
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
            ::close(socket);
            return;
        }
        auto connection = std::make_shared<Connection>(*this, socket, number);
        connections_.push_back(connection);
        threads_.emplace_back([connection] { connection->serve(); });
    }
}

std::string Http2Server::root_url() const
{
    return "https://127.0.0.1:" + std::to_string(port_);
}

std::vector<Http2Server::Request> Http2Server::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

Http2Server::Handling Http2Server::handling_of(const Request& request) const
{
    return script_ ? script_(request) : Handling::answer;
}

void Http2Server::record(const Request& request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
}

const char* tls_servers_missing()
{
    return nullptr;
}
