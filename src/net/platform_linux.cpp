#include "system_tls.h"

// libcurl's OpenSSL reads the system's certificate authorities, or SSL_CERT_FILE's: nothing more.
void set_system_tls_options(CURL*) {}
