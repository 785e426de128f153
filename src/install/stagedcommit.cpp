#include "install/stagedcommit.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <limits>
#include <functional>
#include <optional>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "install/installationlock.h"
#include "install/module1.h"
#include "platform/durable.h"
#include "text/loc.h"

namespace Module1 {

const QByteArray kStagingPrefix = QByteArrayLiteral(".hearthvale-staging-");

bool isStagingName(const QByteArray& name)
{
    return name.startsWith(kStagingPrefix);
}

namespace {

namespace durable = platform::durable;
using platform::FileRef;

const QByteArray kRecord = "commit";
const QByteArray kKept = "kept";
const QByteArray kSuperseded = "superseded";
const QByteArray kEdited = "edited";
// What a folder set aside is renamed to: this, then what followed the staging prefix.
const QByteArray kSupersededPrefix = ".hearthvale-superseded-";
const QByteArray kHeader = "hearthvale commit 2";
// Trees deeper than this are digested down to this depth.
constexpr int kDigestDepth = 32;

std::function<int(const QByteArray&)>& readHook()
{
    static std::function<int(const QByteArray&)> hook;
    return hook;
}

int openFolderAt(int folder, const QByteArray& name)
{
    return ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// An open folder that is a folder of this user's (not another user's, never a link).
bool isOurs(int fd)
{
    struct stat st;
    return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

char kindOf(mode_t mode)
{
    return S_ISREG(mode) ? 'f' : S_ISDIR(mode) ? 'd' : S_ISLNK(mode) ? 'l' : 'o';
}

// Feeds the tree of the folder open as `fd` into `hash`: each item's path below the top, kind,
// and a file's size or a link's target, in name order.
void digestFolder(int fd, const QByteArray& path, int depth, QCryptographicHash& hash)
{
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        hash.addData(QByteArrayView("\x01unreadable"));
        return;
    }
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    std::sort(names.begin(), names.end());
    for (const QByteArray& name : names) {
        const QByteArray itemPath = path + '/' + name;
        struct stat st;
        if (::fstatat(::dirfd(dir), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            hash.addData(itemPath + QByteArray("\0?\n", 3));
            continue;
        }
        const char kind = kindOf(st.st_mode);
        QByteArray line = itemPath + '\0' + kind;
        if (kind == 'f') {
            line += QByteArray::number(qint64(st.st_size));
        } else if (kind == 'l') {
            char target[4096];
            const ssize_t n = ::readlinkat(::dirfd(dir), name.constData(), target, sizeof target);
            line += QByteArray(target, n > 0 ? int(n) : 0);
        }
        hash.addData(line + '\n');
        if (kind == 'd' && depth < kDigestDepth) {
            const int child = openFolderAt(::dirfd(dir), name);
            if (child >= 0)
                digestFolder(child, itemPath, depth + 1, hash);
            else
                hash.addData(QByteArrayView("\x01unreadable"));
        }
    }
    ::closedir(dir);
}

// The digest of the item `name` of the folder `folder`; empty when it cannot be read.
QByteArray digestOf(int folder, const QByteArray& name)
{
    struct stat st;
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const char kind = kindOf(st.st_mode);
    hash.addData(QByteArray(1, kind));
    if (kind == 'f') {
        hash.addData(QByteArray::number(qint64(st.st_size)));
    } else if (kind == 'l') {
        char target[4096];
        const ssize_t n = ::readlinkat(folder, name.constData(), target, sizeof target);
        if (n < 0)
            return QByteArray();
        hash.addData(QByteArrayView(target, n));
    } else if (kind == 'd') {
        const int fd = openFolderAt(folder, name);
        if (fd < 0)
            return QByteArray();
        digestFolder(fd, QByteArray(), 0, hash);
    }
    return hash.result().toHex().left(32);
}

// The same kind of item: kind, and a file's size.
bool sameKind(const ItemId& a, const ItemId& b)
{
    return a && b && a.kind != '?' && a.kind == b.kind && a.size == b.size;
}

// The same item: its inode too.
bool sameItem(const ItemId& a, const ItemId& b)
{
    return sameKind(a, b) && a.ino == b.ino;
}

QByteArray idText(const ItemId& id)
{
    if (!id)
        return "-";
    return QByteArray::number(qulonglong(id.ino)) + ':' + id.kind + ':' + QByteArray::number(id.size) + ':'
           + (id.digest.isEmpty() ? QByteArray("-") : id.digest);
}

// A number written as the record writes it: decimal digits, no sign, no padding.
bool parseNumber(const QByteArray& text, qulonglong& value)
{
    bool ok = false;
    value = text.toULongLong(&ok);
    return ok && QByteArray::number(value) == text;
}

bool parseId(const QByteArray& text, ItemId& id)
{
    id = {};
    if (text == "-")
        return true;
    const QList<QByteArray> parts = text.split(':');
    if (parts.size() != 4 || parts[1].size() != 1 || !QByteArray("fdlo").contains(parts[1][0]))
        return false;
    qulonglong ino = 0, size = 0;
    const bool inoOk = parseNumber(parts[0], ino);
    const bool sizeOk = parseNumber(parts[2], size) && size <= qulonglong(std::numeric_limits<qint64>::max());
    id.ino = ino_t(ino);
    id.kind = parts[1][0];
    id.size = qint64(size);
    if (parts[3] != "-") {
        id.digest = parts[3];
        if (QByteArray::fromHex(id.digest).toHex() != id.digest)
            return false;
    }
    return inoOk && sizeOk && id.ino != 0 && id.size >= 0 && (id.kind == 'f' || id.size == 0);
}

// A single name of mods that a record may name: never a path, ".." or another staging folder.
bool isPlainName(const QByteArray& name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\0')
           && !isStagingName(name);
}

int writeAll(int fd, const QByteArray& data)
{
    for (qsizetype done = 0; done < data.size();) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno != EINTR)
            return errno;
        if (n == 0)
            return EIO;
        done += n > 0 ? n : 0;
    }
    return 0;
}

// The whole content of the file `name` of `folder`; false with `error` on any failure
// (ENOENT when there is no such file).
bool readWhole(int folder, const QByteArray& name, QByteArray& text, int& error)
{
    if (const int failed = readHook() ? readHook()(name) : 0) {
        error = failed;
        return false;
    }
    // Never waits on a named pipe that bears the name.
    const int fd = ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        error = errno;
        ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode) || st.st_size > (1 << 24)) {
        error = S_ISREG(st.st_mode) ? EFBIG : EINVAL;
        ::close(fd);
        return false;
    }
    text.clear();
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            ::close(fd);
            return false;
        }
        text.append(buffer, n);
    }
    ::close(fd);
    return true;
}

