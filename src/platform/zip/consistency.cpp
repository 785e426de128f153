// ZipArchive::isConsistentArchive: libzip's consistency check, limited to the archive proper.
#include "platform/zip/ziparchive.h"
#include "platform/zip/zipbytes.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::zip {

namespace {

constexpr qint64 kEndRecordSize = 22;
constexpr qint64 kLocatorSize = 20; // the Zip64 end-record locator, right before the end record
constexpr qint64 kLongestComment = 65535;
// libzip finds the end record only when it begins within this many bytes of the file's end
// (the record and the longest comment).
constexpr qint64 kEndRecordReach = kLongestComment + kEndRecordSize;
// End-record signatures tried, from the last one back: a comment or trailing bytes may hold
// the signature too, but a file full of it must not cost an open of libzip for each one.
constexpr int kMostTries = 4;

using bytes::readAt;
using bytes::u16;
using bytes::u32;

// Whether libzip, with its consistency check, opens the first `length` bytes of the file open
// as `fd`. The check needs the archive to end where its end record (and comment) ends.
bool opensConsistently(int fd, qint64 length)
{
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return false;
    FILE* stream = ::fdopen(copy, "rb");
    if (!stream) {
        ::close(copy);
        return false;
    }
    zip_error_t error;
    zip_error_init(&error);
    // The source owns the stream from here on and closes it when it is freed.
    ZipSourceHandle source(zip_source_filep_create(stream, 0, zip_int64_t(length), &error));
    if (!source) {
        std::fclose(stream);
        zip_error_fini(&error);
        return false;
    }
    ZipHandle archive(zip_open_from_source(source.get(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    zip_error_fini(&error);
    if (!archive)
        return false;
    (void)source.release(); // the archive holds it now and frees it with itself
    return true;
}

// Whether the end record `record`, which begins at `offset` of the file open as `fd`, names a
// central directory that lies before it and begins with an entry's signature (or is empty):
// otherwise it is no end record, and it costs no open of libzip.
bool namesADirectory(int fd, const unsigned char* record, qint64 offset)
{
    const qint64 entries = qint64(u16(record + 10));
    const qint64 size = qint64(u32(record + 12));
    const qint64 start = qint64(u32(record + 16));
    if (start + size > offset)
        return false;
    if (entries == 0)
        return size == 0;
    unsigned char signature[4];
    return readAt(fd, signature, sizeof signature, start) && std::memcmp(signature, "PK\x01\x02", 4) == 0;
}

} // namespace

bool ZipArchive::isConsistentArchive(const FileRef& file)
{
    if (file.isNull())
        return false;
    // The item itself, never what a link points at; a named pipe must not block the open.
    const int fd = ::open(file.nativePath().constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};

    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < kEndRecordSize)
        return false;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const qint64 size = qint64(st.st_size);

    // The end records that libzip could find in the whole file, with room for the Zip64
    // locator before the farthest one.
    const qint64 tailLength = std::min(size, kEndRecordReach + kLocatorSize);
    const qint64 tailStart = size - tailLength;
    std::vector<unsigned char> tail(static_cast<size_t>(tailLength));
    if (!readAt(fd, tail.data(), tail.size(), tailStart))
        return false;

    const qint64 nearest = std::max<qint64>(0, tailLength - kEndRecordReach);
    int tries = 0;
    for (qint64 at = tailLength - kEndRecordSize; at >= nearest && tries < kMostTries; --at) {
        const unsigned char* record = tail.data() + at;
        if (record[0] != 'P' || record[1] != 'K' || record[2] != 5 || record[3] != 6)
            continue;
        const qint64 commentLength = qint64(u16(record + 20));
        const qint64 end = tailStart + at + kEndRecordSize + commentLength;
        if (end > size)
            continue; // its comment would reach past the file: not the end record
        // Without a Zip64 locator right before it, it must name a directory (see above).
        const bool zip64 = at >= kLocatorSize && std::memcmp(record - kLocatorSize, "PK\x06\x07", 4) == 0;
        if (!zip64 && !namesADirectory(fd, record, tailStart + at))
            continue;
        ++tries;
        if (opensConsistently(fd, end))
            return true;
    }
    return false;
}

} // namespace platform::zip
