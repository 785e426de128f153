// Storing files, folders and links from disk, and members of another archive.
#include "platform/zip/ziparchive.h"
#include "platform/zip/extractedfiles.h"
#include "platform/zip/zipmember.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::zip {

namespace {

// Deflate level of stored files: zlib's default balance of speed and size.
constexpr zip_uint32_t kDeflateLevel = 6;
// The MS-DOS folder attribute bit. It goes into the low byte of a folder member's external
// attributes, next to the Unix mode in the high 16 bits.
constexpr zip_uint32_t kMsDosFolder = 0x10;

// Kinds of file whose data is compressed already: stored as they are.
bool isCompressedAlready(const QByteArray& name)
{
    static const char* const suffixes[] = {".png", ".jpg", ".jpeg", ".gif", ".webp", ".ogg", ".mp3",
                                           ".zip", ".jar", ".gz", ".tgz", ".bz2", ".xz", ".7z"};
    // The test runs on the lowercased name, so "Photo.PNG" counts too. Only the entry's own name
    // is tested, not its folder path.
    const QByteArray lower = name.toLower();
    return std::any_of(std::begin(suffixes), std::end(suffixes),
                       [&lower](const char* suffix) { return lower.endsWith(suffix); });
}

// The member `index` of `from` with its compressed data as it is, and its compression
// method; a null source when the member cannot be taken that way.
ZipSourceHandle wholeMemberSource(zip_t* archive, zip_t* from, zip_uint64_t index, zip_int32_t& method)
{
    zip_stat_t st;
    // Refuses a member when the stat gives no method, when the method is neither stored nor
    // deflated, or when it is encrypted. The caller then reads the file from disk instead.
    if (zip_stat_index(from, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_COMP_METHOD)
        || (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)
        || ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE))
        return nullptr;
    // The method is set before the source is made, so the caller must reset it when this returns
    // null.
    method = st.comp_method;
    // Start 0 and length -1: the whole member, not inflated.
    return ZipSourceHandle(zip_source_zip(archive, from, index, 0, 0, -1));
}

QString fileFailure(const QString& path, const QString& reason)
{
    // For example, "File a/b.txt: Permission denied".
    return QStringLiteral("File ") + path + QStringLiteral(": ") + reason;
}

// A source that reads a regular file when libzip writes the archive. It opens the file only
// then (so that storing many files holds no descriptors), never through a link, and gives at
// most the size seen when the file was stored.
struct FileSource {
    // The path as the file system's bytes. It is opened only on ZIP_SOURCE_OPEN.
    QByteArray path;
    // The size from the stat taken when the file was stored; READ never gives more.
    zip_uint64_t size = 0;
    time_t modified = 0;
    int fd = -1;
    // Bytes given since the last OPEN.
    zip_uint64_t done = 0;
    // Filled by the callback and handed to libzip on ZIP_SOURCE_ERROR; finalised on
    // ZIP_SOURCE_FREE.
    zip_error_t error;
};

