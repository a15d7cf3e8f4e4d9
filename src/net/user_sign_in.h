#pragma once

#include <string>

// How the system signs its user in to a proxy that names no user, with no password of the
// program's: one file a system (platform_linux.cpp, platform_windows.cpp). Windows answers
// Negotiate and NTLM with the logon, through SSPI; Linux answers Negotiate with the user's Kerberos
// ticket, through GSS-API, where the libcurl at hand has it. Never Basic or Digest: they would send
// an empty password.
struct UserSignIn {
    unsigned long schemes = 0;  // CURLAUTH_* bits for CURLOPT_PROXYAUTH; 0: the system offers none
    std::string name;           // as reports say it: "Windows", "Kerberos"
};

UserSignIn user_sign_in();

// Why the system made no sign-in at all where the proxy asked for the user's own, as far as it
// can tell, in the words of a report: "no Kerberos ticket: kinit gets one".
std::string why_no_user_sign_in();

// The schemes that sign in as the user a proxy's URL names, with its password (CURLAUTH_* bits):
// those whose implementation takes the URL's user. Windows' SSPI does for Negotiate and NTLM;
// Linux's GSS-API signs in with whatever Kerberos ticket the machine holds, whoever the URL
// names, so Negotiate is left out there.
unsigned long named_user_schemes();
