/*
 * Opens an archive through libzip, builds its folder tree of ZipFolderItem from the central
 * directory, extracts items through ExtractionTarget, and writes the archive out on close. open()
 * sets m_zip and then calls buildTree(), which fills m_root and m_memberByPath; close() drops both
 * before zip_close, so items never outlive the handle they read from. Every failure goes through
 * fail() or m_error as "File <path>: <reason>".
 */
#include "platform/zip/ziparchive.h"

#include "platform/zip/extractiontarget.h"
#include "platform/zip/zipmember.h"

#include <QFile>
#include <zlib.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::zip {

namespace {

// An archive without members: only the end-of-central-directory record. libzip writes no
// empty archives, so a new one is laid down as this record when the archive is opened.
constexpr unsigned char kEmptyArchive[22] = {0x50, 0x4b, 0x05, 0x06};

// For example, path "/tmp/a.zip" and reason "is not a file" give "File /tmp/a.zip: is not a file",
// the same shape ZipExtractor uses.
QString fileFailure(const QString& path, const QString& reason)
{
    return QStringLiteral("File ") + path + QStringLiteral(": ") + reason;
}

bool createEmptyArchive(const QByteArray& path, QString& reason)
{
    // O_EXCL makes this fail with EEXIST rather than overwrite a file that appeared after open()
    // found the path missing.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        reason = systemErrorText(errno);
        return false;
    }
    bool written = ::write(fd, kEmptyArchive, sizeof kEmptyArchive) == static_cast<ssize_t>(sizeof kEmptyArchive);
    // errno is taken before close(), which may change it; a short write can leave errno at 0,
    // hence the EIO fallback below.
    int error = written ? 0 : errno;
    // A close failure only counts when the write succeeded, so the first error is the one
    // reported.
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        reason = systemErrorText(error == 0 ? EIO : error);
        ::unlink(path.constData());
    }
    return written;
}

} // namespace

ZipArchive::ZipArchive() = default;

ZipArchive::~ZipArchive()
{
    close();
}

bool ZipArchive::fail(const QString& text)
{
    m_error = text;
    return false;
}

bool ZipArchive::open(const FileRef& file, bool writable)
{
    m_error.clear();
    if (m_zip)
        return fail(QStringLiteral("an archive is already open"));
    if (file.isNull())
        return fail(QStringLiteral("no file given"));
    const QString path = file.absolutePath();

    if (!writable) {
        QString reason;
        m_zip = openReadOnly(file.nativePath(), reason);
        if (!m_zip)
            return fail(fileFailure(path, reason));
    } else {
        const QByteArray name = file.nativePath();
        int flags = ZIP_CREATE;
        bool made = false;
        struct stat st;
        // Only a missing path (ENOENT) is created as a new archive; any other stat failure is
        // reported as it is.
        if (::stat(name.constData(), &st) != 0) {
            if (errno != ENOENT)
                return fail(fileFailure(path, systemErrorText(errno)));
            QString reason;
            if (!createEmptyArchive(name, reason))
                return fail(fileFailure(path, reason));
            made = true;
        } else if (!S_ISREG(st.st_mode)) {
            return fail(fileFailure(path, QStringLiteral("is not a file")));
        } else if (st.st_size == 0) {
            flags |= ZIP_TRUNCATE; // an empty file becomes an empty archive
        }
        int code = 0;
        m_zip.reset(zip_open(name.constData(), flags, &code));
        if (!m_zip) {
            const QString reason = zipErrorText(code);
            // Only a file this call created is removed; an existing file is never touched on
            // failure.
            if (made)
                ::unlink(name.constData());
            return fail(fileFailure(path, reason));
        }
    }
    // These are set only after a successful open, so a failed open leaves the object closed.
    m_file = file;
    m_writable = writable;
    buildTree();
    return true;
}

bool ZipArchive::opensForReading(const FileRef& file)
{
    QString reason;
    return !file.isNull() && openReadOnly(file.nativePath(), reason) != nullptr;
}

// A member whose info cannot be read is skipped rather than failing the open, so the tree may hold
// fewer items than the archive has members.
void ZipArchive::buildTree()
{
    m_root.reset(new ZipFolderItem(this, nullptr, QString(), MemberKind::Folder));
    m_memberByPath.clear();
    const zip_int64_t count = zip_get_num_entries(m_zip.get(), 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        MemberInfo info;
        QString reason;
        if (!readMemberInfo(m_zip.get(), static_cast<zip_uint64_t>(index), info, reason)
            || isMacMetadata(info.path))
            continue;
        // For equal paths the later index overwrites the earlier one in the hash, matching the
        // rule in addToTree.
        m_memberByPath.insert(info.path, index);
        addToTree(itemPath(info), info.kind, index);
    }
}

