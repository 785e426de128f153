/*
 * Maps each extracted file's device and inode to the member it came from, with its size and times
 * as written. memberOf gives that member back only while the source archive is held and the
 * regular file's size and modification and change times still match to the nanosecond.
 */
#include "platform/zip/extractedfiles.h"

namespace platform::zip {

namespace {

bool sameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

void ExtractedFiles::clear()
{
    m_files.clear();
    m_source.reset();
}

void ExtractedFiles::record(zip_uint64_t member, const struct stat& st)
{
    m_files.insert(Identity{st.st_dev, st.st_ino}, Written{member, st.st_size, st.st_mtim, st.st_ctim});
}

qint64 ExtractedFiles::memberOf(const struct stat& st) const
{
    // Without the held archive there is nothing to copy a member from, so no file matches.
    if (!m_source || !S_ISREG(st.st_mode))
        return -1;
    const auto found = m_files.constFind(Identity{st.st_dev, st.st_ino});
    if (found == m_files.constEnd())
        return -1;
    const Written& w = *found;
    if (w.size != st.st_size || !sameTime(w.modified, st.st_mtim) || !sameTime(w.changed, st.st_ctim))
        return -1;
    return static_cast<qint64>(w.member);
}

} // namespace platform::zip