// Dispatches libzip's source commands on one FileSource. The commands listed under
// ZIP_SOURCE_SUPPORTS are handled; any other command fails with ZIP_ER_OPNOTSUPP.
zip_int64_t fileSourceCallback(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto* source = static_cast<FileSource*>(userdata);
    switch (command) {
    case ZIP_SOURCE_OPEN: {
        // O_NOFOLLOW makes the open fail if a link has taken the file's place since the lstat, so
        // the link's target is not read.
        source->fd = ::open(source->path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (source->fd < 0) {
            zip_error_set(&source->error, ZIP_ER_OPEN, errno);
            return -1;
        }
        // Resetting the count lets a source that is opened again read from the start.
        source->done = 0;
        return 0;
    }
    case ZIP_SOURCE_READ: {
        // Caps each read at the stored size. For example, size 100, done 60 and length 8192 ask
        // for 40, so a file that grew gives only its first 100 bytes.
        const zip_uint64_t wanted = std::min(length, source->size - source->done);
        // Returning 0 here tells libzip the data has ended.
        if (wanted == 0)
            return 0;
        ssize_t n;
        do {
            n = ::read(source->fd, data, wanted);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            zip_error_set(&source->error, ZIP_ER_READ, errno);
            return -1;
        }
        // A shorter file fails the write with ZIP_ER_EOF instead of leaving a shortened member.
        if (n == 0) { // the file became shorter since it was stored
            zip_error_set(&source->error, ZIP_ER_EOF, 0);
            return -1;
        }
        source->done += static_cast<zip_uint64_t>(n);
        return n;
    }
    case ZIP_SOURCE_CLOSE:
        if (source->fd >= 0)
            ::close(source->fd);
        source->fd = -1;
        return 0;
    // Describes the data as stored and uncompressed, with the stored size and time, so comp_size
    // equals size.
    case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &source->error);
        if (!st)
            return -1;
        zip_stat_init(st);
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_MTIME | ZIP_STAT_COMP_METHOD
            | ZIP_STAT_ENCRYPTION_METHOD;
        st->size = source->size;
        st->comp_size = source->size;
        st->mtime = source->modified;
        st->comp_method = ZIP_CM_STORE;
        st->encryption_method = ZIP_EM_NONE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&source->error, data, length);
    // The only place a FileSource is deleted once zip_source_function has taken it;
    // zip_source_free on the handle leads here.
    case ZIP_SOURCE_FREE:
        if (source->fd >= 0)
            ::close(source->fd);
        zip_error_fini(&source->error);
        delete source;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

ZipSourceHandle makeFileSource(zip_t* archive, const QByteArray& path, const struct stat& st)
{
    auto* source = new FileSource;
    source->path = path;
    source->size = static_cast<zip_uint64_t>(st.st_size);
    source->modified = st.st_mtime;
    zip_error_init(&source->error);
    ZipSourceHandle handle(zip_source_function(archive, fileSourceCallback, source));
    // When libzip did not take the source, the callback will never see FREE, so the source is
    // freed here.
    if (!handle) {
        zip_error_fini(&source->error);
        delete source;
    }
    return handle;
}

ZipSourceHandle makeLinkSource(zip_t* archive, const QByteArray& path, QString& reason)
{
    std::vector<char> target(PATH_MAX);
    // readlink adds no terminating zero and may cut the target off at the buffer size.
    const ssize_t n = ::readlink(path.constData(), target.data(), target.size());
    if (n < 0) {
        reason = systemErrorText(errno);
        return nullptr;
    }
    // A result that fills the whole buffer may be cut off, so it is refused.
    if (static_cast<size_t>(n) >= target.size()) {
        reason = QStringLiteral("the link's target is too long");
        return nullptr;
    }
    // libzip frees the copy with the source.
    void* copy = std::malloc(static_cast<size_t>(n) + 1);
    if (!copy) {
        reason = systemErrorText(ENOMEM);
        return nullptr;
    }
    // Only the n bytes of the target are copied, without a terminating zero; they become the
    // member's data.
    std::memcpy(copy, target.data(), static_cast<size_t>(n));
    // The final 1 hands the buffer to the source.
    ZipSourceHandle handle(zip_source_buffer(archive, copy, static_cast<zip_uint64_t>(n), 1));
    if (!handle) {
        // On failure the source did not take the buffer, so it is freed here.
        std::free(copy);
        reason = zipErrorText(archive);
    }
    return handle;
}

// The names in a folder, in code-point order (byte order of their UTF-8), without "." and "..".
bool listFolder(const QByteArray& path, std::vector<QByteArray>& names, QString& reason)
{
    // O_DIRECTORY and O_NOFOLLOW refuse a link or a non-folder found at the path now. On success
    // fdopendir takes the descriptor and closedir closes it; when fdopendir fails, the descriptor
    // is closed by hand.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* folder = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!folder) {
        reason = systemErrorText(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    // errno is cleared before each readdir, so a null result with errno 0 means the end of the
    // folder rather than a read error.
    errno = 0;
    while (const dirent* entry = ::readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
        errno = 0;
    }
    const int error = errno;
    ::closedir(folder);
    if (error != 0) {
        reason = systemErrorText(error);
        return false;
    }
    // Byte order makes the member order of a stored folder the same on every run.
    std::sort(names.begin(), names.end());
    return true;
}

} // namespace

ZipFolderItem* ZipArchive::storeItem(ZipFolderItem* folder, const FileRef& item, QString& error)
{
    // Failures found before storeEntry report the item's own path; storeEntry moves this to the
    // entry that failed.
    QString failedPath = item.absolutePath();
    QString reason;
    ZipFolderItem* stored = nullptr;
    struct stat st;
    const QByteArray diskPath = QFile::encodeName(item.absolutePath());
    if (!m_zip) {
        reason = QStringLiteral("the archive is not open");
    } else if (!folder->isFolder()) {
        reason = QStringLiteral("only a folder item can hold what is stored");
    } else if (item.isNull()) {
        reason = QStringLiteral("no file given");
    } else if (::lstat(diskPath.constData(), &st) != 0) {
        reason = systemErrorText(errno);
    } else if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
        reason = QStringLiteral("is not a file, a folder or a link");
    } else {
        const QString folderPath = folder->path();
        // The root gives no prefix; a folder item "docs" gives "docs/", and the member path
        // becomes "docs/" plus the name.
        const QByteArray prefix = folderPath.isEmpty() ? QByteArray() : folderPath.toUtf8() + '/';
        stored = storeEntry(folder, prefix, QFile::encodeName(item.name()), diskPath, st, failedPath, reason);
    }
    if (stored)
        return stored;
    // The text goes both to the caller (the item's error) and to the archive's own error.
    error = fileFailure(failedPath, reason);
    m_error = error;
    return nullptr;
}

