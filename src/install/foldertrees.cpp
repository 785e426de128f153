// Folder trees: the deletion of a whole tree (Module1::DeleteFolder) and the merge of one tree
// into another (WMain::mergefolders). Neither shows, logs nor reports anything.
#include "install/module1.h"

#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "mainwindow/wmain.h"

namespace {

using platform::FileRef;

// The item of `folder` that has the same name as `item`, built from the file system's bytes so
// that a name that is no valid UTF-8 still names the same item.
FileRef sameNamedChild(const FileRef& folder, const FileRef& item)
{
    return FileRef::fromNativePath(folder.nativePath() + '/' + item.nativeName());
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Called with a folder's path just before deleteTree opens it (Module1::setBeforeOpenHookForTests).
std::function<void(const QByteArray& path)> g_beforeOpen;

// The path of the item `name` of the folder open as `fd`, as the process's descriptor table
// shows that folder (only for the hook above).
QByteArray pathOfChild(int fd, const QByteArray& name)
{
    char folder[PATH_MAX];
    const ssize_t size = ::readlink(("/proc/self/fd/" + QByteArray::number(fd)).constData(), folder, sizeof folder);
    return QByteArray(folder, size > 0 ? int(size) : 0) + '/' + name;
}

// The items of the folder open as `fd`, sorted by name as FileRef lists them: its sub-folders
// (real folders, never links) and everything else. False with errno when it cannot be read.
bool listFolder(int fd, std::vector<QByteArray>& files, std::vector<QByteArray>& folders)
{
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return false;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        const int error = errno;
        ::close(copy);
        errno = error;
        return false;
    }
    std::vector<std::pair<QByteArray, bool>> items;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st;
            isFolder = ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        items.emplace_back(name, isFolder);
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) {
        errno = error;
        return false;
    }
    std::sort(items.begin(), items.end());
    for (auto& [name, isFolder] : items)
        (isFolder ? folders : files).push_back(std::move(name));
    return true;
}

constexpr __u64 kUnremovable = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;

// Whether the entry `name` of the folder open as `folder` (`holder` its status) could be
// removed from it, as far as its flags and owners tell: EPERM when it is immutable or
// append-only, or when the folder is sticky and neither it nor the entry belongs to this user
// (root removes it all the same). 0 otherwise, also when the entry cannot be looked at: the
// deletion itself then finds out.
int entryBlocked(int folder, const char* name, const struct stat& holder)
{
    struct statx sx;
    if (::statx(folder, name, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_UID, &sx) != 0)
        return 0;
    if ((sx.stx_attributes & sx.stx_attributes_mask & kUnremovable) != 0)
        return EPERM;
    const uid_t me = ::geteuid();
    if ((holder.st_mode & S_ISVTX) != 0 && me != 0 && holder.st_uid != me && (sx.stx_mask & STATX_UID) != 0
        && sx.stx_uid != me)
        return EPERM;
    return 0;
}

// What would stop the deletion of the folder open as `fd` (`own` its status), holding
// `entries` (its files and sub-folders); `top` for the folder that the deletion starts from;
// `above` is the device of the folder that holds it. A mount point cannot go (also a bind
// mount of the same file system). Removing entries from the
// folder, and moving the top folder into another one (its ".." changes), need write and
// search access to it and a folder that is neither immutable nor append-only on a writable
// file system; an empty folder other than the top goes without. Then each entry must be
// removable (see entryBlocked). The errno, or 0.
int removalBlocked(int fd, const std::vector<QByteArray>& entries, bool top, const struct stat& own, dev_t above)
{
    struct statx self;
    const bool looked = ::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, 0, &self) == 0;
    const __u64 attributes = looked ? self.stx_attributes & self.stx_attributes_mask : 0;
    if (own.st_dev != above || (attributes & STATX_ATTR_MOUNT_ROOT) != 0)
        return EBUSY;
    if (top || !entries.empty()) {
        if (::faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0)
            return errno;
        if ((attributes & kUnremovable) != 0)
            return EPERM;
    }
    for (const QByteArray& entry : entries)
        if (const int code = entryBlocked(fd, entry.constData(), own))
            return code;
    return 0;
}

