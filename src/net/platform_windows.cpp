#include "system_tls.h"

#include "transport_error.h"

// libcurl's TLS on Windows is Schannel, which trusts the Windows certificate store: a company's
// root is trusted as the system trusts it. Revocation is checked at best effort, as Git for
// Windows does: a revocation server that cannot be reached, as behind many proxies, fails nothing;
// a certificate that its server says is revoked still fails.
void set_system_tls_options(CURL* handle)
{
    // The same for a proxy reached over TLS as for the server.
    if (curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT)) != CURLE_OK)
        throw TransportError(TransportError::Kind::other, "libcurl refused the option SSL_OPTIONS");
    if (curl_easy_setopt(handle, CURLOPT_PROXY_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT)) !=
        CURLE_OK)
        throw TransportError(TransportError::Kind::other, "libcurl refused the option PROXY_SSL_OPTIONS");
}

#include "dead_path.h"
#include "socket_input.h"
#include "user_sign_in.h"

#include <winsock2.h>

bool socket_input_waiting(curl_socket_t socket)
{
    WSAPOLLFD watched{socket, POLLRDNORM, 0};
    return WSAPoll(&watched, 1, 0) != 0;
}

// libcurl's empty user and password sign in through SSPI as the logged-on user, with the
// credential Windows keeps for the proxy where there is one (cmdkey): what browsers do.
UserSignIn user_sign_in()
{
    const curl_version_info_data* libcurl = curl_version_info(CURLVERSION_NOW);
    if (!(libcurl->features & CURL_VERSION_SSPI))
        return {};
    return {CURLAUTH_NEGOTIATE | CURLAUTH_NTLM, "Windows"};
}

std::string why_no_user_sign_in()
{
    return "Windows gave no credential for the proxy";
}

// SSPI signs in to Negotiate and NTLM with the user and password it is given.
unsigned long named_user_schemes()
{
    return CURLAUTH_ANY;
}

// Windows counts in seconds, from the first retransmission. The option's number is the Windows
// SDK's (ws2ipdef.h), which mingw-w64's headers do not define.
void bound_unacknowledged_time(curl_socket_t socket)
{
    constexpr int tcp_maxrt = 5;
    const DWORD seconds = static_cast<DWORD>(unacknowledged_limit.count());
    ::setsockopt(socket, IPPROTO_TCP, tcp_maxrt, reinterpret_cast<const char*>(&seconds), sizeof seconds);
}
