// The steps that make a finished file take its place for good: flushing a file before it is
// renamed, renaming or linking it inside one folder, and flushing the folder afterwards. Each
// works relative to an open folder and reports its step to a hook that tests can set.
#pragma once

#include <QByteArray>

#include <functional>

namespace platform::durable {

// A folder opened for the steps below, as its path resolves (through links); closed when it
// goes. `fd` is -1 and `error` the errno when it cannot be opened.
struct OpenFolder {
    explicit OpenFolder(const QByteArray& path);
    ~OpenFolder();
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    int fd = -1;
    int error = 0;
};

// Each returns 0 or the errno of the failure. `name`, `from` and `to` are single names inside
// the folder open as `folder` (or, with AT_FDCWD as `folder`, absolute paths, for moves
// between folders of one file system).

// Flushes the file `name` (never following a link) to the disk.
int syncFile(int folder, const QByteArray& name);
// Flushes the open file `fd`, known to the hook as `name`.
int syncOpenFile(int fd, const QByteArray& name);
// Flushes the folder open as `folder` (its entries), known to the hook as `name`.
int syncFolder(int folder, const QByteArray& name);
// Flushes the whole file system that holds the item open as `fd` (syncfs(2)): every file
// written there so far, in one step; known to the hook as `name`.
int syncFileSystem(int fd, const QByteArray& name);
// Gives `from` the name `to`: replacing an item of that name (rename(2)), or, with
// `noReplace`, never (EEXIST when `to` is taken; on file systems without RENAME_NOREPLACE
// done by a hard link and an unlink, and without hard links by a look before the rename).
int rename(int folder, const QByteArray& from, const QByteArray& to, bool noReplace = false);
// Swaps the names `a` and `b` in one step (EINVAL or ENOSYS where the file system cannot).
int exchange(int folder, const QByteArray& a, const QByteArray& b);
// Gives the file `from` the second name `to` (a hard link; never replaces).
int link(int folder, const QByteArray& from, const QByteArray& to);

// An item of one folder, for moves between folders of one file system: the single name `name`
// inside the folder open as `folder`, known to the hook as `shown` (its path).
struct Entry {
    int folder = -1;
    QByteArray name;
    QByteArray shown;
};
// rename() from one folder into another.
int move(const Entry& from, const Entry& to, bool noReplace = false);
// exchange() of items of two folders.
int exchange(const Entry& a, const Entry& b);
// Removes the file `name` (never a folder), known to the hook as `shown`.
int remove(int folder, const QByteArray& name, const QByteArray& shown);

// Tests: called with each step ("fsync", "syncfs", "rename", "exchange", "link", "unlink") and
// its names (one name, or two separated by a blank) before the step is taken; a result other
// than 0 is taken as the step's failure (that errno) and the step is not taken. An empty hook
// removes it.
using Hook = std::function<int(const char* operation, const QByteArray& names)>;
void setHookForTests(Hook hook);

} // namespace platform::durable
