/*
 * Writes archive members below a destination folder through descriptors. openRoot or shareRoot
 * opens the destination, folderAt opens and caches each folder under it by its relative path, and
 * files, links and folders are made with *at calls relative to a folder descriptor. extractMember
 * checks each member's path with staysInside and unnameableReason, then dispatches it by kind.
 * Member data streams through one buffer owned by the target and is held to its declared size. An
 * existing item is replaced by writing beside it under a random name and renaming over it; a
 * folder in the way is refused. When m_record is set, each regular file written is recorded with
 * its final stat.
 */
#include "platform/zip/extractiontarget.h"

#include "platform/zip/extractedfiles.h"
#include "platform/zip/ziphandles.h"
#include "platform/zip/zippath.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::zip {

namespace {

// Also the size asked of every zip_fread, which is why m_buffer holds exactly this many bytes.
constexpr zip_uint64_t kChunk = 64 * 1024;  // member data is streamed in pieces of this size
// Once the cache reaches this size, all cached folders are closed and reopened on demand, so a
// deep or wide tree never exhausts descriptors.
constexpr qsizetype kOpenFolderLimit = 128; // open folder descriptors kept at most
// A link member declaring a longer target is refused before any of it is read.
constexpr zip_uint64_t kLongestLinkTarget = 4095;

QString quoted(const QString& path)
{
    return QLatin1Char('"') + path + QLatin1Char('"');
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        // Partial writes continue from where they stopped, and an interrupted write is retried.
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

QByteArray temporaryName()
{
    // A random 64-bit number in hex; callers open it with O_EXCL and try up to eight names when
    // one is taken.
    return QByteArrayLiteral(".hvzip-") + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
}

// Streams the member's data through `sink` in pieces, holding it to its declared size;
// libzip checks the CRC when the data ends. Returns the reason of a failure.
template <typename Sink>
QString readMemberData(zip_t* archive, const MemberInfo& member, char* buffer, Sink&& sink)
{
    ZipFileHandle file(zip_fopen_index(archive, member.index, 0));
    if (!file)
        return zipErrorText(archive);
    zip_uint64_t total = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(file.get(), buffer, kChunk);
        if (n < 0)
            return zipErrorText(file.get());
        if (n == 0)
            break;
        total += static_cast<zip_uint64_t>(n);
        // The check comes before the sink, so no byte beyond the declared size is ever written.
        if (total > member.size)
            return QStringLiteral("the member holds more data than its declared size");
        if (!sink(buffer, static_cast<size_t>(n)))
            return systemErrorText(errno);
    }
    if (total != member.size)
        return QStringLiteral("the member holds less data than its declared size");
    // The handle is released because zip_fclose frees the file whatever it returns; its nonzero
    // result is a libzip error code.
    const int closed = zip_fclose(file.release());
    if (closed != 0)
        return zipErrorText(closed);
    return QString();
}

// Why a place could not be opened as a folder, looked at without following it.
QString notAFolderReason(int parent, const QByteArray& name, const QString& path, int error)
{
    struct stat st;
    // When fstatat fails too, the open's own errno gives the reason.
    if (fstatat(parent, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode))
            return quoted(path) + QStringLiteral(" is a link; extraction never writes through a link");
        if (!S_ISDIR(st.st_mode))
            return quoted(path) + QStringLiteral(" is in the way: it is not a folder");
    }
    return systemErrorText(error);
}

} // namespace

// One buffer per target, reused for every member it extracts.
ExtractionTarget::ExtractionTarget() : m_buffer(new char[kChunk]) {}

ExtractionTarget::~ExtractionTarget()
{
    closeFolders();
    if (m_root >= 0)
        ::close(m_root);
}

void ExtractionTarget::closeFolders()
{
    for (int fd : std::as_const(m_folders))
        ::close(fd);
    m_folders.clear();
}

QString ExtractionTarget::openRoot(const QString& folderPath, bool create, bool followLink)
{
    const QByteArray path = QFile::encodeName(folderPath);
    if (path.isEmpty())
        return QStringLiteral("no destination folder");
    const QString failure = QStringLiteral("cannot use the destination folder ") + quoted(folderPath) + QStringLiteral(": ");
    // EEXIST is accepted so an existing folder can be used; the O_DIRECTORY open below settles
    // whether it is one.
    if (create && ::mkdir(path.constData(), 0777) != 0 && errno != EEXIST)
        return failure + systemErrorText(errno);
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    // The byte length of the root path, used by unnameableReason to bound whole paths.
    m_rootLength = path.size();
    m_root = ::open(path.constData(), flags);
    if (m_root < 0) {
        const int error = errno;
        struct stat st;
        // lstat gives a clearer reason after the open failed. A followed link that leads to no
        // folder matches neither case and reports the open's errno.
        if (::lstat(path.constData(), &st) == 0) {
            if (S_ISLNK(st.st_mode) && !followLink)
                return failure + QStringLiteral("it is a link; extraction never writes through a link");
            if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode))
                return failure + QStringLiteral("it is not a folder");
        }
        return failure + systemErrorText(error);
    }
    return QString();
}

