#pragma once

#include <string>
#include <vector>

// What the desktop's own settings say of the proxy for one address, in the desktop's order of
// preference: URLs such as "http://user:password@host:port" or "socks://host:port", and
// "direct://" for none. On Linux libproxy answers (GNOME's and KDE's settings, a PAC file, WPAD),
// opened at the first question; elsewhere Qt's system proxy query (WinHTTP and the Internet
// settings on Windows). An empty list when nothing can be asked.
//
// An answer may take seconds (WPAD, a PAC file on a slow server), and libproxy's PAC runners are
// not safe to call from several threads: one thread of its own asks, never the GUI thread.
std::vector<std::string> desktop_proxies_for(const std::string& url);
