/*
 * Implements FileRef with POSIX calls on byte paths, plus helpers for path text, link resolution,
 * and recursive copying and deletion. Each path is cleaned by text when the reference is made, so
 * m_path is absolute and holds no ".", ".." or doubled slashes. count() and item() ask the listing
 * cache through detail::listingCount and listingItem. Each changing method sets up a ListingChange
 * on the affected folder before its system call and records the removed or added names, committing
 * them only once the call has succeeded. moveInto falls back to copyTree and removeTree when
 * rename(2) reports a move across file systems.
 */
#include "platform/files.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/listingcache.h"

namespace platform {
namespace {

using detail::ListingChange;

// Drops empty and "." components and resolves ".." by text. `path` is absolute.
QByteArray cleanPath(const QByteArray& path)
{
    // ".." above the root is dropped: "/a/../../b" gives "/b", "/a//./b/" gives "/a/b", and a path
    // whose parts all vanish gives "/". Because ".." is resolved by text, it removes the previous
    // name even when that name is a link.
    QList<QByteArray> parts;
    for (const QByteArray& part : path.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    QByteArray result;
    for (const QByteArray& part : parts) {
        result += '/';
        result += part;
    }
    return result.isEmpty() ? QByteArray("/") : result;
}

// Under the root this avoids a doubled slash: "/" plus "x" gives "/x".
QByteArray joinPath(const QByteArray& folder, const QByteArray& name)
{
    return folder == "/" ? "/" + name : folder + '/' + name;
}

QByteArray lastComponent(const QByteArray& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

// "/a/b" gives "/a", "/a" gives "/", and "/" or a path without a slash gives an empty array, which
// callers treat as having no parent.
QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (path == "/" || slash < 0)
        return {};
    return slash == 0 ? QByteArray("/") : path.left(slash);
}

// The bytes of `name` when it is one path component, else an empty array.
QByteArray componentName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.contains(QLatin1Char('/')) || name.contains(QChar(0)))
        return {};
    return QFile::encodeName(name);
}

QByteArray realPath(const QByteArray& path)
{
    char* resolved = ::realpath(path.constData(), nullptr);
    if (!resolved)
        return {};
    QByteArray result(resolved);
    std::free(resolved);
    return result;
}

// readlink neither adds a NUL nor reports truncation, so a result that fills the buffer is treated
// as possibly cut off. The buffer then doubles (256, 512, and so on) and the call is retried,
// giving up with an empty result at 65536 bytes. An empty result also means readlink failed, with
// errno left as readlink set it.
QByteArray readLink(const QByteArray& path)
{
    QByteArray target(256, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::readlink(path.constData(), target.data(), size_t(target.size()));
        if (n < 0)
            return {};
        if (n < target.size()) {
            target.truncate(n);
            return target;
        }
        if (target.size() >= 65536)
            return {};
        target.resize(target.size() * 2);
    }
}

// Where the link at `path` leads: every link resolved when the chain ends in an existing
// item; otherwise (dangling, loop, too deep) the last path that the chain reached.
QByteArray resolveLink(const QByteArray& path)
{
    // realpath succeeds only when the whole chain ends at an existing item. Otherwise the links
    // are followed by hand for at most 40 hops. A relative target is joined to the real path of
    // the link's own folder when that folder resolves: link "/x/l" pointing to "../y" gives "/y".
    const QByteArray real = realPath(path);
    if (!real.isEmpty())
        return real;
    QByteArray current = path;
    for (int step = 0; step < 40; ++step) {
        const QByteArray target = readLink(current);
        if (target.isEmpty())
            return current;
        if (target.startsWith('/')) {
            current = cleanPath(target);
        } else {
            const QByteArray folder = folderOf(current);
            const QByteArray realFolder = realPath(folder);
            current = cleanPath((realFolder.isEmpty() ? folder : realFolder) + '/' + target);
        }
    }
    return current;
}

int removeTree(const QByteArray& path);

// Names in the folder at `path` (no "." or ".."), read without following a link.
int namesIn(const QByteArray& path, QList<QByteArray>* names)
{
    // O_NOFOLLOW makes a link to a folder fail instead of listing its target. On success fdopendir
    // takes the descriptor, and closedir closes it.
    const int fd = ::open(path.constData(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    int error = 0;
    for (;;) {
        // readdir returns null both at the end of the folder and on an error; only a reset errno
        // tells the two apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            error = errno;
            break;
        }
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names->append(QByteArray(entry->d_name));
    }
    ::closedir(dir);
    return error;
}

// Deletes the item at `path` with everything in it; links are deleted as links.
int removeTree(const QByteArray& path)
{
    // lstat does not follow links, so a link is unlinked rather than walked into. Deletion is
    // depth-first and stops at the first error, leaving the remaining items in place.
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ::unlink(path.constData()) == 0 ? 0 : errno;
    QList<QByteArray> names;
    if (const int error = namesIn(path, &names))
        return error;
    for (const QByteArray& name : names) {
        if (const int error = removeTree(joinPath(path, name)))
            return error;
    }
    return ::rmdir(path.constData()) == 0 ? 0 : errno;
}

int copyFileData(const QByteArray& from, const QByteArray& to, const struct stat& st)
{
    // The file opened here is checked against the inode that lstat found. If something replaced
    // the file between the two calls, the copy returns EAGAIN instead of copying the wrong item.
    const int in = ::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        return errno;
    struct stat opened;
    if (::fstat(in, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != st.st_ino) {
        ::close(in);
        return EAGAIN;  // replaced while we looked at it
    }
    // O_EXCL refuses a destination that already exists. The permission bits are set again by
    // fchmod below, because the mode given to open is reduced by the umask.
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           st.st_mode & 07777);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return error;
    }
    int error = 0;
    static constexpr size_t kChunk = 1 << 16;
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    // Reads and writes are retried on EINTR, and each short write resumes at the first byte not
    // yet written.
    while (!error) {
        const ssize_t n = ::read(in, buffer.get(), kChunk);
        if (n < 0) {
            if (errno != EINTR)
                error = errno;
            continue;
        }
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n && !error;) {
            const ssize_t w = ::write(out, buffer.get() + done, size_t(n - done));
            if (w < 0) {
                if (errno != EINTR)
                    error = errno;
            } else {
                done += w;
            }
        }
    }
    if (!error && ::fchmod(out, st.st_mode & 07777) != 0)
        error = errno;
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (!error && ::futimens(out, times) != 0)
        error = errno;
    // fsync runs before close, so the data is on disk before the caller renames the copy into
    // place. A close error is reported only when no earlier step failed.
    if (!error && ::fsync(out) != 0)
        error = errno;
    if (::close(out) != 0 && !error)
        error = errno;
    ::close(in);
    return error;
}