ZipFolderItem* ZipArchive::storeEntry(ZipFolderItem* parent, const QByteArray& prefix, const QByteArray& name,
                                      const QByteArray& diskPath, const struct stat& st, QString& failedPath,
                                      QString& reason)
{
    // Set first, so any failure further down names this entry.
    failedPath = QFile::decodeName(diskPath);
    const QByteArray memberPath = prefix + name;
    zip_t* archive = m_zip.get();

    zip_int64_t index = -1;
    zip_int32_t takenMethod = -1; // the method of a member taken as it is
    MemberKind kind = MemberKind::File;
    mode_t type = S_IFREG;
    if (S_ISDIR(st.st_mode)) {
        kind = MemberKind::Folder;
        type = S_IFDIR;
        index = zip_dir_add(archive, memberPath.constData(), ZIP_FL_ENC_GUESS);
    } else {
        ZipSourceHandle source;
        if (S_ISLNK(st.st_mode)) {
            kind = MemberKind::Link;
            type = S_IFLNK;
            source = makeLinkSource(archive, diskPath, reason);
            if (!source)
                return nullptr;
        } else {
            // When m_extracted gives a member for this file's stat, that member's compressed data
            // is tried from m_extracted's source archive; otherwise the file is read from disk.
            const qint64 member = m_extracted ? m_extracted->memberOf(st) : -1;
            if (member >= 0)
                source = wholeMemberSource(archive, m_extracted->m_source.get(), static_cast<zip_uint64_t>(member),
                                           takenMethod);
            if (!source) {
                // Cleared because wholeMemberSource can set the method and still return a null
                // source.
                takenMethod = -1;
                source = makeFileSource(archive, diskPath, st);
            }
        }
        if (!source) {
            reason = zipErrorText(archive);
            return nullptr;
        }
        index = zip_file_add(archive, memberPath.constData(), source.get(), ZIP_FL_ENC_GUESS);
        // When zip_file_add fails, the handle keeps the source and frees it at the end of the
        // block.
        if (index >= 0)
            (void)source.release(); // the archive owns it now
    }
    if (index < 0) {
        reason = zipErrorText(archive);
        return nullptr;
    }

    const zip_uint64_t at = static_cast<zip_uint64_t>(index);
    // A link always gets 0777; others keep their own bits. A 0644 file gives 0100644 << 16 =
    // 0x81A40000, and a 0755 folder gives 0x41ED0000 | 0x10 = 0x41ED0010.
    const mode_t permissions = kind == MemberKind::Link ? 0777 : (st.st_mode & 0777);
    const zip_uint32_t attributes = (static_cast<zip_uint32_t>(type | permissions) << 16)
        | (kind == MemberKind::Folder ? kMsDosFolder : 0);
    // A method taken over is kept. Links, empty files and names ending in a compressed suffix are
    // stored; every other file is deflated at level 6. Folders get no compression call at all.
    zip_int32_t method = ZIP_CM_DEFLATE;
    if (takenMethod >= 0)
        method = takenMethod; // kept as it is: libzip copies data already in that method
    else if (kind != MemberKind::File || st.st_size == 0 || isCompressedAlready(name))
        method = ZIP_CM_STORE;
    if (zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, attributes) != 0
        || zip_file_set_mtime(archive, at, st.st_mtime, 0) != 0
        || (kind != MemberKind::Folder
            && zip_set_file_compression(archive, at, method, method == ZIP_CM_DEFLATE ? kDeflateLevel : 0) != 0)) {
        reason = zipErrorText(archive);
        return nullptr;
    }

    // An existing child of that name and kind, such as an implied folder, is reused and now points
    // at the new member.
    ZipFolderItem* item = parent->ensureChild(QString::fromUtf8(name), kind);
    item->m_member = index;
    // Folder keys carry the trailing "/", the form in which MemberInfo keeps folder paths.
    m_memberByPath.insert(QString::fromUtf8(kind == MemberKind::Folder ? memberPath + '/' : memberPath), index);
    if (kind != MemberKind::Folder)
        return item;

    // The folder's member is added before its contents. The first failure below stops the walk,
    // and members already added in this call are not removed here.
    std::vector<QByteArray> names;
    if (!listFolder(diskPath, names, reason))
        return nullptr;
    for (const QByteArray& childName : names) {
        const QByteArray childPath = diskPath + '/' + childName;
        struct stat childStat;
        if (::lstat(childPath.constData(), &childStat) != 0) {
            // Set here because storeEntry is never reached for this child.
            failedPath = QFile::decodeName(childPath);
            reason = systemErrorText(errno);
            return nullptr;
        }
        // Only files, folders and links are stored; sockets, pipes and devices are passed over.
        if (!S_ISREG(childStat.st_mode) && !S_ISDIR(childStat.st_mode) && !S_ISLNK(childStat.st_mode))
            continue;
        if (!storeEntry(item, memberPath + '/', childName, childPath, childStat, failedPath, reason))
            return nullptr;
    }
    return item;
}

