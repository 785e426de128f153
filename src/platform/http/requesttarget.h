// The check that keeps a request line well formed: an address sent to a server never holds a
// space, CR, LF, NUL or any other control character (they could split the request line or
// add header lines).
#pragma once

#include <QByteArray>

namespace platform::http {

// True when `url` is not empty and every byte is printable (above 0x20 and not 0x7F);
// bytes of non-ASCII UTF-8 sequences are allowed and go out unchanged.
inline bool isSafeUrl(const QByteArray& url)
{
    if (url.isEmpty())
        return false;
    for (char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F)
            return false;
    }
    return true;
}

// libcurl writes the bytes of non-ASCII characters in a path as %XX escapes (the query it
// leaves alone). For such a URL this gives the path and query exactly as written, to be sent
// as the request target instead; empty when libcurl would send them unchanged anyway, or when
// the URL cannot be parsed (libcurl then reports the malformed URL itself).
QByteArray rawTargetIfCurlWouldEncode(const QByteArray& url);

} // namespace platform::http
