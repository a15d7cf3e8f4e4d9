#pragma once

#include <curl/curl.h>

// Whether bytes wait on a connection's socket (or its peer has closed it), without reading them.
bool socket_input_waiting(curl_socket_t socket);

// Whether a connected socket's peer is still there: it has neither closed nor reset the
// connection. Reads nothing; the socket is libcurl's, which does not block.
bool peer_still_connected(curl_socket_t socket);

// Closes a socket, as libcurl would have.
void close_socket(curl_socket_t socket);
