#pragma once

#include <string>

// How many times one request may reach its server, all layers together: libcurl's own second
// attempts, the transport's resend of a request that HTTP/2 shows unprocessed, and the service
// client's retries. A read may go three times, a creation (anything with a body) twice. A
// request that never reached the server (no connection) takes none.
class Sendings {
public:
    static Sendings for_read() { return Sendings(3, "a read"); }
    static Sendings for_creation() { return Sendings(2, "a creation"); }
    static Sendings for_method(const std::string& method)
    {
        return method == "GET" || method == "HEAD" ? for_read() : for_creation();
    }

    // Takes one sending; false when the request went as often as it may.
    bool take()
    {
        if (!left())
            return false;
        ++used_;
        return true;
    }
    bool left() const { return used_ < most_; }
    // The latest sending never reached the server: a proxy answered in its place.
    void give_back()
    {
        if (used_ > 0)
            --used_;
    }

    // What a report adds once none is left: "sent 3 times, the most for a read: it is not sent again".
    std::string spent() const
    {
        return "sent " + std::to_string(used_) + (used_ == 1 ? " time" : " times") + ", the most for " + kind_ +
               ": it is not sent again";
    }

private:
    Sendings(int most, const char* kind) : most_(most), kind_(kind) {}

    int most_;
    int used_ = 0;
    const char* kind_;
};
