// libcurl is opened on first use, not with the program: with its TLS, Kerberos,
// LDAP and SSH libraries it was a tenth of the application's start, for an
// update check and analytics that come later if at all.

// These definitions are the functions themselves, not calls checked by type.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "Platform/Foundation/SharedLibraries.hpp"

#include <cstdarg>

// X(result, name, (parameters), (arguments)) for each function used, as the header declares it.
// clang-format off
#define VELMORA_CURL_FUNCTIONS(X) \
    X(CURLcode, curl_global_init, (long flags), (flags)) \
    X(CURL*, curl_easy_init, (void), ()) \
    X(CURLcode, curl_easy_perform, (CURL* curl), (curl)) \
    X(void, curl_easy_cleanup, (CURL* curl), (curl)) \
    X(const char*, curl_easy_strerror, (CURLcode code), (code)) \
    X(struct curl_slist*, curl_slist_append, (struct curl_slist* list, const char* data), (list, data)) \
    X(void, curl_slist_free_all, (struct curl_slist* list), (list))
// clang-format on

namespace {

struct EntryPoints {
    VELMORA_CURL_FUNCTIONS(VELMORA_ENTRY_POINT_MEMBER)
    decltype(&::curl_easy_setopt) curl_easy_setopt = nullptr;
    decltype(&::curl_easy_getinfo) curl_easy_getinfo = nullptr;
};

// Throws SharedLibraryError; the HTTP client makes it a transport failure. A failed load is
// not kept: the next call tries again.
const EntryPoints& loadedEntryPoints()
{
    static const EntryPoints loaded = [] {
        static const platform::SharedLibraries libraries({"libcurl.so.4"});
        EntryPoints entryPoints;
        VELMORA_CURL_FUNCTIONS(VELMORA_ENTRY_POINT_LOOKUP)
        VELMORA_ENTRY_POINT_LOOKUP(CURLcode, curl_easy_setopt, (), ())
        VELMORA_ENTRY_POINT_LOOKUP(CURLcode, curl_easy_getinfo, (), ())
        return entryPoints;
    }();
    return loaded;
}

} // namespace

extern "C" {

VELMORA_CURL_FUNCTIONS(VELMORA_ENTRY_POINT_FORWARD)

// libcurl's own declarations end their named parameters with an enum, which clang
// flags for va_start; the enum travels as an int on every ABI libcurl supports.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif

// The one value after the option is passed on as the type its number range stands for, as
// libcurl itself reads it: long, object pointer, function pointer, 64-bit offset, blob pointer.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...)
{
    const auto set = loadedEntryPoints().curl_easy_setopt;
    va_list values;
    va_start(values, option);
    CURLcode result = CURLE_OK;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        result = set(curl, option, va_arg(values, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        result = set(curl, option, va_arg(values, void*));
    } else if (option < CURLOPTTYPE_OFF_T) {
        result = set(curl, option, va_arg(values, void (*)()));
    } else if (option < CURLOPTTYPE_BLOB) {
        result = set(curl, option, va_arg(values, curl_off_t));
    } else {
        result = set(curl, option, va_arg(values, void*));
    }
    va_end(values);
    return result;
}

// Every piece of information is written through the one pointer given.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...)
{
    const auto get = loadedEntryPoints().curl_easy_getinfo;
    va_list values;
    va_start(values, info);
    const CURLcode result = get(curl, info, va_arg(values, void*));
    va_end(values);
    return result;
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

} // extern "C"
