#pragma once

#include <stdexcept>
#include <string>

// The request did not complete: no connection, a failed name look-up or secure connection,
// a time limit, an invalid address, a cancelled transfer, an answer past a cap.
class TransportError : public std::runtime_error {
public:
    enum class Kind {
        not_connected,  // the name look-up or the connection failed: nothing was sent
        cancelled,      // stopped by the request's stop token
        untrusted_peer, // the peer's certificate or name did not verify
        maybe_sent,     // the connection died before an answer: the peer may have the request
        not_processed,  // HTTP/2 said the server did not act on the request: it may go again
        bad_answer,     // the answer broke a cap of this program: asking again would not help
        sent_enough,    // the request went to the server as often as it may (Sendings)
        proxy,          // the proxy refused the sign-in or the tunnel, or the desktop did not say
                        // which proxy to take: asking again at once would not help, and a wrong
                        // password sent again may lock the user's account
        other,          // anything else after the connection was made, time limits included
    };

    TransportError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};
