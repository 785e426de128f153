// Owning handles for libzip objects, each released with the library's own function, and the
// texts of libzip's error codes.
#pragma once

#include <zip.h>

#include <QString>
#include <memory>

namespace platform::zip {

struct ZipDiscard {
    // An archive handle that is still held when its owner lets go is discarded: writing it
    // out is always an explicit zip_close whose result is checked.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileClose {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
struct ZipSourceFree {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};

using ZipHandle = std::unique_ptr<zip_t, ZipDiscard>;
using ZipFileHandle = std::unique_ptr<zip_file_t, ZipFileClose>;
using ZipSourceHandle = std::unique_ptr<zip_source_t, ZipSourceFree>;

// Opens the regular file at `path` (the file system's bytes, as FileRef::nativePath) read-only; a null handle, with the reason, when it is
// missing, not a regular file or no readable zip archive. With `kept`, a second descriptor of
// the open file is handed out too (the caller closes it); -1 on failure.
ZipHandle openReadOnly(const QByteArray& path, QString& reason, int* kept = nullptr);

// The text of a libzip error code (with the system error when the code carries one).
QString zipErrorText(int zipError, int systemError = 0);
// The text of the last error recorded on an archive or on an open member.
QString zipErrorText(zip_t* archive);
QString zipErrorText(zip_file_t* file);
// The text of a system error number.
QString systemErrorText(int errorNumber);

} // namespace platform::zip
