/*
 * Builds zip files for tests in two ways: ZipFixture collects entries and has libzip write a
 * well-formed archive, while RawZip lays out local headers, the central directory and end records
 * byte by byte, so a test can set fields such as declared sizes or Zip64 markers directly. Both
 * rely on the little-endian writers, deflateRaw and crc32Of, and the file helpers at the end read,
 * patch, cut and search the bytes afterwards.
 */
#include "zipfixture.h"

#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

namespace testsupport {

namespace {

// Deleter for the archive handle: zip_discard closes it without writing the pending entries, which
// is what every early return in write() relies on.
struct ZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

QByteArray emptyArchive()
{
    // A 22-byte end record with all counts zero, written directly as the whole archive when there
    // are no entries.
    QByteArray bytes(22, '\0');
    bytes[0] = 'P';
    bytes[1] = 'K';
    bytes[2] = 5;
    bytes[3] = 6;
    return bytes;
}

void put16(QByteArray& out, quint32 value)
{
    // Little-endian, low byte first: put16(out, 0x1234) appends 0x34 then 0x12; put32 and put64
    // build on it the same way, low half first.
    out.append(char(value & 0xff));
    out.append(char((value >> 8) & 0xff));
}

void put32(QByteArray& out, quint32 value)
{
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

void put64(QByteArray& out, quint64 value)
{
    put32(out, quint32(value & 0xffffffffu));
    put32(out, quint32(value >> 32));
}

constexpr quint16 kDosTime = 12 << 11;                       // 12:00:00
constexpr quint16 kDosDate = ((2020 - 1980) << 9) | (1 << 5) | 1; // 2020-01-01

} // namespace

ZipFixture& ZipFixture::addFile(const QString& path, const QByteArray& data, Method method)
{
    Entry entry;
    entry.name = path.toUtf8();
    entry.data = data;
    entry.method = method;
    return add(entry);
}

ZipFixture& ZipFixture::addFile(const QString& path, const QByteArray& data, mode_t permissions, Method method)
{
    Entry entry;
    entry.name = path.toUtf8();
    entry.data = data;
    entry.method = method;
    entry.permissions = permissions;
    return add(entry);
}

ZipFixture& ZipFixture::addFolder(const QString& path)
{
    Entry entry;
    entry.kind = Entry::Kind::Folder;
    entry.name = path.toUtf8();
    // Names get exactly one trailing slash: "a/b" and "a/b/" both become "a/b/".
    if (!entry.name.endsWith('/'))
        entry.name += '/';
    return add(entry);
}

ZipFixture& ZipFixture::addSymlink(const QString& path, const QByteArray& target)
{
    Entry entry;
    entry.kind = Entry::Kind::Symlink;
    entry.name = path.toUtf8();
    entry.data = target;
    // The link target is the stored data, and 0777 goes beside S_IFLNK into the external
    // attributes in write().
    entry.method = Method::Store;
    entry.permissions = 0777;
    return add(entry);
}

ZipFixture& ZipFixture::addEncryptedFile(const QString& path, const QByteArray& data, const QByteArray& password)
{
    Entry entry;
    entry.name = path.toUtf8();
    entry.data = data;
    // Only a non-empty password makes write() encrypt the entry.
    entry.password = password;
    return add(entry);
}

ZipFixture& ZipFixture::add(const Entry& entry)
{
    m_entries.push_back(entry);
    return *this;
}

bool ZipFixture::write(const QString& path, QString* error) const
{
    // Stores the message when error is given and yields false, so each failure is one return
    // statement.
    auto failed = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    const QByteArray name = QFile::encodeName(path);
    if (m_entries.empty())
        return writeBytes(path, emptyArchive()) || failed(QStringLiteral("cannot write ") + path);

    int code = 0;
    // ZIP_TRUNCATE replaces any file already at path; nothing is written until zip_close.
    std::unique_ptr<zip_t, ZipDiscard> archive(zip_open(name.constData(), ZIP_CREATE | ZIP_TRUNCATE, &code));
    if (!archive)
        return failed(QStringLiteral("zip_open failed with code %1").arg(code));
    zip_t* za = archive.get();
    for (const Entry& entry : m_entries) {
        zip_int64_t index = -1;
        if (entry.kind == Entry::Kind::Folder) {
            index = zip_dir_add(za, entry.name.constData(), ZIP_FL_ENC_GUESS);
        } else {
            // The last argument 0 makes the source read entry.data in place without freeing it;
            // the entries stay alive until zip_close has read them.
            zip_source_t* source = zip_source_buffer(za, entry.data.constData(), zip_uint64_t(entry.data.size()), 0);
            if (!source)
                return failed(QString::fromUtf8(zip_strerror(za)));
            index = zip_file_add(za, entry.name.constData(), source, ZIP_FL_ENC_GUESS);
            // libzip takes ownership of the source only when the add succeeds, so a failed add
            // frees it here.
            if (index < 0)
                zip_source_free(source);
        }
        if (index < 0)
            return failed(QString::fromUtf8(zip_strerror(za)));
        const zip_uint64_t at = zip_uint64_t(index);
        // Each later setting runs only while the earlier ones succeeded; the first failure reports
        // libzip's last error.
        bool ok = zip_file_set_mtime(za, at, entry.modified, 0) == 0;
        if (entry.kind != Entry::Kind::Folder)
            ok = ok && zip_set_file_compression(za, at, entry.method == Method::Store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) == 0;
        // Example: permissions 0644 on a file give S_IFREG|0644, octal 0100644 or 0x81A4, which
        // sits in the high 16 bits as 0x81A40000 with Unix as the system.
        if (entry.permissions || entry.kind == Entry::Kind::Symlink) {
            const mode_t type = entry.kind == Entry::Kind::Symlink ? S_IFLNK
                : entry.kind == Entry::Kind::Folder               ? S_IFDIR
                                                                  : S_IFREG;
            const mode_t mode = type | entry.permissions.value_or(0777);
            ok = ok && zip_file_set_external_attributes(za, at, 0, ZIP_OPSYS_UNIX, zip_uint32_t(mode) << 16) == 0;
        }
        if (!entry.password.isEmpty())
            ok = ok && zip_file_set_encryption(za, at, ZIP_EM_TRAD_PKWARE, entry.password.constData()) == 0;
        if (!ok)
            return failed(QString::fromUtf8(zip_strerror(za)));
    }
    // A successful zip_close frees the archive, hence the release below so the deleter does not
    // touch it; after a failed close the archive is still open and the deleter discards it.
    if (zip_close(za) != 0)
        return failed(QString::fromUtf8(zip_strerror(za)));
    (void)archive.release();
    return true;
}

QByteArray ZipFixture::bytes() const
{
    // The temporary folder and its file are removed on return; any failure gives empty bytes.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("fixture.zip"));
    if (!folder.isValid() || !write(path))
        return QByteArray();
    return readBytes(path);
}

RawZip::Member RawZip::stored(const QByteArray& name, const QByteArray& data)
{
    Member member;
    member.name = name;
    member.data = data;
    // The CRC covers the uncompressed data, and stored data has equal sizes; the attributes mark a
    // regular 0644 file in the high 16 bits.
    member.crc = crc32Of(data);
    member.size = quint32(data.size());
    member.compressedSize = quint32(data.size());
    member.externalAttributes = quint32(S_IFREG | 0644) << 16;
    return member;
}

RawZip::Member RawZip::deflated(const QByteArray& name, const QByteArray& data)
{
    Member member = stored(name, data);
    // Method 8 is deflate; the CRC and uncompressed size kept from stored() still describe the
    // original data.
    member.method = 8;
    member.data = deflateRaw(data);
    member.compressedSize = quint32(member.data.size());
    return member;
}

RawZip::Member RawZip::zip64(const QByteArray& name, const QByteArray& data, quint64 declaredSize)
{
    Member member = deflated(name, data);
    QByteArray extra;
    // Extra field with id 0x0001 and 16 bytes of data, the uncompressed size then the compressed
    // size; both 32-bit size fields hold 0xffffffff, pointing readers here, and declaredSize need
    // not match the data.
    put16(extra, 0x0001);
    put16(extra, 16);
    put64(extra, declaredSize);
    put64(extra, quint64(member.data.size()));
    member.size = 0xffffffffu;
    member.compressedSize = 0xffffffffu;
    member.localExtra = extra;
    member.centralExtra = extra;
    return member;
}

RawZip& RawZip::add(const Member& member)
{
    m_members.push_back(member);
    return *this;
}

RawZip& RawZip::setComment(const QByteArray& comment)
{
    m_comment = comment;
    return *this;
}

RawZip& RawZip::setZip64EndRecords(bool on)
{
    m_zip64End = on;
    return *this;
}

QByteArray RawZip::bytes() const
{
    QByteArray out;
    QByteArray central;
    for (const Member& m : m_members) {
        // Example: a stored member "a" with 2 bytes takes a 30-byte fixed header plus 1 plus 2, so
        // the next member starts at offset 33.
        const quint32 offset = quint32(out.size());
        // Version needed to extract: 45 when the member carries a Zip64 extra field, 20 otherwise.
        const quint16 needed = m.localExtra.isEmpty() ? 20 : 45;
        put32(out, 0x04034b50);
        put16(out, needed);
        put16(out, m.flags);
        put16(out, m.method);
        put16(out, kDosTime);
        put16(out, kDosDate);
        put32(out, m.crc);
        put32(out, m.compressedSize);
        put32(out, m.size);
        put16(out, quint32(m.name.size()));
        put16(out, quint32(m.localExtra.size()));
        out += m.name;
        out += m.localExtra;
        out += m.data;

        put32(central, 0x02014b50);
        put16(central, m.madeBy);
        put16(central, needed);
        put16(central, m.flags);
        put16(central, m.method);
        put16(central, kDosTime);
        put16(central, kDosDate);
        put32(central, m.crc);
        put32(central, m.compressedSize);
        put32(central, m.size);
        put16(central, quint32(m.name.size()));
        put16(central, quint32(m.centralExtra.size()));
        put16(central, 0); // comment
        put16(central, 0); // disk
        put16(central, 0); // internal attributes
        put32(central, m.externalAttributes);
        put32(central, offset);
        central += m.name;
        central += m.centralExtra;
    }
    // For that single member the central directory starts at 33 and is 46 + 1 = 47 bytes long.
    const quint32 centralOffset = quint32(out.size());
    out += central;
    if (m_zip64End) {
        // The Zip64 end record and its locator; the end record then only points at them.
        const quint64 end64Offset = quint64(out.size());
        put32(out, 0x06064b50);
        // 44 is the sum of the fields that follow: 2+2+4+4+8+8+8+8.
        put64(out, 44); // the size of the rest of the record
        put16(out, 45); // made by
        put16(out, 45); // needed
        put32(out, 0);  // this disk
        put32(out, 0);  // the disk of the central directory
        put64(out, quint64(m_members.size()));
        put64(out, quint64(m_members.size()));
        put64(out, quint64(central.size()));
        put64(out, centralOffset);
        put32(out, 0x07064b50);
        put32(out, 0); // the disk of the Zip64 end record
        put64(out, end64Offset);
        put32(out, 1); // disks in all
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // With Zip64 records the classic end record holds all-ones counts, size and offset, so readers
    // take the real values from the Zip64 record.
    put16(out, m_zip64End ? 0xffff : quint32(m_members.size()));
    put16(out, m_zip64End ? 0xffff : quint32(m_members.size()));
    put32(out, m_zip64End ? 0xffffffffu : quint32(central.size()));
    put32(out, m_zip64End ? 0xffffffffu : centralOffset);
    // The comment length, then the comment itself, which ends the file.
    put16(out, quint32(m_comment.size()));
    out += m_comment;
    return out;
}

bool RawZip::write(const QString& path) const
{
    return writeBytes(path, bytes());
}

QByteArray deflateRaw(const QByteArray& data)
{
    z_stream stream{};
    // A negative window size selects raw deflate without a zlib header or trailer, which is the
    // form zip members hold.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    // deflateBound is the largest possible output for this input, so a single Z_FINISH call
    // completes; any result other than Z_STREAM_END gives empty bytes.
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return result == Z_STREAM_END ? out : QByteArray();
}

quint32 crc32Of(const QByteArray& data)
{
    // crc32(0, Z_NULL, 0) supplies the starting value that the data is folded into.
    return quint32(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // Truncates any existing file; true only when every byte was written.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    // Empty when the file cannot be opened, the same result as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool patchBytes(const QString& path, qint64 offset, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    // A negative offset counts from the end: -4 on a 100-byte file writes at 96; a position before
    // the start fails.
    const qint64 at = offset < 0 ? file.size() + offset : offset;
    return at >= 0 && file.seek(at) && file.write(bytes) == bytes.size();
}

bool truncateFile(const QString& path, qint64 size)
{
    // Shortens or extends the file to size bytes; false when that fails.
    return QFile::resize(path, size);
}

qint64 findBytes(const QByteArray& haystack, const QByteArray& needle, bool last)
{
    // -1 when the needle is absent; last picks the final occurrence instead of the first.
    return last ? haystack.lastIndexOf(needle) : haystack.indexOf(needle);
}

} // namespace testsupport
