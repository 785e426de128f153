// Module1: the deletion of a folder tree, shared by both installations.
#pragma once

#include <functional>

#include "platform/files.h"

namespace Module1 {

// Deletes `folder` with everything under it. Files (links included) of a folder are deleted
// before its sub-folders, each in listing order. A link is deleted as the link: its target is
// never listed, entered or deleted, also when `folder` itself is a link. The tree is walked
// relative to open folders, one name at a time, holding a few descriptors whatever its depth,
// so a tree deeper than the path limit goes as well.
//
// An item that another deletion of the same tree takes away meanwhile (the folder itself
// included) counts as deleted.
//
// Result: 0 when the folder is gone or there was nothing to delete (null or missing folder);
// otherwise the errno of the first deletion that failed, or -1 when every deletion reported
// success yet the folder is still there. With `continueOnError` false the first failure ends
// the work at once; with true every other item that can go is deleted, the first failure's
// code is kept and the folder itself is left in place.
int DeleteFolder(const platform::FileRef& folder, bool continueOnError);
// The same for the item `name` of the folder open as `folder`: the very item that this open
// folder holds, whatever its path leads to by now.
int DeleteFolderAt(int folder, const QByteArray& name, bool continueOnError);

// Whether DeleteFolderAt(folder, name, false) could delete the item `name` of the folder open
// as `folder`, as far as can be told without deleting anything: 0, or the errno that the
// deletion would meet first. Every folder of the tree must be listable; the top one, and every
// one that holds anything, must let its entries be removed (write and search access, neither
// immutable nor append-only, a writable file system); no folder may be a mount point; no entry
// may be immutable or append-only, nor belong to another user in a sticky folder of another
// user's. A file or link in the place of the folder counts as deletable; links are never
// followed.
int CheckFolderDeletable(int folder, const QByteArray& name);

// Takes `folder` away at once and deletes it on a worker thread: it is renamed to a hidden
// name beside itself and that tree is deleted in the background, as DeleteFolder does (links
// as links), never entering another file system. When the rename fails it is deleted here with DeleteFolder and
// `continueOnError`. Nothing is reported either way. The application waits for these
// deletions before it ends.
void DiscardFolder(const platform::FileRef& folder);

// Waits until every deletion that DiscardFolder started has finished.
void WaitForDiscards();

// For tests only: `hook` is called with a folder's path (as /proc shows the folder above it)
// just before DeleteFolder or DiscardFolder opens that folder; an empty hook removes it. Set
// it only while no deletion runs.
void setBeforeOpenHookForTests(std::function<void(const QByteArray& path)> hook);

} // namespace Module1