// One folder of the walk below: where it is and the sub-folders still to visit.
struct Level {
    QByteArray name; // its name in the folder above
    dev_t device;
    ino_t inode;
    std::vector<QByteArray> folders;
    size_t next = 0;
    int remembered = 0; // the first failure met below it (when going on after errors)
};

// Removes the folder `name` of the folder open as `parent` after its contents, with the rules
// of Module1::DeleteFolder. Everything is reached from open folders, one name at a time and
// never through a link, so the depth of the tree is not bounded by the path limit; only the
// folder being worked on is held open, and the walk goes back up through ".." (checked to be
// the folder it came from). With `sameDevice`, folders of other file systems are not entered.
// Another deletion of the same tree may run meanwhile: an item it took away first (between
// the look at it and its open, its unlink or its rmdir) counts as deleted.
// With `dryRun` nothing is deleted: the walk stops at the first item that the deletion could
// not remove (see Module1::CheckFolderDeletable).
int deleteTree(int parent, const QByteArray& name, bool continueOnError, bool sameDevice, bool dryRun = false)
{
    struct stat st;
    if (::fstatat(parent, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : errno;
    if (dryRun && !S_ISDIR(st.st_mode))
        return 0;
    struct stat above;
    if (dryRun && ::fstat(parent, &above) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(parent, name.constData(), 0) != 0 && errno != ENOENT)
            return errno;
        return ::fstatat(parent, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? -1 : 0;
    }

    std::vector<Level> levels;
    int current = -1;
    const auto stop = [&current](int code) {
        if (current >= 0)
            ::close(current);
        return code;
    };
    // Opens the folder `child` of `from`, deletes its files and makes it the current level. A
    // result other than 0 is the folder's own outcome: it could not be entered, or one of its
    // files failed and the work ends there.
    const auto enter = [&](int from, const QByteArray& child) -> int {
        if (g_beforeOpen)
            g_beforeOpen(pathOfChild(from, child));
        const int fd = ::openat(from, child.constData(), kFolderFlags);
        if (fd < 0)
            return errno == ENOENT ? 0 : errno;
        struct stat own;
        if (::fstat(fd, &own) != 0) {
            const int error = errno;
            ::close(fd);
            return error;
        }
        if (sameDevice && !levels.empty() && own.st_dev != levels.back().device) {
            ::close(fd);
            return 0; // left in place: its parent then cannot go
        }
        std::vector<QByteArray> files;
        Level level {child, own.st_dev, own.st_ino, {}, 0, 0};
        if (!listFolder(fd, files, level.folders)) {
            const int error = errno;
            ::close(fd);
            return error;
        }
        if (dryRun) {
            std::vector<QByteArray> entries = std::move(files);
            files.clear(); // nothing is deleted
            entries.insert(entries.end(), level.folders.begin(), level.folders.end());
            const int code = removalBlocked(fd, entries, levels.empty(), own,
                                            levels.empty() ? above.st_dev : levels.back().device);
            if (code != 0) {
                ::close(fd);
                return code;
            }
        }
        if (current >= 0)
            ::close(current);
        current = fd;
        for (const QByteArray& file : files) {
            if (::unlinkat(fd, file.constData(), 0) == 0 || errno == ENOENT)
                continue;
            if (!continueOnError)
                return errno;
            if (level.remembered == 0)
                level.remembered = errno;
        }
        levels.push_back(std::move(level));
        return 0;
    };
    // The outcome of a sub-folder (or of a file) for the level that holds it.
    const auto settle = [&](int code) {
        if (code != 0 && levels.back().remembered == 0)
            levels.back().remembered = code;
        return code == 0 || continueOnError;
    };

    // No level when the folder went before it could be opened: nothing is left to delete.
    if (const int code = enter(parent, name); code != 0 || levels.empty())
        return stop(code);
    for (;;) {
        Level& level = levels.back();
        if (level.next < level.folders.size()) {
            const QByteArray& child = level.folders[level.next++];
            const int code = enter(current, child);
            if (!settle(code))
                return stop(code);
            continue;
        }
        // Every item below is done: the folder goes from the folder above, unless something
        // below stayed.
        const Level done = std::move(levels.back());
        levels.pop_back();
        int above = parent;
        if (!levels.empty()) {
            const int up = ::openat(current, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            struct stat upSt;
            if (up < 0 || ::fstat(up, &upSt) != 0 || upSt.st_dev != levels.back().device
                || upSt.st_ino != levels.back().inode) {
                if (up >= 0)
                    ::close(up);
                return stop(ESTALE); // the tree was moved while it was deleted
            }
            ::close(current);
            current = up;
            above = up;
        }
        int code = done.remembered;
        if (code == 0 && !dryRun) {
            code = ::unlinkat(above, done.name.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : errno;
            if (code == 0 && ::fstatat(above, done.name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                code = -1;
        }
        if (levels.empty())
            return stop(code);
        if (!settle(code))
            return stop(code);
    }
}

// Deletes the item at `path` as deleteTree does; 0 when nothing is there.
int deleteTreeAt(const QByteArray& path, bool continueOnError, bool sameDevice)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return EINVAL;
    const QByteArray parentPath = slash == 0 ? QByteArray("/") : path.left(slash);
    const QByteArray name = path.mid(slash + 1);
    if (name.isEmpty())
        return EINVAL;
    const int parent = ::open(parentPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return errno == ENOENT ? 0 : errno;
    const int code = deleteTree(parent, name, continueOnError, sameDevice);
    ::close(parent);
    return code;
}

std::atomic<int> g_discarded = 0;

} // namespace

namespace Module1 {

void DiscardFolder(const platform::FileRef& folder)
{
    if (!folder || !folder.exists())
        return;
    const QByteArray path = folder.nativePath();
    const QByteArray hidden = folder.parent().nativePath() + "/." + folder.nativeName() + ".discarded-"
                              + QByteArray::number(::getpid()) + '-' + QByteArray::number(++g_discarded);
    if (std::rename(path.constData(), hidden.constData()) != 0) {
        DeleteFolder(folder, true);
        return;
    }
    QThreadPool::globalInstance()->start([hidden] { deleteTreeAt(hidden, true, true); });
}

void WaitForDiscards()
{
    QThreadPool::globalInstance()->waitForDone();
}

void setBeforeOpenHookForTests(std::function<void(const QByteArray& path)> hook)
{
    g_beforeOpen = std::move(hook);
}

int DeleteFolderAt(int folder, const QByteArray& name, bool continueOnError)
{
    if (folder < 0 || name.isEmpty() || name.contains('/') || name == "." || name == "..")
        return EINVAL;
    return deleteTree(folder, name, continueOnError, false);
}

int CheckFolderDeletable(int folder, const QByteArray& name)
{
    if (folder < 0 || name.isEmpty() || name.contains('/') || name == "." || name == "..")
        return EINVAL;
    return deleteTree(folder, name, false, false, true);
}

int DeleteFolder(const platform::FileRef& folder, bool continueOnError)
{
    if (!folder || !folder.exists())
        return 0;
    return deleteTreeAt(folder.nativePath(), continueOnError, false);
}

} // namespace Module1

void WMain::mergefolders(const FileRef& destination, const FileRef& source)
{
    // Last to first, with the count read once: moving the item at one place out of the source
    // leaves every place before it as it was.
    const int count = source.count();
    for (int place = count; place >= 1; --place) {
        FileRef item = source.trueItem(place);
        if (!item)
            continue;
        const FileRef child = sameNamedChild(destination, item);
        if (child.exists()) {
            if (child.isFolder() && item.isFolder()) {
                mergefolders(child, item);
                continue;
            }
            child.deleteItem();
        }
        item.moveInto(destination);
    }
}
