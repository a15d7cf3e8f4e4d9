#include "system_tls.h"

// libcurl's OpenSSL reads the system's certificate authorities, or SSL_CERT_FILE's: nothing more.
void set_system_tls_options(CURL*) {}

#include "dead_path.h"
#include "socket_input.h"
#include "user_sign_in.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

bool socket_input_waiting(curl_socket_t socket)
{
    pollfd watched{socket, POLLIN, 0};
    return ::poll(&watched, 1, 0) != 0;
}

// libcurl's empty user and password take the Kerberos ticket of the user's credential cache; a
// libcurl built without GSS-API would answer Negotiate with nothing.
UserSignIn user_sign_in()
{
    const curl_version_info_data* libcurl = curl_version_info(CURLVERSION_NOW);
    const long needed = CURL_VERSION_GSSAPI | CURL_VERSION_SPNEGO;
    if ((libcurl->features & needed) != needed)
        return {};
    return {CURLAUTH_NEGOTIATE, "Kerberos", "no Kerberos ticket: kinit gets one"};
}

// libcurl's own NTLM takes the URL's user and password; its NTLM_WB would take winbind's user.
unsigned long named_user_schemes()
{
    return CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM;
}

void bound_unacknowledged_time(curl_socket_t socket)
{
    const unsigned int milliseconds =
        static_cast<unsigned int>(std::chrono::milliseconds(unacknowledged_limit).count());
    ::setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &milliseconds, sizeof milliseconds);
}
