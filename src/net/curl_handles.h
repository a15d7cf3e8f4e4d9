#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

// Owners of libcurl handles, and the pool of idle easy handles that keeps their connections
// alive between requests.

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// Lends an idle handle (or a new one) for one request and gives it back when the request is
// over, unless the request discarded it.
class BorrowedHandle {
public:
    BorrowedHandle();
    ~BorrowedHandle();
    BorrowedHandle(const BorrowedHandle&) = delete;
    BorrowedHandle& operator=(const BorrowedHandle&) = delete;

    CURL* get() const { return handle_.get(); }
    // Whether the handle came with a kept-alive connection that speaks HTTP/2.
    bool kept_alive_http2() const { return kept_alive_http2_; }
    // A transfer that did not end normally leaves its connection in an unknown state: the
    // handle is closed instead of going back to the pool.
    void discard() { handle_.reset(); }

private:
    CurlHandle handle_;
    bool kept_alive_http2_ = false;
};

// The options every request needs: security, signals, and a quick end of the process.
// `ca_file` names the CA bundle that verifies peers; empty: the system's own.
void set_common_options(CURL* handle, const std::string& ca_file);
