#pragma once

#include <curl/curl.h>

// libcurl, loaded when it is first used instead of at program start: the console's window comes
// up without it and the two dozen libraries it brings along. When it cannot be loaded, every
// function answers as libcurl itself does when it fails.
namespace platform::posix::curl {

/// The library's entry points, its global set-up done; nullptr when libcurl cannot be loaded.
struct Api {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_multi_perform) multi_perform;
    decltype(&::curl_multi_info_read) multi_info_read;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_url) url;
    decltype(&::curl_url_set) url_set;
    decltype(&::curl_url_get) url_get;
    decltype(&::curl_url_cleanup) url_cleanup;
    decltype(&::curl_free) free;
};
const Api* Library();  // loads it on the first call, from any thread

CURL* easy_init();
void easy_cleanup(CURL* handle);
CURLcode easy_perform(CURL* handle);
const char* easy_strerror(CURLcode code);
curl_slist* slist_append(curl_slist* list, const char* text);
void slist_free_all(curl_slist* list);
CURLM* multi_init();
CURLMcode multi_add_handle(CURLM* multi, CURL* handle);
CURLMcode multi_remove_handle(CURLM* multi, CURL* handle);
CURLMcode multi_perform(CURLM* multi, int* running);
CURLMsg* multi_info_read(CURLM* multi, int* queued);
CURLMcode multi_cleanup(CURLM* multi);
CURLU* url();
CURLUcode url_set(CURLU* url, CURLUPart part, const char* text, unsigned int flags);
CURLUcode url_get(CURLU* url, CURLUPart part, char** text, unsigned int flags);
void url_cleanup(CURLU* url);
void free(void* text);

// The value goes on exactly as given, as in a direct call of the variadic function.
template <typename T>
CURLcode easy_setopt(CURL* handle, CURLoption option, T value) {
    const Api* api = Library();
    return api != nullptr ? api->easy_setopt(handle, option, value) : CURLE_FAILED_INIT;
}

template <typename T>
CURLcode easy_getinfo(CURL* handle, CURLINFO info, T* value) {
    const Api* api = Library();
    return api != nullptr ? api->easy_getinfo(handle, info, value) : CURLE_FAILED_INIT;
}

}  // namespace platform::posix::curl
