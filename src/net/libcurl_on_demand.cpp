// libcurl, opened when the program first calls it.
//
// The window needs nothing of libcurl until the first message, but a program linked with it
// loads it at every start with the thirty libraries it brings (OpenSSL, GnuTLS, Kerberos, LDAP,
// SSH, ...): binding their symbols took a sixth of the instructions before the first paint, and
// their pages 5 MiB of memory. So the program is not linked with libcurl: its calls land on the
// functions below, and the first of them opens the library, on the thread that makes it (a
// worker's, at the first message).
//
// Only the functions that the program calls are here; a call to another one fails to link.

// The type checks of curl.h turn curl_easy_setopt into a macro, which would rename the
// definition below.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

// The library's own functions, looked up once.
struct Libcurl {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_reset) easy_reset;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_easy_escape) easy_escape;
    decltype(&::curl_free) free;
    decltype(&::curl_getdate) getdate;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_version_info) version_info;
    decltype(&::curl_url) url;
    decltype(&::curl_url_cleanup) url_cleanup;
    decltype(&::curl_url_set) url_set;
    decltype(&::curl_url_get) url_get;
};

// The soname of libcurl 7.16 and later, built against OpenSSL; the package depends on it.
constexpr const char* libcurl_file = "libcurl.so.4";

// A library installed with the program cannot be missing but by a broken installation, which
// no request could get round: the process stops with one line that says why.
[[noreturn]] void stop(const char* what)
{
    std::fprintf(stderr, "quorvel: %s: %s\n", libcurl_file, what ? what : "not found");
    std::abort();
}

template <typename Function>
void look_up(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    if (!function)
        stop(dlerror());
}

Libcurl open_libcurl()
{
    // Bound at once: a symbol missing shows here, not in the middle of a request.
    void* library = dlopen(libcurl_file, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        stop(dlerror());
    Libcurl functions{};
    look_up(library, "curl_global_init", functions.global_init);
    look_up(library, "curl_easy_init", functions.easy_init);
    look_up(library, "curl_easy_setopt", functions.easy_setopt);
    look_up(library, "curl_easy_perform", functions.easy_perform);
    look_up(library, "curl_easy_getinfo", functions.easy_getinfo);
    look_up(library, "curl_easy_reset", functions.easy_reset);
    look_up(library, "curl_easy_cleanup", functions.easy_cleanup);
    look_up(library, "curl_easy_strerror", functions.easy_strerror);
    look_up(library, "curl_easy_escape", functions.easy_escape);
    look_up(library, "curl_free", functions.free);
    look_up(library, "curl_getdate", functions.getdate);
    look_up(library, "curl_slist_append", functions.slist_append);
    look_up(library, "curl_slist_free_all", functions.slist_free_all);
    look_up(library, "curl_version_info", functions.version_info);
    look_up(library, "curl_url", functions.url);
    look_up(library, "curl_url_cleanup", functions.url_cleanup);
    look_up(library, "curl_url_set", functions.url_set);
    look_up(library, "curl_url_get", functions.url_get);
    return functions;
}

// Opened once, by whichever thread calls first; the library stays open for the process.
const Libcurl& libcurl()
{
    static const Libcurl functions = open_libcurl();
    return functions;
}

}  // namespace

CURLcode curl_global_init(long flags)
{
    return libcurl().global_init(flags);
}

CURL* curl_easy_init()
{
    return libcurl().easy_init();
}

// curl.h makes an enum the last named parameter of the two functions of variable arguments.
// Its values fit in an int, the type it is passed as, which is all va_start needs; clang warns
// of the enum all the same.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif

// The option's number says the type of its value, as libcurl itself reads it.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...)
{
    va_list arguments;
    va_start(arguments, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        result = libcurl().easy_setopt(handle, option, va_arg(arguments, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        result = libcurl().easy_setopt(handle, option, va_arg(arguments, void*));
    } else if (option < CURLOPTTYPE_OFF_T) {
        using AnyFunction = void (*)();
        result = libcurl().easy_setopt(handle, option, va_arg(arguments, AnyFunction));
    } else if (option < CURLOPTTYPE_BLOB) {
        result = libcurl().easy_setopt(handle, option, va_arg(arguments, curl_off_t));
    } else {
        result = libcurl().easy_setopt(handle, option, va_arg(arguments, void*));
    }
    va_end(arguments);
    return result;
}

CURLcode curl_easy_perform(CURL* handle)
{
    return libcurl().easy_perform(handle);
}

// Every piece of information is read through a pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...)
{
    va_list arguments;
    va_start(arguments, info);
    const CURLcode result = libcurl().easy_getinfo(handle, info, va_arg(arguments, void*));
    va_end(arguments);
    return result;
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

void curl_easy_reset(CURL* handle)
{
    libcurl().easy_reset(handle);
}

void curl_easy_cleanup(CURL* handle)
{
    libcurl().easy_cleanup(handle);
}

const char* curl_easy_strerror(CURLcode code)
{
    return libcurl().easy_strerror(code);
}

char* curl_easy_escape(CURL* handle, const char* text, int length)
{
    return libcurl().easy_escape(handle, text, length);
}

void curl_free(void* pointer)
{
    libcurl().free(pointer);
}

time_t curl_getdate(const char* date, const time_t* unused)
{
    return libcurl().getdate(date, unused);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text)
{
    return libcurl().slist_append(list, text);
}

void curl_slist_free_all(curl_slist* list)
{
    libcurl().slist_free_all(list);
}

curl_version_info_data* curl_version_info(CURLversion version)
{
    return libcurl().version_info(version);
}

CURLU* curl_url()
{
    return libcurl().url();
}

void curl_url_cleanup(CURLU* url)
{
    libcurl().url_cleanup(url);
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* content, unsigned int flags)
{
    return libcurl().url_set(url, part, content, flags);
}

// libcurl 8 made the handle of curl_url_get const; the definition takes what the header declares.
template <typename>
struct FirstParameter;
template <typename Result, typename First, typename... Rest>
struct FirstParameter<Result (*)(First, Rest...)> {
    using type = First;
};

CURLUcode curl_url_get(FirstParameter<decltype(&::curl_url_get)>::type url, CURLUPart part, char** content,
                       unsigned int flags)
{
    return libcurl().url_get(url, part, content, flags);
}
