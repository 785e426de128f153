#include "platform/listingcache.h"

#include "platform/filestamp.h"

#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::detail {
namespace {

constexpr size_t kMaxFolders = 16;
std::atomic<long> reads {0};

struct Stamp {
    dev_t dev = 0;
    ino_t ino = 0;
    timespec mtime {};
    timespec ctime {};
    nlink_t nlink = 0;
    off_t size = 0;

    static Stamp of(const struct stat& st)
    {
        return {st.st_dev, st.st_ino, st.st_mtim, st.st_ctim, st.st_nlink, st.st_size};
    }
    bool operator==(const Stamp& o) const
    {
        return dev == o.dev && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec
            && mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec
            && ctime.tv_nsec == o.ctime.tv_nsec && nlink == o.nlink && size == o.size;
    }
};

bool byName(const ListedItem& a, const ListedItem& b)
{
    // QByteArray's operator< compares bytes as unsigned chars, as memcmp does.
    return a.name < b.name;
}

bool isRacy(const Stamp& stamp, const timespec& now)
{
    return isRacyStamp(stamp.mtime, stamp.ctime, now);
}

struct Folder {
    QByteArray path;
    Stamp stamp;
    bool racy = true;
    bool edited = false; // by this process's own changes
    timespec tick {};    // the clock tick in which it was read or last edited
    std::vector<ListedItem> items;
};

bool inThisTick(const Folder& folder)
{
    const timespec now = coarseNow();
    return folder.tick.tv_sec == now.tv_sec && folder.tick.tv_nsec == now.tv_nsec;
}

// Whether the kept listing describes the folder whose stamp is `st`. A listing read while the
// folder's stamp was racy is never trusted. One that this process's own changes edited is
// trusted only for the rest of the clock tick in which they were made: another program's
// change in the same folder while ours ran (between the check before it and the stamp after
// it) leaves no trace in the stamp, so the first use in a later tick reads the folder again.
// Walks that change the folder they walk stay O(n) within a tick, and read the folder at
// most once per tick.
bool trusted(const Folder& folder, const struct stat& st)
{
    if (!(folder.stamp == Stamp::of(st)))
        return false;
    return !folder.racy || (folder.edited && inThisTick(folder));
}

// Whether an own change may edit the kept listing rather than drop it: it matches the folder
// and is trusted, or it was read in this very tick (racy, as the stamps of a folder that was
// just changed are; the edited listing is trusted for this tick only).
bool editable(const Folder& folder, const struct stat& st)
{
    return folder.stamp == Stamp::of(st) && (!folder.racy || inThisTick(folder));
}

class Cache {
public:
    // The fresh listing of `path`, or null when it is no readable folder. Caller holds m_lock.
    Folder* fresh(const QByteArray& path)
    {
        m_counted.clear();
        struct stat st;
        if (::stat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            drop(path);
            return nullptr;
        }
        auto it = find(path);
        if (it != m_folders.end()) {
            if (trusted(**it, st)) {
                m_folders.splice(m_folders.begin(), m_folders, it);
                return m_folders.front().get();
            }
            m_folders.erase(it);
        }
        auto folder = read(path);
        if (!folder)
            return nullptr;
        m_folders.push_front(std::move(folder));
        while (m_folders.size() > kMaxFolders)
            m_folders.pop_back();
        return m_folders.front().get();
    }

    // The kept listing of `path` as it is, unchecked.
    Folder* kept(const QByteArray& path)
    {
        auto it = find(path);
        return it == m_folders.end() ? nullptr : it->get();
    }

    void drop(const QByteArray& path)
    {
        auto it = find(path);
        if (it != m_folders.end())
            m_folders.erase(it);
    }

    void clear()
    {
        m_folders.clear();
        m_counted.clear();
    }

    std::mutex m_lock;
    QByteArray m_counted; // the folder whose listing the last call (a count) checked

private:
    using List = std::list<std::unique_ptr<Folder>>;

    List::iterator find(const QByteArray& path)
    {
        return std::find_if(m_folders.begin(), m_folders.end(),
                            [&](const auto& f) { return f->path == path; });
    }

    static std::unique_ptr<Folder> read(const QByteArray& path)
    {
        const timespec now = coarseNow();
        // O_DIRECTORY: anything that is not a folder (a pipe, a socket) is refused before it
        // is opened, so nothing can block here.
        const int fd = ::open(path.constData(),
                              O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            ::close(fd);
            return nullptr;
        }
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return nullptr;
        }
        ++reads;
        auto folder = std::make_unique<Folder>();
        folder->path = path;
        folder->stamp = Stamp::of(st);
        folder->racy = isRacy(folder->stamp, now);
        folder->tick = now;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (!entry)
                break;
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;
            folder->items.push_back({QByteArray(name), entry->d_type});
        }
        const bool failed = errno != 0;
        ::closedir(dir);
        if (failed)
            return nullptr;
        std::sort(folder->items.begin(), folder->items.end(), byName);
        return folder;
    }

    List m_folders;
};

