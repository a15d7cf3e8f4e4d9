#include "server_connections.h"

#include <winsock2.h>

// Windows lists no process's sockets as /proc does; a socket is a handle, and handles are small
// multiples of 4. Every candidate is asked for its address: what is no socket says so at once.
void close_connections_accepted_on(int port)
{
    constexpr UINT_PTR last_handle = 1 << 16;
    for (UINT_PTR handle = 4; handle < last_handle; handle += 4) {
        const SOCKET socket = static_cast<SOCKET>(handle);
        sockaddr_in local{}, peer{};
        int local_size = sizeof local, peer_size = sizeof peer;
        if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
            local.sin_family != AF_INET || ntohs(local.sin_port) != port)
            continue;
        if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peer_size) == 0)
            shutdown(socket, SD_BOTH);
    }
}
