#pragma once

#include <curl/curl.h>

// Whether bytes wait on a connection's socket (or its peer has closed it), without reading them.
bool socket_input_waiting(curl_socket_t socket);
