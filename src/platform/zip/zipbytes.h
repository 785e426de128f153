// Little-endian fields of zip records, and whole reads at an offset, for the code that reads a
// zip file's records itself before (or instead of) libzip.
#pragma once

#include <QtGlobal>

#include <cerrno>
#include <cstddef>
#include <sys/types.h>
#include <unistd.h>

namespace platform::zip::bytes {

inline quint16 u16(const unsigned char* p)
{
    return quint16(p[0] | p[1] << 8);
}

inline quint32 u32(const unsigned char* p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

inline quint64 u64(const unsigned char* p)
{
    return quint64(u32(p)) | quint64(u32(p + 4)) << 32;
}

// Reads exactly `length` bytes at `offset` of the file open as `fd`; false when fewer came.
inline bool readAt(int fd, unsigned char* to, size_t length, qint64 offset)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, to + done, length - done, off_t(offset + qint64(done)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

} // namespace platform::zip::bytes