Cache& cache()
{
    static Cache instance;
    return instance;
}

unsigned char typeOf(const QByteArray& folder, const QByteArray& name)
{
    QByteArray path = folder;
    if (!path.endsWith('/'))
        path += '/';
    path += name;
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return DT_REG;  // gone meanwhile: an ordinary item that does not exist
    if (S_ISLNK(st.st_mode))
        return DT_LNK;
    if (S_ISDIR(st.st_mode))
        return DT_DIR;
    if (S_ISFIFO(st.st_mode))
        return DT_FIFO;
    if (S_ISSOCK(st.st_mode))
        return DT_SOCK;
    if (S_ISCHR(st.st_mode))
        return DT_CHR;
    if (S_ISBLK(st.st_mode))
        return DT_BLK;
    return DT_REG;
}

} // namespace

int listingCount(const QByteArray& path)
{
    Cache& c = cache();
    std::lock_guard lock(c.m_lock);
    Folder* folder = c.fresh(path);
    c.m_counted = folder ? path : QByteArray();
    return folder ? int(std::min<size_t>(folder->items.size(), INT32_MAX)) : -1;
}

bool listingItem(const QByteArray& path, int index, ListedItem* item)
{
    Cache& c = cache();
    std::lock_guard lock(c.m_lock);
    // An item asked right after the count of the same folder comes from the listing that the
    // count has just checked: a walk's count and item at one step are one look at the folder.
    Folder* folder = c.m_counted == path ? c.kept(path) : c.fresh(path);
    c.m_counted.clear();
    if (!folder || index < 1 || size_t(index) > folder->items.size())
        return false;
    ListedItem& listed = folder->items[size_t(index) - 1];
    if (listed.type == DT_UNKNOWN)
        listed.type = typeOf(path, listed.name);
    *item = listed;
    return true;
}

long listingReads()
{
    return reads;
}

void clearListings()
{
    Cache& c = cache();
    std::lock_guard lock(c.m_lock);
    c.clear();
}

ListingChange::ListingChange(const QByteArray& folder)
    : m_folder(folder)
{
    {
        Cache& c = cache();
        std::lock_guard lock(c.m_lock);
        c.m_counted.clear();
        Folder* kept = c.kept(folder);
        if (kept && ::stat(folder.constData(), &m_before) == 0)
            m_valid = editable(*kept, m_before);
    }
    if (beforeChangeHook())
        beforeChangeHook()(folder);
}

void ListingChange::removed(const QByteArray& name)
{
    m_edits.append({name, DT_UNKNOWN, false});
}

void ListingChange::added(const QByteArray& name, unsigned char type)
{
    m_edits.append({name, type, true});
}

void ListingChange::commit()
{
    if (!m_valid)
        return;
    m_valid = false;
    Cache& c = cache();
    std::lock_guard lock(c.m_lock);
    c.m_counted.clear();
    Folder* kept = c.kept(m_folder);
    if (!kept)
        return;
    struct stat after;
    if (::stat(m_folder.constData(), &after) != 0 || !S_ISDIR(after.st_mode)) {
        c.drop(m_folder);
        return;
    }
    // An unchanged stamp means the folder did not change (rename(2) between two links of
    // one file does nothing); the listing is right as it is.
    if (Stamp::of(after) == Stamp::of(m_before))
        return;
    // The kept listing matched the folder just before the change, so every earlier change is
    // in it: apply ours. The new stamp may also cover another program's change made while ours
    // ran, so the listing is only trusted for the rest of this tick (see trusted()).
    auto& items = kept->items;
    for (const Edit& edit : m_edits) {
        ListedItem key {edit.name, edit.type};
        auto at = std::lower_bound(items.begin(), items.end(), key, byName);
        const bool present = at != items.end() && at->name == edit.name;
        if (edit.add) {
            if (present)
                at->type = edit.type;
            else
                items.insert(at, key);
        } else if (present) {
            items.erase(at);
        }
    }
    kept->stamp = Stamp::of(after);
    kept->racy = true;
    kept->edited = true;
    kept->tick = coarseNow();
}

std::function<void(const QByteArray&)>& beforeChangeHook()
{
    static std::function<void(const QByteArray&)> hook;
    return hook;
}

} // namespace platform::detail
