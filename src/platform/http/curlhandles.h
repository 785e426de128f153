// Owning handles for libcurl objects: each one frees its object with libcurl's own cleanup.
#pragma once

#include <curl/curl.h>
#include <memory>

namespace platform::http {

// The deleter of EasyHandle, freeing an easy handle through curl_easy_cleanup.
struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiCleanup {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct UrlCleanup {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
// Text that libcurl allocated must go back through curl_free rather than free or delete, so
// CurlText carries this deleter.
struct CurlTextCleanup {
    void operator()(char* text) const { curl_free(text); }
};
// Frees every node of a header list, not only its head.
struct SlistCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using MultiHandle = std::unique_ptr<CURLM, MultiCleanup>;
using HeaderList = std::unique_ptr<curl_slist, SlistCleanup>;
using UrlHandle = std::unique_ptr<CURLU, UrlCleanup>;
using CurlText = std::unique_ptr<char, CurlTextCleanup>;

} // namespace platform::http
