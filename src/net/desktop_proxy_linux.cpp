// libproxy, opened at the first question rather than linked: a program with no proxy anywhere
// loads nothing more at start, and one without libproxy installed still runs, straight to its
// servers, as before.

#include "desktop_proxy.h"

#include <proxy.h>

#include <dlfcn.h>

namespace {

// The soname of libproxy 0.4 and later; the package depends on it.
constexpr const char* libproxy_file = "libproxy.so.1";

struct Libproxy {
    decltype(&::px_proxy_factory_new) factory_new = nullptr;
    decltype(&::px_proxy_factory_get_proxies) get_proxies = nullptr;
    decltype(&::px_proxy_factory_free_proxies) free_proxies = nullptr;
    pxProxyFactory* factory = nullptr;
};

template <typename Function>
bool look_up(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

// The library and its one factory, kept for the session: the factory reads the desktop's
// settings once and follows their changes. Null members when libproxy is missing.
Libproxy open_libproxy()
{
    Libproxy libproxy;
    void* library = dlopen(libproxy_file, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return libproxy;
    if (!look_up(library, "px_proxy_factory_new", libproxy.factory_new) ||
        !look_up(library, "px_proxy_factory_get_proxies", libproxy.get_proxies) ||
        !look_up(library, "px_proxy_factory_free_proxies", libproxy.free_proxies))
        return Libproxy();
    libproxy.factory = libproxy.factory_new();
    return libproxy;
}

}  // namespace

std::vector<std::string> desktop_proxies_for(const std::string& url)
{
    // Only the one lookup thread calls this, so the factory is made and used on that thread.
    static const Libproxy libproxy = open_libproxy();
    std::vector<std::string> proxies;
    if (!libproxy.factory)
        return proxies;
    char** answer = libproxy.get_proxies(libproxy.factory, url.c_str());
    if (!answer)
        return proxies;
    try {
        for (char** proxy = answer; *proxy; ++proxy)
            proxies.emplace_back(*proxy);
    } catch (...) {
        libproxy.free_proxies(answer);
        throw;
    }
    libproxy.free_proxies(answer);
    return proxies;
}