bool ExtractionTarget::shareRoot(const ExtractionTarget& other)
{
    // This works only when this target has no root yet and the other has one. The duplicate shares
    // the folder without sharing its closing.
    if (m_root >= 0 || other.m_root < 0)
        return false;
    m_root = ::fcntl(other.m_root, F_DUPFD_CLOEXEC, 0);
    m_rootLength = other.m_rootLength;
    return m_root >= 0;
}

QString ExtractionTarget::folderAt(const QStringList& components, qsizetype count, int& fd)
{
    // Count 0 is the root itself, which is never cached and never closed by closeFolders.
    if (count == 0) {
        fd = m_root;
        return QString();
    }
    // The key is the first `count` components joined: "a/b/c" with count 2 gives "a/b".
    const QString key = components.mid(0, count).join(u'/');
    const auto found = m_folders.constFind(key);
    if (found != m_folders.constEnd()) {
        fd = *found;
        return QString();
    }
    int parent = -1;
    // The recursion opens and caches the ancestors first, so the folders of a path are created
    // from the top down.
    QString reason = folderAt(components, count - 1, parent);
    if (!reason.isEmpty())
        return reason;
    const QByteArray name = components.at(count - 1).toUtf8();
    bool created = false;
    // EEXIST is tolerated. The open that follows, with O_DIRECTORY and O_NOFOLLOW, fails on a link
    // or file at the name instead of entering it.
    if (::mkdirat(parent, name.constData(), 0777) == 0)
        created = true;
    else if (errno != EEXIST)
        return systemErrorText(errno);
    const int child = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0)
        return notAFolderReason(parent, name, key, errno);
    m_folders.insert(key, child);
    // This records which folders this target made, so makeFolder changes permissions only on its
    // own folders.
    if (created)
        m_created.insert(key);
    fd = child;
    return QString();
}

QString ExtractionTarget::parentOf(const QString& relativePath, int& fd, QByteArray& leaf)
{
    // The cache is emptied before resolving, never after, so the descriptor handed back is not
    // closed by this cleanup.
    if (m_folders.size() >= kOpenFolderLimit)
        closeFolders();
    const QStringList components = relativePath.split(u'/');
    // "a/b" gives the leaf "b" and the folder "a". A top-level "x" resolves with count 0, that is,
    // to the root.
    leaf = components.last().toUtf8();
    return folderAt(components, components.size() - 1, fd);
}

QString ExtractionTarget::unnameableReason(const QString& relativePath) const
{
    // What is written here must stay reachable by its path, for whoever reads, moves or
    // deletes it later.
    const QByteArray bytes = relativePath.toUtf8();
    // The +1 is the slash between the root and the relative path, and >= leaves room for the
    // terminating NUL.
    if (m_rootLength + 1 + bytes.size() >= PATH_MAX)
        return QStringLiteral("the path is longer than the system allows (%1 bytes)").arg(PATH_MAX - 1);
    // Each component is measured in its UTF-8 bytes, the length the system limits.
    for (const QByteArray& component : bytes.split('/')) {
        if (component.size() > NAME_MAX)
            return QStringLiteral("a name in the path is longer than the system allows (%1 bytes)").arg(NAME_MAX);
    }
    return QString();
}

QString ExtractionTarget::makeFolder(const QString& relativePath, std::optional<mode_t> permissions)
{
    if (!staysInside(relativePath))
        return QStringLiteral("the name leads outside the destination folder");
    if (const QString reason = unnameableReason(relativePath); !reason.isEmpty())
        return reason;
    if (m_folders.size() >= kOpenFolderLimit)
        closeFolders();
    const QStringList components = relativePath.split(u'/');
    int fd = -1;
    const QString reason = folderAt(components, components.size(), fd);
    if (!reason.isEmpty())
        return reason;
    // The owner keeps the right to fill, list and later remove the folder.
    if (permissions && m_created.contains(relativePath) && ::fchmod(fd, (*permissions & 0777) | 0700) != 0)
        return systemErrorText(errno);
    return QString();
}

QString ExtractionTarget::extractMember(zip_t* archive, const MemberInfo& member, const QString& relativePath)
{
    if (!staysInside(relativePath))
        return QStringLiteral("the name leads outside the destination folder");
    if (const QString reason = unnameableReason(relativePath); !reason.isEmpty())
        return reason;
    // Folders are handled before unsupportedReason is asked.
    if (member.kind == MemberKind::Folder)
        return makeFolder(relativePath, member.permissions);
    const QString unsupported = unsupportedReason(member);
    if (!unsupported.isEmpty())
        return unsupported;
    if (member.kind == MemberKind::Link)
        return makeLink(archive, member, relativePath);
    return writeFile(archive, member, relativePath);
}

