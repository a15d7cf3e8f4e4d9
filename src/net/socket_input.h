#pragma once

#include <curl/curl.h>

// Whether bytes wait on a connection's socket (or its peer has closed it), without reading them.
bool socket_input_waiting(curl_socket_t socket);

// The socket for a connection to `address`, opened as libcurl opens one when no callback does.
curl_socket_t open_socket_for(const curl_sockaddr& address);

// The port of an IPv4 or IPv6 address as libcurl gives it (its bytes follow `addr`), 0 for any
// other family.
long port_of(const sockaddr& address);
