// The process-wide cache of sorted folder listings behind FileRef::count() and item().
// Internal to src/platform.
//
// A listing is read with readdir only (items are never opened or followed) and sorted by
// the bytes of the names. Before a kept listing is used, the folder is stat()ed and the
// stamp compared with the one taken when the listing was read; a listing read in the same
// clock tick as the folder's last change is "racy" and never trusted again, since a later
// change in that tick would leave the stamp as it was.
#pragma once

#include <QByteArray>
#include <QList>
#include <functional>
#include <sys/stat.h>

namespace platform::detail {

struct ListedItem {
    QByteArray name;
    unsigned char type = 0;  // DT_* of <dirent.h>; never DT_UNKNOWN once handed out
};

// Number of items of the folder at `path`; -1 when it is no readable folder.
int listingCount(const QByteArray& path);
// Item `index` (from 1) of the folder at `path`; false when there is none.
bool listingItem(const QByteArray& path, int index, ListedItem* item);
void clearListings();
// How many times a folder has been read (readdir) so far; tests check that walks reuse the
// kept listing.
long listingReads();

// Test seam: when set, runs inside every change this process makes in a folder through
// FileRef (rename, createAsFolder, deleteItem, moveInto), after the kept listing was checked
// and before the change itself; its argument is the folder.
std::function<void(const QByteArray&)>& beforeChangeHook();

// Tells the cache about a change that this process is about to make inside one folder, so
// that a kept listing is updated instead of read again. Construct it before the change; call
// removed()/added() and then commit() after the change succeeded. Without commit() the kept
// listing is left alone (it no longer matches the folder's stamp and will be read again).
class ListingChange {
public:
    explicit ListingChange(const QByteArray& folder);
    void removed(const QByteArray& name);
    void added(const QByteArray& name, unsigned char type);
    void commit();

private:
    struct Edit {
        QByteArray name;
        unsigned char type;
        bool add;
    };
    QByteArray m_folder;
    bool m_valid = false;
    struct stat m_before {};
    QList<Edit> m_edits;
};

} // namespace platform::detail