// Copies the item at `from` to `to` (which must not exist) without following any link.
int copyTree(const QByteArray& from, const QByteArray& to)
{
    // An empty link target gives errno from readLink, or EIO when errno is 0.
    struct stat st;
    if (::lstat(from.constData(), &st) != 0)
        return errno;
    if (S_ISLNK(st.st_mode)) {
        const QByteArray target = readLink(from);
        if (target.isEmpty())
            return errno ? errno : EIO;
        return ::symlink(target.constData(), to.constData()) == 0 ? 0 : errno;
    }
    if (S_ISREG(st.st_mode))
        return copyFileData(from, to, st);
    if (!S_ISDIR(st.st_mode))
        return EOPNOTSUPP;
    // A folder is created with mode 0700 (further reduced by the umask) while it is filled, and
    // only then gets the source's mode. Its times are set last because adding entries changes
    // them; a failure of utimensat is ignored.
    if (::mkdir(to.constData(), 0700) != 0)
        return errno;
    QList<QByteArray> names;
    if (const int error = namesIn(from, &names))
        return error;
    for (const QByteArray& name : names) {
        if (const int error = copyTree(joinPath(from, name), joinPath(to, name)))
            return error;
    }
    if (::chmod(to.constData(), st.st_mode & 07777) != 0)
        return errno;
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, to.constData(), times, AT_SYMLINK_NOFOLLOW);
    return 0;
}

} // namespace

FileRef FileRef::fromPath(const QString& path)
{
    if (path.isEmpty())
        return {};
    return fromNativePath(QFile::encodeName(path));
}

FileRef FileRef::fromNativePath(const QByteArray& path)
{
    // A NUL byte would cut the path short when it is passed as a C string, so such a path is
    // refused. A relative path is joined to getcwd() before cleaning.
    if (path.isEmpty() || path.contains('\0'))
        return {};
    if (path.startsWith('/'))
        return FileRef(cleanPath(path));
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd)
        return {};
    QByteArray absolute(cwd);
    std::free(cwd);
    return FileRef(cleanPath(absolute + '/' + path));
}

FileRef FileRef::child(const QString& name) const
{
    const QByteArray component = componentName(name);
    if (isNull() || component.isEmpty())
        return {};
    return FileRef(joinPath(m_path, component));
}

FileRef FileRef::parent() const
{
    const QByteArray folder = folderOf(m_path);
    return folder.isEmpty() ? FileRef() : FileRef(folder);
}

QString FileRef::name() const
{
    return QFile::decodeName(lastComponent(m_path));
}

QByteArray FileRef::nativeName() const
{
    return lastComponent(m_path);
}

QString FileRef::absolutePath() const
{
    return QFile::decodeName(m_path);
}

QByteArray FileRef::nativePath() const
{
    return m_path;
}

bool FileRef::exists() const
{
    struct stat st;
    return !isNull() && ::lstat(m_path.constData(), &st) == 0;
}