// Each component before the last becomes a folder. For example, "a/b/c.txt" ensures folder "a",
// then folder "b" inside it, then "c.txt" with `kind`. A negative `member` only ensures the item
// exists.
ZipFolderItem* ZipArchive::addToTree(const QString& itemPath, MemberKind kind, qint64 member)
{
    const QStringList names = itemPath.split(u'/');
    ZipFolderItem* folder = m_root.get();
    for (qsizetype i = 0; i + 1 < names.size(); ++i)
        folder = folder->ensureChild(names.at(i), MemberKind::Folder);
    ZipFolderItem* item = folder->ensureChild(names.last(), kind);
    if (member >= 0)
        item->m_member = member; // of equal paths, the last member describes the item
    return item;
}

QStringList ZipArchive::memberPaths() const
{
    QStringList paths;
    if (!m_zip)
        return paths;
    const zip_int64_t count = zip_get_num_entries(m_zip.get(), 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        // A name libzip cannot give is left out, so the list can be shorter than the member count.
        const char* name = zip_get_name(m_zip.get(), static_cast<zip_uint64_t>(index), ZIP_FL_ENC_GUESS);
        if (!name)
            continue;
        const QString path = QString::fromUtf8(name);
        if (!isMacMetadata(path))
            paths.append(path);
    }
    return paths;
}

bool ZipArchive::extractItem(ZipFolderItem* item, const FileRef& destination, QString& error)
{
    // failedPath starts as the item's tree path and becomes the member's stored path once that
    // member has been read.
    QString failedPath = item->path();
    QString reason;
    if (!m_zip) {
        reason = QStringLiteral("the archive is not open");
    } else if (destination.isNull()) {
        reason = QStringLiteral("no destination given");
    } else if (item->isFolder()) {
        ExtractionTarget target;
        reason = target.openRoot(destination.absolutePath(), true, false);
        if (reason.isEmpty())
            extractTree(target, item, QString(), failedPath, reason);
    } else {
        // A file or link item is written as the destination itself, in the folder that holds it.
        ExtractionTarget target;
        // The destination's parent is opened as the root, and the member is written under the
        // destination's own name.
        reason = target.openRoot(destination.parent().absolutePath(), false, true);
        MemberInfo info;
        if (reason.isEmpty() && readMemberInfo(m_zip.get(), static_cast<zip_uint64_t>(item->m_member), info, reason)) {
            failedPath = info.path;
            reason = target.extractMember(m_zip.get(), info, destination.name());
        }
    }
    if (reason.isEmpty())
        return true;
    error = fileFailure(failedPath, reason);
    m_error = error;
    return false;
}

// Walks the tree depth first, each child before its children. An item backed by a member is
// extracted from it; an item without one is made as a plain folder. The first failure stops the
// walk and leaves its path and reason in the out parameters.
bool ZipArchive::extractTree(ExtractionTarget& target, ZipFolderItem* folder, const QString& prefix,
                             QString& failedPath, QString& reason)
{
    for (const auto& child : folder->m_items) {
        const QString relativePath = prefix.isEmpty() ? child->m_name : prefix + u'/' + child->m_name;
        failedPath = child->path();
        if (child->m_member >= 0) {
            MemberInfo info;
            if (!readMemberInfo(m_zip.get(), static_cast<zip_uint64_t>(child->m_member), info, reason))
                return false;
            failedPath = info.path;
            reason = target.extractMember(m_zip.get(), info, relativePath);
        } else {
            reason = target.makeFolder(relativePath, std::nullopt);
        }
        if (!reason.isEmpty())
            return false;
        if (child->isFolder() && !extractTree(target, child.get(), relativePath, failedPath, reason))
            return false;
    }
    return true;
}

bool ZipArchive::compact()
{
    if (!m_zip)
        return fail(QStringLiteral("no archive is open"));
    return true;
}

bool ZipArchive::close()
{
    if (!m_zip)
        return true;
    // The tree goes first, since its items refer to this archive's handle.
    m_root.reset();
    m_memberByPath.clear();
    m_writable = false;
    if (zip_close(m_zip.get()) != 0) {
        // The error text is read before the handle is let go, because it comes from that handle.
        const QString reason = zipErrorText(m_zip.get());
        m_zip.reset(); // discarded: the file on disk keeps its former content
        return fail(fileFailure(m_file.absolutePath(), reason));
    }
    (void)m_zip.release(); // zip_close has freed it
    return true;
}

QString ZipArchive::zlibVersion()
{
    return QString::fromLatin1(::zlibVersion());
}

} // namespace platform::zip
