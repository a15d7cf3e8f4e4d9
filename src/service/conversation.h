#pragma once

#include "stop_token.h"

#include <string>

// What a conversation tells whoever runs it, from the worker that runs it.
class ConversationEvents {
public:
    virtual ~ConversationEvents() = default;
    // The work exists on the service (the run, or the response): the reply is on its way.
    virtual void work_started() = 0;
    // A piece of the reply's text, as the service streams it (Responses protocol only).
    virtual void text_arrived(const std::string& piece) = 0;
};

// One message sent in a conversation of its own on the service, by one of its protocols. The
// protocols hold no state between messages, so one conversation serves every worker at once.
class Conversation {
public:
    virtual ~Conversation() = default;

    // Sends `text` and returns the reply's text, empty when there is none. Writes the protocol's
    // trace lines as it goes; throws ServiceError, and ends as soon as `stop` is requested or
    // the protocol's time for one message has passed.
    virtual std::string exchange(const std::string& text, const StopToken& stop, ConversationEvents& events) const = 0;

    // Gets ready for the first message while the user writes it: opens the connection and asks
    // the service, with reads that change nothing there, what the first message would otherwise
    // learn by failing. Writes a trace line per read. Throws ServiceError when the service could
    // not tell; a later call tries again. Runs on a worker, beside any exchange.
    virtual void get_ready(const StopToken& stop) const { (void)stop; }
};
