// FileRef: a reference to a file or folder that may or may not exist.
//
// A default-constructed FileRef is "no object" (isNull()). Every other FileRef holds an
// absolute path, kept as the file system's own bytes, so names that are not valid UTF-8
// (met in a listing) still reach the right item; name() and absolutePath() decode them for
// display (bytes that are not UTF-8 show as U+FFFD). Nothing here follows a symbolic link
// when it deletes, renames or moves, and nothing here opens an item of a folder, so named
// pipes, sockets, dangling links and link loops are harmless.
//
// Use it from the user-interface thread (the listing cache is shared by the whole process).
#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

class FileRef {
public:
    FileRef() = default;
    // An absolute (or made absolute against the current folder) path; "." components and
    // repeated or trailing slashes are dropped and ".." is resolved by text. An empty path
    // gives a null reference.
    static FileRef fromPath(const QString& path);
    // The same from the file system's bytes (what nativePath() gives).
    static FileRef fromNativePath(const QByteArray& path);

    bool isNull() const { return m_path.isEmpty(); }
    explicit operator bool() const { return !isNull(); }
    bool operator==(const FileRef& other) const { return m_path == other.m_path; }

    // The item called `name` inside this folder. Null when this is null or when `name` is not
    // one path component: empty, ".", "..", or holding "/" or NUL.
    FileRef child(const QString& name) const;
    // Null for the root folder and for a null reference.
    FileRef parent() const;

    QString name() const;          // last path component ("" for the root folder)
    QByteArray nativeName() const; // the same as the file system's bytes
    QString absolutePath() const;  // the path, no trailing slash ("/" for the root)
    QByteArray nativePath() const; // the path as the file system's bytes (for POSIX calls)

    bool exists() const;    // the item itself is there (a link counts, even a dangling one)
    bool isFolder() const;  // a real folder; a symbolic link is not a folder
    bool isLink() const;    // a symbolic link

    // Items of a folder, sorted by name: byte order of the names as the file system stores
    // them, which for UTF-8 names is Unicode code-point order ("Zeta" < "alpha" < "hearthvale"
    // < "hearthvale-custom" < "hearthvale1"). "." and ".." are not items; names that begin
    // with a dot are. count() is 0 for anything that is not a readable folder; a link to a
    // folder is listed as that folder.
    //
    // The listing is kept (a few folders, most recently used first) and checked against the
    // folder's change stamps (device, inode, change times, link count, size) at every call
    // (an item() right after count() of the same folder uses the check of that count), so a
    // walk that asks count() and item(i) at each step costs O(n) over n items and still sees
    // items that others add or remove meanwhile. A listing read in the same clock tick as the
    // folder's last change is re-read at the next call. Changes made through FileRef (rename,
    // createAsFolder, deleteItem, moveInto) update a kept listing in place, which is trusted
    // for the rest of that clock tick and read again after it (another program's change made
    // while ours ran leaves no trace in the folder's stamp).
    int count() const;
    // The i-th item, counted from 1; null when i is outside 1..count(). item() resolves a
    // symbolic link to its target (the target's path, with every link in it resolved; a
    // dangling link or a link loop gives the path the link names, which does not exist as a
    // folder or file); trueItem() returns the link itself.
    FileRef item(int index) const;
    FileRef trueItem(int index) const;

    // Operations with the platform's error code as result (errno; 0 on success; EINVAL for a
    // null reference or a name that child() refuses).
    int rename(const QString& newName);      // new name in the same folder, replacing a file
                                             // of that name as rename(2) does; updates this ref
    int createAsFolder() const;              // 0 also when it is already a folder (a link to a
                                             // folder is not: EEXIST)
    int deleteItem() const;                  // one file, link or empty folder; never follows a link
    // Moves the item into `folder`, keeping its name, with the rules of rename(2): a file or
    // link of that name in `folder` is replaced at once, an empty folder is replaced by a
    // folder, anything else fails (EISDIR, ENOTDIR, ENOTEMPTY, EEXIST). Across file systems
    // the item is copied without following links (links recreated as links, file data and
    // permissions, folders recursively; named pipes, sockets and devices refuse with
    // EOPNOTSUPP) beside the destination, renamed into place, then the source is deleted; a
    // failure of that last step is returned although the item is already in its new place
    // (this ref then names the new place). Updates this ref on success.
    int moveInto(const FileRef& folder);

private:
    explicit FileRef(QByteArray path) : m_path(std::move(path)) {}
    QByteArray m_path;
};

// Drops every kept folder listing. Nothing needs it for correctness; tests use it to start
// from a known state.
void clearListingCache();

} // namespace platform