// Whether `name` is in `folder`: 1 yes, 0 no ("no such file"), -1 cannot tell.
int present(int folder, const QByteArray& name)
{
    if (const int failed = readHook() ? readHook()(name) : 0)
        return failed == ENOENT ? 0 : -1;
    struct stat st;
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return 1;
    return errno == ENOENT ? 0 : -1;
}

// Creates the file `name` in the folder open as `folder`, never through a link nor by opening
// anything that bears the name already (a named pipe there would make the open wait): EEXIST
// then. The open file, or -1 with errno.
int createNew(int folder, const QByteArray& name)
{
    return ::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
}

// Makes the empty mark `name` in the folder open as `folder`; whatever bears that name already
// counts as the mark. 0 or errno.
int writeMark(int folder, const QByteArray& name)
{
    const int fd = createNew(folder, name);
    if (fd < 0)
        return errno == EEXIST ? 0 : errno;
    ::close(fd);
    return 0;
}

// Whether the steps can be told apart at the next start. Each step looks for its items under
// its own name only, and tells them by their inodes: a new item stands in one step alone and is
// none of the old items, and no step's new item is its old one. An old item may stand in
// several steps, going or replaced: one file under several names (hard links), each name a step
// of its own. When the steps cannot be told apart, `shared` gets the names of two steps that
// hold one item.
bool eachItemOnce(const std::vector<CommitStep>& steps, std::pair<QByteArray, QByteArray>* shared = nullptr)
{
    QHash<qulonglong, QByteArray> olds, freshes; // inode -> the name of a step that holds it
    const auto clash = [shared](const QByteArray& first, const QByteArray& second) {
        if (shared)
            *shared = {first, second};
        return false;
    };
    for (const CommitStep& step : steps) {
        if (step.old && step.fresh && step.old.ino == step.fresh.ino)
            return clash(step.name, step.name);
        if (step.fresh) {
            const qulonglong ino = qulonglong(step.fresh.ino);
            if (const auto it = freshes.constFind(ino); it != freshes.constEnd())
                return clash(it.value(), step.name);
            if (const auto it = olds.constFind(ino); it != olds.constEnd())
                return clash(it.value(), step.name);
            freshes.insert(ino, step.name);
        }
        if (step.old) {
            const qulonglong ino = qulonglong(step.old.ino);
            if (const auto it = freshes.constFind(ino); it != freshes.constEnd())
                return clash(it.value(), step.name);
            olds.insert(ino, step.name);
        }
    }
    return true;
}

