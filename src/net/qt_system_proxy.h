#pragma once

#include <QNetworkProxy>

#include <string>

// A proxy of Qt's system query (desktop_proxy_other.cpp) as a URL of desktop_proxy.h:
// "http://host:port" or "socks5h://host:port", with its user and password, and "direct://" for
// none or for a kind that libcurl does not speak.
std::string url_of_system_proxy(const QNetworkProxy& proxy);