QString ExtractionTarget::writeFile(zip_t* archive, const MemberInfo& member, const QString& relativePath)
{
    int folder = -1;
    QByteArray leaf;
    QString reason = parentOf(relativePath, folder, leaf);
    if (!reason.isEmpty())
        return reason;

    // O_EXCL with O_NOFOLLOW never opens an existing item, so nothing is written through a link or
    // into an old file.
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    QByteArray temporary; // set when an existing item is replaced: written beside, renamed over
    int fd = ::openat(folder, leaf.constData(), flags, 0666);
    if (fd < 0 && errno == EEXIST) {
        struct stat st;
        // A file or link at the name is replaced; only a folder stops the member.
        if (::fstatat(folder, leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            return QStringLiteral("a folder is in the way");
        // When all eight names are taken, fd stays negative with EEXIST, which is reported below.
        for (int attempt = 0; attempt < 8; ++attempt) {
            temporary = temporaryName();
            fd = ::openat(folder, temporary.constData(), flags, 0666);
            if (fd >= 0 || errno != EEXIST)
                break;
        }
    }
    if (fd < 0)
        return systemErrorText(errno);

    reason = readMemberData(archive, member, m_buffer.get(),
                            [fd](const char* data, size_t size) { return writeAll(fd, data, size); });
    // Permission bits are kept without setuid, setgid and sticky; the owner can always read
    // and replace what was extracted.
    if (reason.isEmpty() && member.permissions && ::fchmod(fd, (*member.permissions & 0777) | 0600) != 0)
        reason = systemErrorText(errno);
    if (reason.isEmpty() && member.hasModified) {
        // UTIME_OMIT leaves the access time alone, and the modification time becomes the member's,
        // in whole seconds.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {member.modified, 0}};
        if (::futimens(fd, times) != 0)
            reason = systemErrorText(errno);
    }
    struct stat st;
    bool described = false;
    // A newly created file is described from its open descriptor before it is closed.
    if (m_record && reason.isEmpty() && temporary.isEmpty())
        described = ::fstat(fd, &st) == 0;
    if (::close(fd) != 0 && reason.isEmpty())
        reason = systemErrorText(errno);

    const QByteArray& written = temporary.isEmpty() ? leaf : temporary;
    if (reason.isEmpty() && !temporary.isEmpty()
        && ::renameat(folder, temporary.constData(), folder, leaf.constData()) != 0)
        reason = systemErrorText(errno);
    // On any failure the file just written, under its final or temporary name, is removed, so a
    // failed replacement leaves the old item in place.
    if (!reason.isEmpty()) {
        ::unlinkat(folder, written.constData(), 0);
        return reason;
    }
    // A file that replaced another is described after its rename, which may change its times.
    if (m_record && !temporary.isEmpty())
        described = ::fstatat(folder, leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    // A failed stat leaves the file unrecorded without making the extraction fail.
    if (described)
        m_record->record(member.index, st);
    return reason;
}

QString ExtractionTarget::readLinkTarget(zip_t* archive, const MemberInfo& member, QByteArray& target)
{
    // This is judged from the declared size; readMemberData then keeps the actual data within it.
    if (member.size > kLongestLinkTarget)
        return QStringLiteral("the link's target is too long");
    target.clear();
    target.reserve(static_cast<qsizetype>(member.size));
    return readMemberData(archive, member, m_buffer.get(), [&target](const char* data, size_t size) {
        target.append(data, static_cast<qsizetype>(size));
        return true;
    });
}

QString ExtractionTarget::makeLink(zip_t* archive, const MemberInfo& member, const QString& relativePath)
{
    QByteArray target;
    QString reason = readLinkTarget(archive, member, target);
    if (!reason.isEmpty())
        return reason;
    // symlinkat takes a C string, so a NUL byte would cut the target short.
    if (target.isEmpty() || target.contains('\0'))
        return QStringLiteral("the link has no valid target");
    if (!linkStaysInside(relativePath, QString::fromUtf8(target)))
        return QStringLiteral("the link leads outside the destination folder");

    int folder = -1;
    QByteArray leaf;
    reason = parentOf(relativePath, folder, leaf);
    if (!reason.isEmpty())
        return reason;
    // symlinkat never replaces an item, so EEXIST leads to the replacement below.
    if (::symlinkat(target.constData(), folder, leaf.constData()) == 0)
        return QString();
    if (errno != EEXIST)
        return systemErrorText(errno);
    struct stat st;
    if (::fstatat(folder, leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        return QStringLiteral("a folder is in the way");
    // This is the same replacement as writeFile's: the link is made under a random name and
    // renamed over the leaf, which swaps the old item out in one step.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QByteArray temporary = temporaryName();
        if (::symlinkat(target.constData(), folder, temporary.constData()) != 0) {
            if (errno == EEXIST)
                continue;
            return systemErrorText(errno);
        }
        if (::renameat(folder, temporary.constData(), folder, leaf.constData()) != 0) {
            reason = systemErrorText(errno);
            ::unlinkat(folder, temporary.constData(), 0);
            return reason;
        }
        return QString();
    }
    // All eight random names were taken.
    return systemErrorText(EEXIST);
}

} // namespace platform::zip
