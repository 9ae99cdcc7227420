/*
 * Loads libcurl with dlopen on first use and hands out its entry points through one shared table
 * of function pointers. Library() builds that table once, on the first call from any thread, and
 * keeps the result for the program's life, including a failed load, which is never retried. Each
 * wrapper below asks Library() for the table and forwards its arguments; when the table is nullptr
 * it returns the value libcurl gives for a failed call instead.
 */
#include "platform/posix/CurlLibrary.h"

#include <dlfcn.h>

namespace platform::posix::curl {
namespace {

// The library's name as its programs link it: the same search as for a linked library.
constexpr const char* kLibraryName = "libcurl.so.4";

// F is deduced from the table's field, so the symbol is cast to exactly that function pointer
// type; a missing symbol leaves the field null and returns false.
template <typename F>
bool Resolve(void* library, const char* name, F& function) {
    function = reinterpret_cast<F>(::dlsym(library, name));
    return function != nullptr;
}

const Api* Load() {
    // RTLD_NOW binds every symbol at load time, so a broken library fails here and not in the
    // middle of a request; RTLD_LOCAL keeps its symbols out of the global namespace.
    void* library = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return nullptr;
    }
    // Static so that the returned pointer stays valid after Load returns; it is filled only once,
    // since Library() calls Load only once.
    static Api api{};
    // The && chain stops at the first missing symbol, and any missing one makes the whole table
    // unusable.
    const bool all =
        Resolve(library, "curl_global_init", api.global_init) &&
        Resolve(library, "curl_easy_init", api.easy_init) &&
        Resolve(library, "curl_easy_cleanup", api.easy_cleanup) &&
        Resolve(library, "curl_easy_setopt", api.easy_setopt) &&
        Resolve(library, "curl_easy_perform", api.easy_perform) &&
        Resolve(library, "curl_easy_getinfo", api.easy_getinfo) &&
        Resolve(library, "curl_easy_strerror", api.easy_strerror) &&
        Resolve(library, "curl_slist_append", api.slist_append) &&
        Resolve(library, "curl_slist_free_all", api.slist_free_all) &&
        Resolve(library, "curl_multi_init", api.multi_init) &&
        Resolve(library, "curl_multi_add_handle", api.multi_add_handle) &&
        Resolve(library, "curl_multi_remove_handle", api.multi_remove_handle) &&
        Resolve(library, "curl_multi_perform", api.multi_perform) &&
        Resolve(library, "curl_multi_info_read", api.multi_info_read) &&
        Resolve(library, "curl_multi_cleanup", api.multi_cleanup) && Resolve(library, "curl_url", api.url) &&
        Resolve(library, "curl_url_set", api.url_set) && Resolve(library, "curl_url_get", api.url_get) &&
        Resolve(library, "curl_url_cleanup", api.url_cleanup) && Resolve(library, "curl_free", api.free);
    // Set up once, before any other thread can use it; the library stays loaded for the program's
    // life, as handles and callbacks may outlive any caller.
    return all && api.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK ? &api : nullptr;
}

}  // namespace

const Api* Library() {
    // A static local is initialised once even when several threads call at the same time; a
    // nullptr result is cached the same way, so a missing library is tried only once.
    static const Api* const api = Load();  // thread-safe, once
    return api;
}

CURL* easy_init() {
    const Api* api = Library();
    return api != nullptr ? api->easy_init() : nullptr;
}

void easy_cleanup(CURL* handle) {
    if (const Api* api = Library(); api != nullptr) {
        api->easy_cleanup(handle);
    }
}

CURLcode easy_perform(CURL* handle) {
    const Api* api = Library();
    // CURLE_FAILED_INIT is the code libcurl itself uses for a handle it could not set up.
    return api != nullptr ? api->easy_perform(handle) : CURLE_FAILED_INIT;
}

const char* easy_strerror(CURLcode code) {
    const Api* api = Library();
    // A fixed message in place of libcurl's own table of texts, which cannot be reached without
    // the library.
    return api != nullptr ? api->easy_strerror(code) : "libcurl (libcurl.so.4) cannot be loaded";
}

curl_slist* slist_append(curl_slist* list, const char* text) {
    const Api* api = Library();
    return api != nullptr ? api->slist_append(list, text) : nullptr;
}

void slist_free_all(curl_slist* list) {
    if (const Api* api = Library(); api != nullptr) {
        api->slist_free_all(list);
    }
}

CURLM* multi_init() {
    const Api* api = Library();
    return api != nullptr ? api->multi_init() : nullptr;
}

CURLMcode multi_add_handle(CURLM* multi, CURL* handle) {
    const Api* api = Library();
    return api != nullptr ? api->multi_add_handle(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode multi_remove_handle(CURLM* multi, CURL* handle) {
    const Api* api = Library();
    return api != nullptr ? api->multi_remove_handle(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode multi_perform(CURLM* multi, int* running) {
    const Api* api = Library();
    return api != nullptr ? api->multi_perform(multi, running) : CURLM_INTERNAL_ERROR;
}

CURLMsg* multi_info_read(CURLM* multi, int* queued) {
    const Api* api = Library();
    return api != nullptr ? api->multi_info_read(multi, queued) : nullptr;
}

CURLMcode multi_cleanup(CURLM* multi) {
    const Api* api = Library();
    return api != nullptr ? api->multi_cleanup(multi) : CURLM_INTERNAL_ERROR;
}

CURLU* url() {
    const Api* api = Library();
    return api != nullptr ? api->url() : nullptr;
}

CURLUcode url_set(CURLU* url, CURLUPart part, const char* text, unsigned int flags) {
    const Api* api = Library();
    // With no library there is no libcurl status for this case, so an allocation failure stands in
    // as the generic URL error.
    return api != nullptr ? api->url_set(url, part, text, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode url_get(CURLU* url, CURLUPart part, char** text, unsigned int flags) {
    const Api* api = Library();
    return api != nullptr ? api->url_get(url, part, text, flags) : CURLUE_OUT_OF_MEMORY;
}

void url_cleanup(CURLU* url) {
    if (const Api* api = Library(); api != nullptr) {
        api->url_cleanup(url);
    }
}

// Releases text that libcurl allocated, such as the string url_get hands back; it must go through
// libcurl's own free.
void free(void* text) {
    if (const Api* api = Library(); api != nullptr) {
        api->free(text);
    }
}

}  // namespace platform::posix::curl
