// libcurl's functions as this program calls them, each one forwarding to the
// library's own, which is loaded at its first call rather than when the
// program starts. Left to the dynamic loader, libcurl and the thirty-odd
// libraries it brings in (TLS, Kerberos, LDAP, SSH, IDN) cost some 7 ms of
// every start of the command-line tool, most of whose commands never make
// an HTTP request. A program that links libcurl for itself, or loads it
// through another library, gets the same library here: opening it again
// finds the one already loaded.
//
// The definitions are the library's own declarations, so the compiler holds
// each to its header (without the header's argument-checking macros, which
// would stand in the definitions' way).
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include <cstdarg>

#include "foundation/LoadedLibrary.h"

namespace {

void* curlEntryPoint(const char* name) {
    static void* const library = tolvane::openLoadedLibrary("libcurl.so.4", "libcurl");
    return tolvane::requiredLibraryFunction(library, name, "libcurl");
}

}  // namespace

// The function of the library by this name, found at the first call.
#define TOLVANE_CURL_ENTRY(name) \
    static const auto library = reinterpret_cast<decltype(&::name)>(curlEntryPoint(#name))
#define TOLVANE_CURL_CALL(name, ...) \
    TOLVANE_CURL_ENTRY(name);        \
    return library(__VA_ARGS__)

extern "C" {

CURLcode curl_global_init(long flags) {
    TOLVANE_CURL_CALL(curl_global_init, flags);
}
void curl_free(void* p) {
    TOLVANE_CURL_CALL(curl_free, p);
}
int curl_strequal(const char* s1, const char* s2) {
    TOLVANE_CURL_CALL(curl_strequal, s1, s2);
}
curl_slist* curl_slist_append(curl_slist* list, const char* data) {
    TOLVANE_CURL_CALL(curl_slist_append, list, data);
}
void curl_slist_free_all(curl_slist* list) {
    TOLVANE_CURL_CALL(curl_slist_free_all, list);
}

CURL* curl_easy_init(void) {
    TOLVANE_CURL_CALL(curl_easy_init);
}
void curl_easy_cleanup(CURL* curl) {
    TOLVANE_CURL_CALL(curl_easy_cleanup, curl);
}
CURLcode curl_easy_perform(CURL* curl) {
    TOLVANE_CURL_CALL(curl_easy_perform, curl);
}
const char* curl_easy_strerror(CURLcode code) {
    TOLVANE_CURL_CALL(curl_easy_strerror, code);
}
char* curl_easy_escape(CURL* handle, const char* string, int length) {
    TOLVANE_CURL_CALL(curl_easy_escape, handle, string, length);
}

// The one value after the option is a long, an object, a function, a file
// offset or a blob by the option's range, as the library reads it.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
    TOLVANE_CURL_ENTRY(curl_easy_setopt);
    va_list arguments;
    va_start(arguments, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        result = library(curl, option, va_arg(arguments, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT)
        result = library(curl, option, va_arg(arguments, void*));
    else if (option < CURLOPTTYPE_OFF_T)
        result = library(curl, option, va_arg(arguments, void (*)()));
    else if (option < CURLOPTTYPE_BLOB)
        result = library(curl, option, va_arg(arguments, curl_off_t));
    else
        result = library(curl, option, va_arg(arguments, void*));
    va_end(arguments);
    return result;
}
// Every piece of information is written through a pointer.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
    TOLVANE_CURL_ENTRY(curl_easy_getinfo);
    va_list arguments;
    va_start(arguments, info);
    void* const into = va_arg(arguments, void*);
    va_end(arguments);
    return library(curl, info, into);
}

CURLM* curl_multi_init(void) {
    TOLVANE_CURL_CALL(curl_multi_init);
}
CURLMcode curl_multi_cleanup(CURLM* multi_handle) {
    TOLVANE_CURL_CALL(curl_multi_cleanup, multi_handle);
}
CURLMcode curl_multi_add_handle(CURLM* multi_handle, CURL* curl_handle) {
    TOLVANE_CURL_CALL(curl_multi_add_handle, multi_handle, curl_handle);
}
CURLMcode curl_multi_remove_handle(CURLM* multi_handle, CURL* curl_handle) {
    TOLVANE_CURL_CALL(curl_multi_remove_handle, multi_handle, curl_handle);
}
CURLMcode curl_multi_perform(CURLM* multi_handle, int* running_handles) {
    TOLVANE_CURL_CALL(curl_multi_perform, multi_handle, running_handles);
}
CURLMcode curl_multi_poll(CURLM* multi_handle, curl_waitfd extra_fds[], unsigned int extra_nfds,
                          int timeout_ms, int* ret) {
    TOLVANE_CURL_CALL(curl_multi_poll, multi_handle, extra_fds, extra_nfds, timeout_ms, ret);
}
CURLMcode curl_multi_wakeup(CURLM* multi_handle) {
    TOLVANE_CURL_CALL(curl_multi_wakeup, multi_handle);
}
CURLMsg* curl_multi_info_read(CURLM* multi_handle, int* msgs_in_queue) {
    TOLVANE_CURL_CALL(curl_multi_info_read, multi_handle, msgs_in_queue);
}

CURLU* curl_url(void) {
    TOLVANE_CURL_CALL(curl_url);
}
void curl_url_cleanup(CURLU* handle) {
    TOLVANE_CURL_CALL(curl_url_cleanup, handle);
}
CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
    TOLVANE_CURL_CALL(curl_url_get, handle, what, part, flags);
}
CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
    TOLVANE_CURL_CALL(curl_url_set, handle, what, part, flags);
}

}  // extern "C"
