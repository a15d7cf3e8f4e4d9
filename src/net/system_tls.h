#pragma once

#include <curl/curl.h>

// What the system's own TLS needs of every handle, one file a system (platform_linux.cpp,
// platform_windows.cpp). An option that libcurl refuses throws a TransportError: it must stop the
// request, not weaken it.
void set_system_tls_options(CURL* handle);
