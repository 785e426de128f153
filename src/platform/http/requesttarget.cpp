/*
 * Parses a URL with libcurl's URL API, keeping the path as written, and returns the path plus
 * query as raw bytes only when the path holds a byte of 0x80 or above. Otherwise it returns an
 * empty array.
 */
#include "platform/http/requesttarget.h"

#include "platform/http/curlhandles.h"

namespace platform::http {

namespace {
bool hasNonAscii(const char* text)
{
    for (const char* c = text; *c; ++c) {
        if (static_cast<unsigned char>(*c) >= 0x80)
            return true;
    }
    return false;
}
} // namespace

QByteArray rawTargetIfCurlWouldEncode(const QByteArray& url)
{
    UrlHandle handle(curl_url());
    if (!handle)
        return {};
    // CURLU_PATH_AS_IS keeps "/../" and "/./" segments, so the path read back is the one written.
    if (curl_url_set(handle.get(), CURLUPART_URL, url.constData(), CURLU_PATH_AS_IS) != CURLUE_OK)
        return {};
    char* path = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_PATH, &path, 0) != CURLUE_OK || !path)
        return {};
    CurlText pathText(path);
    if (!hasNonAscii(path))
        return {};
    QByteArray target(path);
    char* query = nullptr;
    const CURLUcode queryResult = curl_url_get(handle.get(), CURLUPART_QUERY, &query, 0);
    CurlText queryText(query);
    // A URL with no query adds no "?"; "/café?x=1" gives "/café?x=1".
    if (queryResult == CURLUE_OK && query) {
        target += '?';
        target += query;
    }
    return target;
}

} // namespace platform::http
