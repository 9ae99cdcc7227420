// libcurl is loaded when the console first speaks HTTP, not when the program starts: the library
// and the libraries it brings (TLS, Kerberos, LDAP, their start-up code) cost more start-up time
// than building the whole window. The functions below stand for libcurl's own: each loads the
// library once (thread-safe) and forwards to it. Without the library every call fails the way
// libcurl reports a failure.
#include "platform/posix/CurlLibrary.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <thread>

namespace platform::posix {

void* CurlLibrary() {
    static void* const handle = [] {
        void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        return library;
    }();
    return handle;
}

void PreloadCurlLibrary() {
    std::thread([] { CurlLibrary(); }).detach();
}

}  // namespace platform::posix

namespace {

template <typename Function>
Function* Resolve(const char* name) {
    void* library = platform::posix::CurlLibrary();
    return library != nullptr ? reinterpret_cast<Function*>(::dlsym(library, name)) : nullptr;
}

// The real function `name` of type `type`, looked up once.
#define TESVO_CURL_FUNCTION(type, name) static auto* const real = Resolve<type>(name)

const char kNotLoaded[] = "libcurl could not be loaded";

}  // namespace

// libcurl's variadic functions name an enumeration as their last fixed parameter, and so must
// these; it is passed as an int, which is what va_start takes it for on every ABI (libcurl's own
// implementation does the same).
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif

extern "C" {

CURLcode curl_global_init(long flags) {
    TESVO_CURL_FUNCTION(CURLcode(long), "curl_global_init");
    return real != nullptr ? real(flags) : CURLE_FAILED_INIT;
}

void curl_global_cleanup(void) {
    TESVO_CURL_FUNCTION(void(), "curl_global_cleanup");
    if (real != nullptr) {
        real();
    }
}

char* curl_version(void) {
    TESVO_CURL_FUNCTION(char*(), "curl_version");
    return real != nullptr ? real() : const_cast<char*>(kNotLoaded);
}

curl_version_info_data* curl_version_info(CURLversion age) {
    TESVO_CURL_FUNCTION(curl_version_info_data * (CURLversion), "curl_version_info");
    return real != nullptr ? real(age) : nullptr;
}

void curl_free(void* p) {
    TESVO_CURL_FUNCTION(void(void*), "curl_free");
    if (real != nullptr) {
        real(p);
    }
}

CURL* curl_easy_init(void) {
    TESVO_CURL_FUNCTION(CURL * (), "curl_easy_init");
    return real != nullptr ? real() : nullptr;
}

// The one argument after the option has the type the option's number range gives it.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
    TESVO_CURL_FUNCTION(CURLcode(CURL*, CURLoption, ...), "curl_easy_setopt");
    if (real == nullptr) {
        return CURLE_FAILED_INIT;
    }
    va_list args;
    va_start(args, option);
    CURLcode code = CURLE_OK;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        code = real(curl, option, va_arg(args, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        code = real(curl, option, va_arg(args, void*));
    } else if (option < CURLOPTTYPE_OFF_T) {
        code = real(curl, option, va_arg(args, void (*)()));
    } else if (option < CURLOPTTYPE_BLOB) {
        code = real(curl, option, va_arg(args, curl_off_t));
    } else {
        code = real(curl, option, va_arg(args, void*));
    }
    va_end(args);
    return code;
}

CURLcode curl_easy_perform(CURL* curl) {
    TESVO_CURL_FUNCTION(CURLcode(CURL*), "curl_easy_perform");
    return real != nullptr ? real(curl) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* curl) {
    TESVO_CURL_FUNCTION(void(CURL*), "curl_easy_cleanup");
    if (real != nullptr) {
        real(curl);
    }
}

// Every information item is written through one pointer.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
    TESVO_CURL_FUNCTION(CURLcode(CURL*, CURLINFO, ...), "curl_easy_getinfo");
    if (real == nullptr) {
        return CURLE_FAILED_INIT;
    }
    va_list args;
    va_start(args, info);
    const CURLcode code = real(curl, info, va_arg(args, void*));
    va_end(args);
    return code;
}

void curl_easy_reset(CURL* curl) {
    TESVO_CURL_FUNCTION(void(CURL*), "curl_easy_reset");
    if (real != nullptr) {
        real(curl);
    }
}

CURL* curl_easy_duphandle(CURL* curl) {
    TESVO_CURL_FUNCTION(CURL * (CURL*), "curl_easy_duphandle");
    return real != nullptr ? real(curl) : nullptr;
}

const char* curl_easy_strerror(CURLcode code) {
    TESVO_CURL_FUNCTION(const char*(CURLcode), "curl_easy_strerror");
    return real != nullptr ? real(code) : kNotLoaded;
}

char* curl_easy_escape(CURL* curl, const char* text, int length) {
    TESVO_CURL_FUNCTION(char*(CURL*, const char*, int), "curl_easy_escape");
    return real != nullptr ? real(curl, text, length) : nullptr;
}

