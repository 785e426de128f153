// What an extraction wrote, kept so that an archive written afterwards from those files can
// take a file's member as it is (its compressed data copied, not inflated and deflated again).
//
// An extraction given an ExtractedFiles records each regular file it writes: the member it came
// from and the identity of the file as written (device, inode, size, modification and change
// times). The archive it read stays open here. A file is taken over only while all of that
// still holds, so a file replaced, rewritten or touched since is stored from disk as any other
// file (a file moved within its file system is still the same file, with the same content). The object must outlive every archive that took
// members from it (until that archive is closed).
#pragma once

#include "platform/zip/ziphandles.h"

#include <QByteArray>
#include <QHash>
#include <QHashFunctions>
#include <sys/stat.h>

namespace platform::zip {

class ExtractedFiles {
public:
    ExtractedFiles() = default;
    ExtractedFiles(const ExtractedFiles&) = delete;
    ExtractedFiles& operator=(const ExtractedFiles&) = delete;

    // The number of files recorded.
    qsizetype count() const { return m_files.size(); }

    // Forgets the files and lets the archive go.
    void clear();

private:
    friend class ZipExtractor;
    friend class ZipArchive;
    friend class ExtractionTarget;

    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const Identity& o) const { return device == o.device && inode == o.inode; }
    };
    friend size_t qHash(const Identity& id, size_t seed = 0) { return qHashMulti(seed, id.device, id.inode); }
    struct Written {
        zip_uint64_t member = 0;
        off_t size = 0;
        struct timespec modified {};
        struct timespec changed {};
    };

    // Records the file described by `st` as written from `member`.
    void record(zip_uint64_t member, const struct stat& st);
    // The member the file described by `st` was written from, when it is still the file that
    // was written; -1 otherwise.
    qint64 memberOf(const struct stat& st) const;

    ZipHandle m_source;
    QHash<Identity, Written> m_files;
};

} // namespace platform::zip