bool FileRef::isFolder() const
{
    struct stat st;
    return !isNull() && ::lstat(m_path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileRef::isLink() const
{
    struct stat st;
    return !isNull() && ::lstat(m_path.constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

int FileRef::count() const
{
    if (isNull())
        return 0;
    // A negative answer from the listing cache is clamped to 0.
    return std::max(0, detail::listingCount(m_path));
}

FileRef FileRef::item(int index) const
{
    detail::ListedItem listed;
    // Only an entry listed as DT_LNK is resolved; any other entry gives its plain joined path.
    if (isNull() || !detail::listingItem(m_path, index, &listed))
        return {};
    const QByteArray path = joinPath(m_path, listed.name);
    return FileRef(listed.type == DT_LNK ? resolveLink(path) : path);
}

FileRef FileRef::trueItem(int index) const
{
    detail::ListedItem listed;
    if (isNull() || !detail::listingItem(m_path, index, &listed))
        return {};
    return FileRef(joinPath(m_path, listed.name));
}

// Both the old and the new name belong to the same folder, so one ListingChange records the
// removal and the addition. The new entry's type is DT_UNKNOWN, and m_path changes only after
// rename(2) has succeeded.
int FileRef::rename(const QString& newName)
{
    const QByteArray component = componentName(newName);
    const QByteArray folder = folderOf(m_path);
    if (isNull() || component.isEmpty() || folder.isEmpty())
        return EINVAL;
    const QByteArray target = joinPath(folder, component);
    ListingChange change(folder);
    if (::rename(m_path.constData(), target.constData()) != 0)
        return errno;
    change.removed(lastComponent(m_path));
    change.added(component, DT_UNKNOWN);
    change.commit();
    m_path = target;
    return 0;
}

int FileRef::createAsFolder() const
{
    const QByteArray folder = folderOf(m_path);
    if (isNull())
        return EINVAL;
    ListingChange change(folder);
    // The mode 0777 is reduced by the umask. For an existing item, lstat does not follow links, so
    // only a real folder counts as success, and the listing is left untouched in that case.
    if (::mkdir(m_path.constData(), 0777) != 0) {
        const int error = errno;
        struct stat st;
        if (error == EEXIST && ::lstat(m_path.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            return 0;
        return error;
    }
    change.added(lastComponent(m_path), DT_DIR);
    change.commit();
    return 0;
}

int FileRef::deleteItem() const
{
    const QByteArray folder = folderOf(m_path);
    if (isNull() || folder.isEmpty())
        return EINVAL;
    struct stat st;
    if (::lstat(m_path.constData(), &st) != 0)
        return errno;
    ListingChange change(folder);
    // The type found by lstat picks the call: rmdir for a folder, and unlink for anything else,
    // including a link to a folder.
    const int result = S_ISDIR(st.st_mode) ? ::rmdir(m_path.constData())
                                           : ::unlink(m_path.constData());
    if (result != 0)
        return errno;
    change.removed(lastComponent(m_path));
    change.commit();
    return 0;
}

int FileRef::moveInto(const FileRef& folder)
{
    const QByteArray from = folderOf(m_path);
    if (isNull() || folder.isNull() || from.isEmpty())
        return EINVAL;
    const QByteArray name = lastComponent(m_path);
    const QByteArray target = joinPath(folder.m_path, name);
    // The item is already inside `folder`. The result only reports whether it exists there.
    if (target == m_path) {
        struct stat st;
        return ::lstat(m_path.constData(), &st) == 0 ? 0 : errno;
    }

    ListingChange source(from);
    ListingChange destination(folder.m_path);
    if (::rename(m_path.constData(), target.constData()) == 0) {
        source.removed(name);
        source.commit();
        destination.added(name, DT_UNKNOWN);
        destination.commit();
        m_path = target;
        return 0;
    }
    if (errno != EXDEV)
        return errno;

    // Another file system: copy beside the destination, put the copy in place with rename(2)
    // (same replacing rules as above), then delete the original.
    static std::atomic<unsigned> serial {0};
    // The temporary name is hidden, keeps at most 100 bytes of the item's name, and is made
    // distinct by the process id and a process-wide counter: "a.txt" in process 42 with counter 0
    // gives ".a.txt.moving-42-0".
    const QByteArray temporary = joinPath(
        folder.m_path, "." + name.left(100) + ".moving-" + QByteArray::number(::getpid()) + "-"
                           + QByteArray::number(serial++));
    if (const int error = copyTree(m_path, temporary)) {
        removeTree(temporary);
        return error;
    }
    // rename(2) applies the same replacing rules as in the same-file-system case. On any failure
    // the partial copy is deleted again.
    if (::rename(temporary.constData(), target.constData()) != 0) {
        const int error = errno;
        removeTree(temporary);
        return error;
    }
    // The destination listing is committed before the source is removed, and the source listing is
    // updated only when the whole source was deleted. m_path names the new place either way.
    destination.added(name, DT_UNKNOWN);
    destination.commit();
    const int removed = removeTree(m_path);
    if (removed == 0) {
        source.removed(name);
        source.commit();
    }
    m_path = target;
    return removed;
}

void clearListingCache()
{
    detail::clearListings();
}

} // namespace platform
