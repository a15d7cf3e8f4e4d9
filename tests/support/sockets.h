#pragma once

// The socket calls of the fakes that speak bytes themselves, the same on Linux and on Windows:
// the one place where the two systems' socket interfaces differ for them.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include <sys/types.h>

using socklen_t = int;
constexpr int SHUT_RDWR = SD_BOTH;
constexpr int MSG_NOSIGNAL = 0;  // Windows raises no signal on a closed connection

// Windows' sockets work only once the process has asked for them.
inline void start_sockets()
{
    static WSADATA data;
    static const int started = WSAStartup(MAKEWORD(2, 2), &data);
    (void)started;
}

// Ends a blocking accept() on `listener` at once. Windows does so only when the socket closes.
inline void stop_accepting(int listener)
{
    ::closesocket(static_cast<SOCKET>(listener));
}

// Closes a socket whose accept() has been stopped or that a connection used.
inline void close_listener(int) {}
inline void close_socket(int socket)
{
    ::closesocket(static_cast<SOCKET>(socket));
}

// Ends a blocking recv() on a connection's socket at once, where its peer keeps it open (a
// client's idle connection). Under Wine a shutdown does not: only closing the socket does.
inline void stop_receiving(int socket)
{
    ::closesocket(static_cast<SOCKET>(socket));
}

// Closes a connection's socket once its recv() has been stopped.
inline void close_stopped_socket(int) {}
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

inline void start_sockets() {}

// Ends a blocking accept() on `listener` at once.
inline void stop_accepting(int listener)
{
    ::shutdown(listener, SHUT_RDWR);
}

inline void close_listener(int listener)
{
    ::close(listener);
}

inline void close_socket(int socket)
{
    ::close(socket);
}

// Ends a blocking recv() on a connection's socket at once, where its peer keeps it open.
inline void stop_receiving(int socket)
{
    ::shutdown(socket, SHUT_RDWR);
}

inline void close_stopped_socket(int socket)
{
    ::close(socket);
}
#endif
