#include "http2_server.h"

const char* handling_name(Http2Server::Handling handling)
{
    using Handling = Http2Server::Handling;
    switch (handling) {
    case Handling::answer: return "answered";
    case Handling::refuse: return "refused";
    case Handling::go_away_unprocessed: return "GOAWAY below it";
    case Handling::go_away_after_processing: return "relayed, then GOAWAY with its id";
    case Handling::reset_mid_reply: return "reset mid-reply";
    case Handling::ping_flood: return "PING flood, then answered";
    case Handling::oversized_headers: return "answered with oversized headers";
    case Handling::reset_and_drop: return "reset, then dropped";
    case Handling::reset_after_reply: return "answered, then reset";
    case Handling::drop_after_processing: return "relayed, then dropped";
    case Handling::hold_after_reply: return "answered, then held open";
    case Handling::tls_housekeeping_after_reply: return "answered, then a TLS ticket and key update";
    }
    return "?";
}
