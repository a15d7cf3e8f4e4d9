#pragma once

// Shuts down this process's accepted connections on `port` of 127.0.0.1, as a server does that
// goes away: the threads that wait on kept-alive connections see them end at once, instead of
// after their keep-alive time. The listening socket has no peer and stays.
void close_connections_accepted_on(int port);