bool ZipArchive::addFromArchive(ZipArchive& source, const QString& memberPath, const QString& asPath)
{
    m_error.clear();
    if (!m_zip)
        return fail(QStringLiteral("the archive is not open"));
    if (!source.m_zip)
        return fail(QStringLiteral("the source archive is not open"));
    // The lookup is by the exact path as recorded, so a folder must be named with its trailing
    // "/".
    const qint64 sourceIndex = source.m_memberByPath.value(memberPath, -1);
    if (sourceIndex < 0)
        return fail(fileFailure(memberPath, QStringLiteral("no such member")));
    zip_t* from = source.m_zip.get();
    const zip_uint64_t at = static_cast<zip_uint64_t>(sourceIndex);
    MemberInfo info;
    QString reason;
    if (!readMemberInfo(from, at, info, reason))
        return fail(fileFailure(memberPath, reason));

    // An empty asPath keeps the source path, and a folder target always ends in "/".
    QString target = asPath.isEmpty() ? memberPath : asPath;
    if (info.kind == MemberKind::Folder && !target.endsWith(u'/'))
        target += u'/';
    zip_int64_t index = -1;
    if (info.kind == MemberKind::Folder) {
        index = zip_dir_add(m_zip.get(), target.toUtf8().constData(), ZIP_FL_ENC_GUESS);
    } else {
        // File and link members are checked first and refused with the reason, because their
        // compressed data is copied unchanged; folders carry no data.
        reason = unsupportedReason(info);
        if (!reason.isEmpty())
            return fail(fileFailure(memberPath, reason));
        // Start 0 and length -1: the whole member with its compressed data as it is.
        ZipSourceHandle data(zip_source_zip(m_zip.get(), from, at, 0, 0, -1));
        if (!data)
            return fail(fileFailure(memberPath, zipErrorText(m_zip.get())));
        index = zip_file_add(m_zip.get(), target.toUtf8().constData(), data.get(), ZIP_FL_ENC_GUESS);
        if (index >= 0)
            (void)data.release();
    }
    if (index < 0)
        return fail(fileFailure(memberPath, zipErrorText(m_zip.get())));

    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    const zip_uint64_t added = static_cast<zip_uint64_t>(index);
    // The external attributes, the system byte included, are copied unchanged, and the time is
    // copied only when the source recorded one.
    if (zip_file_get_external_attributes(from, at, 0, &system, &attributes) != 0)
        return fail(fileFailure(memberPath, zipErrorText(from)));
    if (zip_file_set_external_attributes(m_zip.get(), added, 0, system, attributes) != 0
        || (info.hasModified && zip_file_set_mtime(m_zip.get(), added, info.modified, 0) != 0))
        return fail(fileFailure(memberPath, zipErrorText(m_zip.get())));

    // The map gets the target with its "/", and the tree gets the path without it.
    m_memberByPath.insert(target, index);
    QString path = target;
    if (info.kind == MemberKind::Folder)
        path.chop(1);
    addToTree(path, info.kind, index);
    return true;
}

} // namespace platform::zip