// A listing of the folder open as `fd` from its first item, through a descriptor of its own
// (closedir() gives it back); null when the folder cannot be listed.
DIR* listingOf(int fd)
{
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!dir) {
        if (copy >= 0)
            ::close(copy);
        return nullptr;
    }
    ::rewinddir(dir); // the copy shares its place in the listing with `fd`
    return dir;
}

// The names of the staging folders that the folder open as `mods` holds, in byte order.
QList<QByteArray> stagingNames(int mods)
{
    QList<QByteArray> names;
    DIR* dir = listingOf(mods);
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (isStagingName(name))
            names.append(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

void setReadHookForTests(std::function<int(const QByteArray& name)> hook)
{
    readHook() = std::move(hook);
}

ItemId identify(int folder, const QByteArray& name)
{
    struct stat st;
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? ItemId() : ItemId {0, '?', 0, {}};
    const char kind = kindOf(st.st_mode);
    return {st.st_ino, kind, kind == 'f' ? qint64(st.st_size) : 0, {}};
}

// ---- The staging folder -------------------------------------------------------------------

StagedCommit::StagedCommit(int mods, const QByteArray& modsPath, const QByteArray& name, int fd)
    : m_mods(mods)
    , m_modsPath(modsPath)
    , m_name(name)
    , m_folder(modsPath + '/' + name)
    , m_fd(fd)
{
}

std::unique_ptr<StagedCommit> StagedCommit::make(int mods, const QByteArray& modsPath, int& error)
{
    // A fresh random name, made relative to the open mods.
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray name = kStagingPrefix;
        for (int i = 0; i < 6; ++i)
            name += kLetters[QRandomGenerator::system()->bounded(int(sizeof kLetters - 1))];
        if (::mkdirat(mods, name.constData(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            error = errno;
            return nullptr;
        }
        auto staging = std::unique_ptr<StagedCommit>(
            new StagedCommit(mods, modsPath, name, openFolderAt(mods, name)));
        staging->m_confirm = false; // its own items, just numbered
        staging->m_made = true;
        staging->m_discard = true;
        if (staging->m_fd < 0 || ::mkdirat(staging->m_fd, "new", 0755) != 0
            || ::mkdirat(staging->m_fd, "old", 0755) != 0 || !staging->openParts()) {
            error = errno ? errno : EIO;
            return nullptr;
        }
        error = 0;
        return staging;
    }
    error = EEXIST;
    return nullptr;
}

std::unique_ptr<StagedCommit> StagedCommit::left(int mods, const QByteArray& modsPath, const QByteArray& name,
                                                 bool& doubt)
{
    doubt = false;
    const int fd = openFolderAt(mods, name);
    if (fd < 0) {
        // Gone, a link, or not a folder: nothing of ours; nor is a folder of another user's that
        // cannot be opened. Anything else is a doubt.
        const int error = errno;
        struct stat st;
        if (error == ENOENT || error == ELOOP || error == ENOTDIR
            || (::fstatat(mods, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
                && (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())))
            return nullptr;
        doubt = true;
        return nullptr;
    }
    if (!isOurs(fd)) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<StagedCommit>(new StagedCommit(mods, modsPath, name, fd));
}

StagedCommit::~StagedCommit()
{
    closeFd(m_newFd);
    closeFd(m_oldFd);
    closeFd(m_fd);
    if (m_discard)
        deleteNow();
}

bool StagedCommit::openParts()
{
    closeFd(m_newFd);
    closeFd(m_oldFd);
    m_newFd = openFolderAt(m_fd, "new");
    m_oldFd = openFolderAt(m_fd, "old");
    return isOurs(m_newFd) && isOurs(m_oldFd);
}

QByteArray StagedCommit::newPath(const QByteArray& name) const
{
    return m_folder + "/new/" + name;
}

ItemId StagedCommit::unpacked(const QByteArray& name) const
{
    return identify(m_newFd, name);
}

bool StagedCommit::holds(const QByteArray& name) const
{
    const ItemId id = unpacked(name);
    return id && id.kind != '?';
}

int StagedCommit::folderFd(Place place) const
{
    return place == Place::Mods ? m_mods : place == Place::New ? m_newFd : m_oldFd;
}

QByteArray StagedCommit::shown(Place place, const QByteArray& name) const
{
    return (place == Place::Mods ? m_modsPath : m_folder + (place == Place::New ? "/new" : "/old")) + '/' + name;
}

int StagedCommit::move(Place from, Place to, const QByteArray& name)
{
    return durable::move({folderFd(from), name, shown(from, name)}, {folderFd(to), name, shown(to, name)}, true);
}

int StagedCommit::exchange(const QByteArray& name)
{
    return durable::exchange({m_newFd, name, shown(Place::New, name)}, {m_mods, name, shown(Place::Mods, name)});
}

// ---- The record ---------------------------------------------------------------------------

int StagedCommit::record(const configedits::Choices& choices, const QList<FileRef>& superseded)
{
    // What the next start would refuse is refused here: an item that cannot be looked at, one
    // item under two names (hard links). An item that has gone meanwhile has nothing to move.
    m_steps.erase(std::remove_if(m_steps.begin(), m_steps.end(), [](const CommitStep& step) { return !step.old && !step.fresh; }),
                  m_steps.end());
    for (const CommitStep& step : m_steps)
        if (step.old.kind == '?' || step.fresh.kind == '?')
            return EIO;
    if (!eachItemOnce(m_steps, &m_shared))
        return EMLINK;
    m_choices = choices;
    m_superseded.clear();
    for (const FileRef& folder : superseded)
        m_superseded.append(folder.nativeName());

    QByteArray text = kHeader + '\n';
    text += "choices " + (choices.fallbackLine.isEmpty() ? QByteArray("-") : choices.fallbackLine.toHex()) + ' '
            + (choices.oldBlockIds ? '1' : '0') + '\n';
    for (const QByteArray& name : m_superseded)
        text += "supersedes " + name.toHex() + '\n';
    for (CommitStep& step : m_steps) {
        // An exchanged pair is told apart by its trees when the inodes no longer tell.
        if (step.old && step.fresh) {
            step.old.digest = digestOf(m_mods, step.name);
            step.fresh.digest = digestOf(m_newFd, step.name);
        }
        text += "step " + QByteArray::number(int(step.role)) + ' ' + step.name.toHex() + ' ' + idText(step.old) + ' '
                + idText(step.fresh) + '\n';
    }
    text += "end " + QByteArray::number(qulonglong(m_steps.size())) + '\n';

    const QByteArray partial = kRecord + ".new";
    const int fd = ::openat(m_fd, partial.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    int error = writeAll(fd, text);
    if (::close(fd) != 0 && error == 0)
        error = errno;
    // One flush of the file system: the unpacked items and the record.
    if (error == 0)
        error = durable::syncFileSystem(m_fd, m_folder);
    if (error == 0)
        error = durable::rename(m_fd, partial, kRecord);
    if (error == 0)
        error = durable::syncFolder(m_fd, m_folder);
    return error;
}

StagedCommit::State StagedCommit::readRecord(configedits::Choices& choices)
{
    // "No such file" is the only answer that means "not there".
    const int superseded = present(m_fd, kSuperseded);
    if (superseded != 0)
        return superseded > 0 ? State::Superseded : State::Unreadable;
    const int kept = present(m_fd, kKept);
    if (kept != 0)
        return kept > 0 ? State::Kept : State::Unreadable;
    QByteArray text;
    int error = 0;
    if (!readWhole(m_fd, kRecord, text, error))
        return error == ENOENT ? State::NoRecord : State::Unreadable;

    // Whole, or nothing: the header, the choices, the steps, and the end mark with their count.
    QList<QByteArray> lines = text.split('\n');
    if (lines.size() < 4 || !lines.last().isEmpty() || lines[0] != kHeader)
        return State::Unreadable;
    lines.removeLast();
    const QList<QByteArray> end = lines.takeLast().split(' ');
    qulonglong count = 0;
    if (end.size() != 2 || end[0] != "end" || !parseNumber(end[1], count))
        return State::Unreadable;
    const QList<QByteArray> chosen = lines[1].split(' ');
    if (chosen.size() != 3 || chosen[0] != "choices" || (chosen[2] != "0" && chosen[2] != "1"))
        return State::Unreadable;
    choices.fallbackLine = chosen[1] == "-" ? QByteArray() : QByteArray::fromHex(chosen[1]);
    choices.oldBlockIds = chosen[2] == "1";
    // The line is written as hex, so any byte the chosen row gave (a line break too) reads back.
    if (chosen[1] != "-" && (choices.fallbackLine.toHex() != chosen[1] || !choices.fallbackLine.startsWith("fallback_language=")))
        return State::Unreadable;
    m_choices = choices;

    // The staging folders that this installation leaves behind it.
    qsizetype i = 2;
    m_superseded.clear();
    for (; i < lines.size() && lines[i].startsWith("supersedes "); ++i) {
        const QByteArray hex = lines[i].mid(11);
        const QByteArray name = QByteArray::fromHex(hex);
        if (name.toHex() != hex || !name.startsWith(kStagingPrefix) || name.contains('/') || name.contains('\0')
            || m_superseded.contains(name))
            return State::Unreadable;
        m_superseded.append(name);
    }
    m_steps.clear();
    QSet<QByteArray> names;
    for (; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].split(' ');
        CommitStep step;
        qulonglong role = 0;
        if (fields.size() != 5 || fields[0] != "step" || !parseNumber(fields[1], role) || role > 3
            || !parseId(fields[3], step.old) || !parseId(fields[4], step.fresh) || !(step.old || step.fresh))
            return State::Unreadable;
        step.role = CommitStep::Role(role);
        step.name = QByteArray::fromHex(fields[2]);
        // Only single names of mods, each once (and each item once, below).
        if (step.name.toHex() != fields[2] || !isPlainName(step.name) || names.contains(step.name))
            return State::Unreadable;
        names.insert(step.name);
        m_steps.push_back(step);
    }
    return count == m_steps.size() && eachItemOnce(m_steps) ? State::Recorded : State::Unreadable;
}

bool StagedCommit::onlyOwnItems() const
{
    DIR* dir = listingOf(m_fd);
    if (!dir)
        return false;
    static const QList<QByteArray> kOwnFiles = {kRecord + ".new", kEdited, kEdited + ".new"};
    bool own = true;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat st;
        if (::fstatat(m_fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            own = false;
            break;
        }
        const bool part = (name == "new" || name == "old") && S_ISDIR(st.st_mode);
        const bool file = kOwnFiles.contains(name) && S_ISREG(st.st_mode);
        if (!part && !file) {
            own = false;
            break;
        }
        errno = 0;
    }
    if (own && errno != 0)
        own = false; // the listing failed part way
    ::closedir(dir);
    return own;
}

void StagedCommit::keep()
{
    if (durable::rename(m_fd, kRecord, kKept) != 0)
        writeMark(m_fd, kKept); // no record to rename: a mark of its own
    durable::syncFolder(m_fd, m_folder);
    m_discard = false;
}

// ---- The steps ----------------------------------------------------------------------------

StagedCommit::Where StagedCommit::locate(const CommitStep& step) const
{
    const Place places[3] = {Place::Mods, Place::New, Place::Old};
    ItemId at[3];
    for (int i = 0; i < 3; ++i)
        at[i] = identify(folderFd(places[i]), step.name);
    const auto index = [](Place place) { return place == Place::Mods ? 0 : place == Place::New ? 1 : 2; };

    // By identity: where the recorded items are.
    const auto byIdentity = [&](const ItemId& wanted) {
        if (!wanted)
            return Place::None;
        for (int i = 0; i < 3; ++i)
            if (sameItem(at[i], wanted))
                return places[i];
        return Place::Unknown;
    };
    // A place that the step can leave its items in; at the next start, where the inodes may have
    // been given to other items meanwhile, an exchanged pair is confirmed by the old item's tree
    // (the new one's may have been edited since).
    const auto possible = [&](const Where& w) {
        if (step.old && step.fresh)
            return (w.old == Place::Mods && w.fresh == Place::New) || (w.old == Place::New && w.fresh == Place::Mods)
                   || (w.old == Place::Old && (w.fresh == Place::Mods || w.fresh == Place::New));
        return step.old ? w.old == Place::Mods || w.old == Place::Old : w.fresh == Place::New || w.fresh == Place::Mods;
    };
    const auto confirmed = [&](const Where& w) {
        if (!m_confirm || !step.old || !step.fresh || step.old.digest.isEmpty() || step.old.digest == step.fresh.digest)
            return true;
        return digestOf(folderFd(w.old), step.name) == step.old.digest;
    };
    Where where {byIdentity(step.old), byIdentity(step.fresh)};
    if (where.known() && possible(where) && confirmed(where))
        return where;

    // The inodes no longer tell (a renumbered file system, a copy): where the items lie does,
    // as long as each lies where the step leaves it and is of its recorded kind.
    const bool m = bool(at[0]), n = bool(at[1]), o = bool(at[2]);
    for (const ItemId& id : at)
        if (id.kind == '?')
            return {Place::Unknown, Place::Unknown};
    const auto fits = [&](Place place, const ItemId& wanted) { return sameKind(at[index(place)], wanted); };
    where = {Place::Unknown, Place::Unknown};
    if (step.old && step.fresh) {
        if (m && n && !o) {
            // Before or after an exchange: the old item's tree tells, when the trees differ (the
            // new one's may have been edited since it took its place).
            const QByteArray& before = step.old.digest;
            if (before.isEmpty() || before == step.fresh.digest)
                return where;
            const bool oldInMods = digestOf(m_mods, step.name) == before;
            const bool oldInNew = digestOf(m_newFd, step.name) == before;
            if (oldInMods && !oldInNew && fits(Place::New, step.fresh))
                return {Place::Mods, Place::New};
            if (oldInNew && !oldInMods && fits(Place::Mods, step.fresh))
                return {Place::New, Place::Mods};
        } else if (!m && n && o && fits(Place::Old, step.old) && fits(Place::New, step.fresh)) {
            return {Place::Old, Place::New}; // the old item aside, the new one not yet in
        } else if (m && !n && o && fits(Place::Old, step.old) && fits(Place::Mods, step.fresh)) {
            return {Place::Old, Place::Mods};
        }
        return where;
    }
    if (step.old) {
        if (m && !n && !o && fits(Place::Mods, step.old))
            return {Place::Mods, Place::None};
        if (!m && !n && o && fits(Place::Old, step.old))
            return {Place::Old, Place::None};
        return where;
    }
    if (n && !o && fits(Place::New, step.fresh))
        return {Place::None, Place::New}; // whatever holds the name in mods is another item
    if (m && !n && !o && fits(Place::Mods, step.fresh))
        return {Place::None, Place::Mods};
    return where;
}

bool StagedCommit::allLocated() const
{
    return std::all_of(m_steps.begin(), m_steps.end(), [this](const CommitStep& step) { return locate(step).known(); });
}

int StagedCommit::forward(const CommitStep& step)
{
    const Where where = locate(step);
    if (!where.known())
        return ESTALE;
    const QByteArray& name = step.name;
    if (!step.fresh)
        return where.old == Place::Old ? 0 : move(Place::Mods, Place::Old, name);
    if (where.fresh == Place::Mods)
        return 0;
    if (!step.old)
        return move(Place::New, Place::Mods, name);
    if (where.old == Place::Mods) {
        const int code = exchange(name);
        if (code != EINVAL && code != ENOSYS)
            return code;
        // A file system that cannot exchange: the old item steps aside, the new one follows.
        if (const int aside = move(Place::Mods, Place::Old, name))
            return aside;
    }
    const int code = move(Place::New, Place::Mods, name);
    if (code != 0)
        move(Place::Old, Place::Mods, name); // the old item takes its name back
    return code;
}

int StagedCommit::backward(const CommitStep& step)
{
    const Where where = locate(step);
    if (!where.known())
        return ESTALE;
    const QByteArray& name = step.name;
    if (where.fresh == Place::Mods) {
        if (where.old == Place::New)
            return exchange(name);
        if (const int code = move(Place::Mods, Place::New, name))
            return code;
        if (where.old == Place::Old) {
            const int code = move(Place::Old, Place::Mods, name);
            if (code != 0)
                move(Place::New, Place::Mods, name); // the name is never left empty
            return code;
        }
        return 0;
    }
    return where.old == Place::Old ? move(Place::Old, Place::Mods, name) : 0;
}

int StagedCommit::take(const CommitStep& step)
{
    const int code = forward(step);
    if (code == 0)
        return 0;
    // A new item whose name was taken meanwhile stays behind.
    if (!step.old && code == EEXIST)
        return 0;
    // An old Hearthvale file that cannot go stays, but only while it still has its name.
    if (step.role == CommitStep::Role::OldFile) {
        const Where where = locate(step);
        if (where.old == Place::Mods && where.fresh != Place::Mods)
            return 0;
    }
    return code;
}

int StagedCommit::deleteNow()
{
    m_discard = false;
    return Module1::DeleteFolderAt(m_mods, m_name, true); // the very folder in the open mods
}

QString StagedCommit::keptOld(const QByteArray& name) const
{
    // Moved aside into "old", or exchanged with its new item into "new".
    for (const Place place : {Place::Old, Place::New}) {
        struct stat st;
        const QByteArray part = place == Place::Old ? "/old/" : "/new/";
        if (::fstatat(m_mods, (m_name + part + name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            return FileRef::fromNativePath(shown(place, name)).absolutePath();
    }
    return QString();
}

bool StagedCommit::placed(const CommitStep& step) const
{
    return step.fresh && locate(step).fresh == Place::Mods;
}

int StagedCommit::flushMods()
{
    return durable::syncFolder(m_mods, m_modsPath);
}

void StagedCommit::close()
{
    durable::remove(m_fd, kRecord, m_folder + '/' + kRecord);
    durable::syncFolder(m_fd, m_folder);
}

bool StagedCommit::rollBack()
{
    bool whole = true;
    for (auto it = m_steps.rbegin(); it != m_steps.rend(); ++it)
        whole = backward(*it) == 0 && whole;
    if (whole && flushMods() == 0) {
        close();
        return true;
    }
    keep();
    return false;
}

// ---- The edits ----------------------------------------------------------------------------

void StagedCommit::noteEdit(int edit, const QByteArray& digest)
{
    // The note replaces the one before it in one rename, once it is on the disk. A note that
    // cannot be written does not hold the edit back.
    const QByteArray partial = kEdited + ".new";
    ::unlinkat(m_fd, partial.constData(), 0);
    const int fd = createNew(m_fd, partial);
    if (fd < 0)
        return;
    int error = writeAll(fd, "edited " + QByteArray::number(edit) + ' ' + digest + '\n');
    if (error == 0)
        error = durable::syncOpenFile(fd, m_folder + '/' + partial);
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && durable::rename(m_fd, partial, kEdited) == 0)
        durable::syncFolder(m_fd, m_folder);
}

std::optional<QStringList> StagedCommit::applyEdits(const FileRef& minecraftFolder)
{
    // A run cut short noted the edit whose file was about to replace config-custom.txt: when
    // config-custom.txt is that file, that edit is done too, otherwise only those before it. A
    // folder made by this run holds no note from before.
    int first = 1;
    QByteArray text;
    int error = 0;
    if (!m_made) {
        if (readWhole(m_fd, kEdited, text, error)) {
            const QList<QByteArray> fields = text.trimmed().split(' ');
            qulonglong edit = 0;
            if (fields.size() != 3 || fields[0] != "edited" || !parseNumber(fields[1], edit) || edit > 2
                || fields[2].isEmpty())
                return std::nullopt; // a note that cannot be read: no edit is risked twice
            // "-" (no file, or none that could be read) never stands for a finished edit.
            const QByteArray now = configedits::configDigest(minecraftFolder);
            first = now != "-" && now == fields[2] ? int(edit) + 1 : int(edit);
        } else if (error != ENOENT) {
            return std::nullopt;
        }
    }
    return configedits::apply(minecraftFolder, m_choices, first,
                              [this](int edit, const QByteArray& digest) { noteEdit(edit, digest); });
}

void StagedCommit::supersede()
{
    bool renamed = false;
    for (const QByteArray& name : m_superseded) {
        // Only a folder of this user's, never a link; what it holds is not looked at.
        struct stat st;
        if (::fstatat(m_mods, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)
            || st.st_uid != ::geteuid())
            continue;
        // Aside under a name that no start looks at, which needs no access to the folder itself.
        const QByteArray base = kSupersededPrefix + name.mid(kStagingPrefix.size());
        int code = EEXIST;
        for (int attempt = 0; attempt < 100 && code == EEXIST; ++attempt) {
            const QByteArray aside = attempt == 0 ? base : base + '-' + QByteArray::number(attempt);
            code = durable::rename(m_mods, name, aside, true);
        }
        if (code == 0) {
            renamed = true;
            continue;
        }
        // A folder that cannot be renamed (a mount point): marked inside, where it can be.
        const int fd = openFolderAt(m_mods, name);
        if (isOurs(fd) && writeMark(fd, kSuperseded) == 0)
            durable::syncFolder(fd, m_modsPath + '/' + name);
        if (fd >= 0)
            ::close(fd);
    }
    if (renamed)
        durable::syncFolder(m_mods, m_modsPath);
}

// ---- The next start -----------------------------------------------------------------------

Recovery recoverWithLocksHeld(const FileRef& minecraftFolder, int mods, const QByteArray& modsPath, bool act)
{
    Recovery recovery;
    QSet<QByteArray> superseded; // by a commit finished here
    for (const QByteArray& name : stagingNames(mods)) {
        const FileRef shown = FileRef::fromNativePath(modsPath + '/' + name);
        bool doubt = false;
        const std::unique_ptr<StagedCommit> staging = StagedCommit::left(mods, modsPath, name, doubt);
        if (!staging) {
            if (doubt)
                recovery.unresolved.append(shown);
            continue;
        }
        configedits::Choices choices;
        switch (staging->readRecord(choices)) {
        case StagedCommit::State::NoRecord:
            // Cut short before its record stood, mods never changed; a folder that holds
            // anything the installer does not put there is not the installer's work.
            if (act && staging->onlyOwnItems())
                staging->discard();
            continue;
        case StagedCommit::State::Superseded:
            continue;
        case StagedCommit::State::Kept:
        case StagedCommit::State::Unreadable:
            recovery.unresolved.append(shown);
            continue;
        case StagedCommit::State::Recorded:
            break;
        }
        if (!act || !staging->openParts() || !staging->allLocated()) {
            recovery.unresolved.append(shown);
            continue;
        }
        bool done = true;
        for (const CommitStep& step : staging->steps())
            done = done && staging->take(step) == 0;
        if (done && staging->flushMods() == 0) {
            // Finished: the player's choices, then the success line, as the installation logs
            // them. Where the note of the edits cannot be read, what is done of them cannot be
            // told: the commit stays recorded, unresolved, for a later start.
            const std::optional<QStringList> edits = staging->applyEdits(minecraftFolder);
            if (!edits) {
                recovery.unresolved.append(shown);
                continue;
            }
            recovery.log << *edits << loc::hearthvalesuccess();
            staging->supersede();
            for (const QByteArray& behind : staging->superseded())
                superseded.insert(behind);
            staging->close();
            staging->discard();
        } else if (staging->rollBack()) {
            staging->discard();
        } else {
            recovery.unresolved.append(shown);
        }
    }
    // A folder that a commit finished here left behind is no longer unresolved.
    recovery.unresolved.removeIf([&](const FileRef& folder) { return superseded.contains(folder.nativeName()); });
    return recovery;
}

Recovery lockAndRecover(const FileRef& minecraftFolder, InstallationLock* held)
{
    const FileRef mods = minecraftFolder.child(QStringLiteral("mods"));
    if (!mods || !mods.exists())
        return {};
    const durable::OpenFolder open(mods.nativePath());
    if (open.fd < 0 || stagingNames(open.fd).isEmpty())
        return {};
    // While an installation runs here, its staging folder is its own; once the locks are held,
    // the folders are listed again. The lock of mods is taken on the very folder that is open
    // here. Where the locks cannot be taken at all, nothing is changed, but what may be a half
    // installation is still not shown as one.
    // A lock lent by an installation holds its own Minecraft folder: this one is taken too
    // (at once when it is the same).
    std::optional<InstallationLock> own;
    InstallationLock* lock = held;
    if (!lock)
        lock = &own.emplace(minecraftFolder);
    int locked = !lock->held() ? lock->error() : held ? lock->alsoLock(minecraftFolder) : 0;
    if (locked == 0)
        locked = lock->alsoLock(open.fd);
    if (locked == EWOULDBLOCK)
        return {};
    return recoverWithLocksHeld(minecraftFolder, open.fd, mods.nativePath(), locked == 0);
}

} // namespace Module1
