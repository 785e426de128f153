// Folder trees: the deletion of a whole tree (Module1::DeleteFolder) and the merge of one tree
// into another (WMain::mergefolders). Neither shows, logs nor reports anything.
#include "install/module1.h"

#include <QList>
#include <QThreadPool>

#include <atomic>
#include <cstdio>
#include <ftw.h>
#include <unistd.h>

#include "mainwindow/wmain.h"

namespace {

using platform::FileRef;

// The item of `folder` that has the same name as `item`, built from the file system's bytes so
// that a name that is no valid UTF-8 still names the same item.
FileRef sameNamedChild(const FileRef& folder, const FileRef& item)
{
    const QByteArray path = item.nativePath();
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    return FileRef::fromNativePath(folder.nativePath() + '/' + name);
}

int removeWalked(const char* path, const struct stat*, int kind, struct FTW*)
{
    if (kind == FTW_DP)
        ::rmdir(path);
    else
        ::unlink(path);
    return 0; // whatever cannot go stays; the walk goes on
}

// Deletes the tree at `path` without following links or crossing into other file systems.
void removeTree(const QByteArray& path)
{
    constexpr int kOpenFolders = 32;
    ::nftw(path.constData(), removeWalked, kOpenFolders, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

std::atomic<int> g_discarded = 0;

} // namespace

namespace Module1 {

void DiscardFolder(const platform::FileRef& folder)
{
    if (!folder || !folder.exists())
        return;
    const QByteArray path = folder.nativePath();
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    const QByteArray hidden = folder.parent().nativePath() + "/." + name + ".discarded-"
                              + QByteArray::number(::getpid()) + '-' + QByteArray::number(++g_discarded);
    if (std::rename(path.constData(), hidden.constData()) != 0) {
        DeleteFolder(folder, true);
        return;
    }
    QThreadPool::globalInstance()->start([hidden] { removeTree(hidden); });
}

void WaitForDiscards()
{
    QThreadPool::globalInstance()->waitForDone();
}

int DeleteFolder(const platform::FileRef& folder, bool continueOnError)
{
    if (!folder || !folder.exists())
        return 0;

    // A link (or anything else that is no real folder) is removed as itself: listing it would
    // list what it points at.
    QList<FileRef> files;
    QList<FileRef> folders;
    if (folder.isFolder()) {
        const int count = folder.count();
        files.reserve(count);
        for (int place = 1; place <= count; ++place) {
            const FileRef item = folder.trueItem(place);
            if (!item)
                continue;
            if (item.isFolder())
                folders.append(item);
            else
                files.append(item);
        }
    }

    int remembered = 0;
    for (const FileRef& file : files) {
        const int code = file.deleteItem();
        if (code == 0)
            continue;
        if (!continueOnError)
            return code;
        if (remembered == 0)
            remembered = code;
    }
    for (const FileRef& sub : folders) {
        const int code = DeleteFolder(sub, continueOnError);
        if (code == 0)
            continue;
        if (!continueOnError)
            return code;
        if (remembered == 0)
            remembered = code;
    }
    if (remembered != 0)
        return remembered;

    const int code = folder.deleteItem();
    if (code == 0 && folder.exists())
        return -1;
    return code;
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
