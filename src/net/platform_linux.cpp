#include "system_tls.h"

// libcurl's OpenSSL reads the system's certificate authorities, or SSL_CERT_FILE's: nothing more.
void set_system_tls_options(CURL*) {}

#include "dead_path.h"
#include "socket_input.h"
#include "user_sign_in.h"

#include <gssapi/gssapi.h>

#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

bool socket_input_waiting(curl_socket_t socket)
{
    pollfd watched{socket, POLLIN, 0};
    return ::poll(&watched, 1, 0) != 0;
}

namespace {

// MIT's GSS-API, which Debian's libcurl is built with and has loaded already: opened here rather
// than linked, so that the program loads nothing of Kerberos before its first request.
constexpr const char* gssapi_file = "libgssapi_krb5.so.2";

struct Gssapi {
    decltype(&::gss_acquire_cred) acquire_cred = nullptr;
    decltype(&::gss_release_cred) release_cred = nullptr;
};

Gssapi open_gssapi()
{
    Gssapi functions;
    void* library = dlopen(gssapi_file, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return functions;
    functions.acquire_cred = reinterpret_cast<decltype(functions.acquire_cred)>(dlsym(library, "gss_acquire_cred"));
    functions.release_cred = reinterpret_cast<decltype(functions.release_cred)>(dlsym(library, "gss_release_cred"));
    return functions;
}

// Whether the user's Kerberos credential cache (KRB5CCNAME's, or the system's default) holds a
// ticket that has not expired, as GSS-API sees it; it reads the cache, and asks no server.
enum class KerberosTicket { none, held, unknown };

KerberosTicket kerberos_ticket()
{
    static const Gssapi gssapi = open_gssapi();
    if (!gssapi.acquire_cred || !gssapi.release_cred)
        return KerberosTicket::unknown;
    OM_uint32 minor = 0;
    gss_cred_id_t credential = GSS_C_NO_CREDENTIAL;
    OM_uint32 lifetime = 0;
    // The default name and mechanism: the cache's own principal, as libcurl's sign-in takes it.
    const OM_uint32 major = gssapi.acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, GSS_C_NO_OID_SET,
                                                GSS_C_INITIATE, &credential, nullptr, &lifetime);
    if (credential != GSS_C_NO_CREDENTIAL)
        gssapi.release_cred(&minor, &credential);
    return GSS_ERROR(major) || lifetime == 0 ? KerberosTicket::none : KerberosTicket::held;
}

}  // namespace

// libcurl's empty user and password take the Kerberos ticket of the user's credential cache; a
// libcurl built without GSS-API would answer Negotiate with nothing.
UserSignIn user_sign_in()
{
    const curl_version_info_data* libcurl = curl_version_info(CURLVERSION_NOW);
    const long needed = CURL_VERSION_GSSAPI | CURL_VERSION_SPNEGO;
    if ((libcurl->features & needed) != needed)
        return {};
    return {CURLAUTH_NEGOTIATE, "Kerberos"};
}

// With a ticket at hand, GSS-API still makes no sign-in when the Kerberos server gives no
// ticket for the proxy: it did not answer (within Kerberos' own retries, about half a minute),
// or it does not know the proxy's name. kinit would not help then.
std::string why_no_user_sign_in()
{
    switch (kerberos_ticket()) {
    case KerberosTicket::none:
        return "no Kerberos ticket: kinit gets one";
    case KerberosTicket::held:
        return "the Kerberos server gave no ticket for the proxy: it did not answer, or does not know the proxy";
    case KerberosTicket::unknown:
        break;
    }
    return "no Kerberos ticket, or none for the proxy: kinit gets one";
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
