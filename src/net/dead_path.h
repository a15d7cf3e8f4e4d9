#pragma once

#include <curl/curl.h>

#include <chrono>

// How long bytes sent on a connection may stay unacknowledged by the peer's system before the
// connection is taken as dead: a path that went silent (a laptop changing network, a NAT that
// forgot the flow) drops every packet, where a service that thinks for minutes still has its
// system acknowledge every byte. Keep-alive probes, which a silent wait sends, count too. A
// healthy link, however slow, acknowledges within seconds.
inline constexpr std::chrono::seconds unacknowledged_limit{30};

// Sets that limit on a new connection's socket, one file a system (platform_linux.cpp:
// TCP_USER_TIMEOUT; platform_windows.cpp: TCP_MAXRT). A system that does not take it leaves
// the connection as it was: the keep-alive probes still find a dead peer, later.
void bound_unacknowledged_time(curl_socket_t socket);