char* curl_easy_unescape(CURL* curl, const char* text, int length, int* outLength) {
    TESVO_CURL_FUNCTION(char*(CURL*, const char*, int, int*), "curl_easy_unescape");
    return real != nullptr ? real(curl, text, length, outLength) : nullptr;
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    TESVO_CURL_FUNCTION(curl_slist * (curl_slist*, const char*), "curl_slist_append");
    return real != nullptr ? real(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    TESVO_CURL_FUNCTION(void(curl_slist*), "curl_slist_free_all");
    if (real != nullptr) {
        real(list);
    }
}

CURLM* curl_multi_init(void) {
    TESVO_CURL_FUNCTION(CURLM * (), "curl_multi_init");
    return real != nullptr ? real() : nullptr;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* curl) {
    TESVO_CURL_FUNCTION(CURLMcode(CURLM*, CURL*), "curl_multi_add_handle");
    return real != nullptr ? real(multi, curl) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* curl) {
    TESVO_CURL_FUNCTION(CURLMcode(CURLM*, CURL*), "curl_multi_remove_handle");
    return real != nullptr ? real(multi, curl) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
    TESVO_CURL_FUNCTION(CURLMcode(CURLM*, int*), "curl_multi_perform");
    return real != nullptr ? real(multi, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
    TESVO_CURL_FUNCTION(CURLMcode(CURLM*), "curl_multi_cleanup");
    return real != nullptr ? real(multi) : CURLM_INTERNAL_ERROR;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* queued) {
    TESVO_CURL_FUNCTION(CURLMsg * (CURLM*, int*), "curl_multi_info_read");
    return real != nullptr ? real(multi, queued) : nullptr;
}

CURLMcode curl_multi_wait(CURLM* multi, curl_waitfd extra[], unsigned int count, int timeoutMs, int* ready) {
    TESVO_CURL_FUNCTION(CURLMcode(CURLM*, curl_waitfd[], unsigned int, int, int*), "curl_multi_wait");
    return real != nullptr ? real(multi, extra, count, timeoutMs, ready) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd extra[], unsigned int count, int timeoutMs, int* ready) {
    TESVO_CURL_FUNCTION(CURLMcode(CURLM*, curl_waitfd[], unsigned int, int, int*), "curl_multi_poll");
    return real != nullptr ? real(multi, extra, count, timeoutMs, ready) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_timeout(CURLM* multi, long* timeoutMs) {
    TESVO_CURL_FUNCTION(CURLMcode(CURLM*, long*), "curl_multi_timeout");
    return real != nullptr ? real(multi, timeoutMs) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
    TESVO_CURL_FUNCTION(CURLMcode(CURLM*, CURLMoption, ...), "curl_multi_setopt");
    if (real == nullptr) {
        return CURLM_INTERNAL_ERROR;
    }
    va_list args;
    va_start(args, option);
    CURLMcode code = CURLM_OK;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        code = real(multi, option, va_arg(args, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        code = real(multi, option, va_arg(args, void*));
    } else if (option < CURLOPTTYPE_OFF_T) {
        code = real(multi, option, va_arg(args, void (*)()));
    } else {
        code = real(multi, option, va_arg(args, curl_off_t));
    }
    va_end(args);
    return code;
}

const char* curl_multi_strerror(CURLMcode code) {
    TESVO_CURL_FUNCTION(const char*(CURLMcode), "curl_multi_strerror");
    return real != nullptr ? real(code) : kNotLoaded;
}

CURLSH* curl_share_init(void) {
    TESVO_CURL_FUNCTION(CURLSH * (), "curl_share_init");
    return real != nullptr ? real() : nullptr;
}

CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
    TESVO_CURL_FUNCTION(CURLSHcode(CURLSH*, CURLSHoption, ...), "curl_share_setopt");
    if (real == nullptr) {
        return CURLSHE_NOT_BUILT_IN;
    }
    va_list args;
    va_start(args, option);
    CURLSHcode code = CURLSHE_OK;
    switch (option) {
        case CURLSHOPT_SHARE:
        case CURLSHOPT_UNSHARE:
            code = real(share, option, va_arg(args, long));
            break;
        case CURLSHOPT_LOCKFUNC:
        case CURLSHOPT_UNLOCKFUNC:
            code = real(share, option, va_arg(args, void (*)()));
            break;
        default:
            code = real(share, option, va_arg(args, void*));
            break;
    }
    va_end(args);
    return code;
}

CURLSHcode curl_share_cleanup(CURLSH* share) {
    TESVO_CURL_FUNCTION(CURLSHcode(CURLSH*), "curl_share_cleanup");
    return real != nullptr ? real(share) : CURLSHE_NOT_BUILT_IN;
}

CURLU* curl_url(void) {
    TESVO_CURL_FUNCTION(CURLU * (), "curl_url");
    return real != nullptr ? real() : nullptr;
}

void curl_url_cleanup(CURLU* url) {
    TESVO_CURL_FUNCTION(void(CURLU*), "curl_url_cleanup");
    if (real != nullptr) {
        real(url);
    }
}

CURLU* curl_url_dup(CURLU* url) {
    TESVO_CURL_FUNCTION(CURLU * (CURLU*), "curl_url_dup");
    return real != nullptr ? real(url) : nullptr;
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* content, unsigned int flags) {
    TESVO_CURL_FUNCTION(CURLUcode(CURLU*, CURLUPart, const char*, unsigned int), "curl_url_set");
    return real != nullptr ? real(url, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** content, unsigned int flags) {
    TESVO_CURL_FUNCTION(CURLUcode(CURLU*, CURLUPart, char**, unsigned int), "curl_url_get");
    return real != nullptr ? real(url, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

const char* curl_url_strerror(CURLUcode code) {
    TESVO_CURL_FUNCTION(const char*(CURLUcode), "curl_url_strerror");
    return real != nullptr ? real(code) : kNotLoaded;
}

}  // extern "C"
