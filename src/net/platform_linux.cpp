#include "system_tls.h"

// libcurl's OpenSSL reads the system's certificate authorities, or SSL_CERT_FILE's: nothing more.
void set_system_tls_options(CURL*) {}

#include "socket_input.h"

#include <poll.h>

bool socket_input_waiting(curl_socket_t socket)
{
    pollfd watched{socket, POLLIN, 0};
    return ::poll(&watched, 1, 0) != 0;
}
