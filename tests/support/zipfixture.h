// Zip archives for tests, made at test time.
//
// ZipFixture writes well-formed archives with libzip directly (never through the component
// under test):
//
//     testsupport::ZipFixture zip;
//     zip.addFile("a/b.txt", "hello").addFolder("x/").addSymlink("l", "a/b.txt");
//     ASSERT_TRUE(zip.write(path));
//
// Members are written in the order they were added, which is their central-directory order.
// RawZip lays an archive out byte by byte for what libzip would never write: a wrong CRC,
// sizes that lie, Zip64 fields, names of any kind. The free helpers read, write, patch and
// cut files for broken archives.
#pragma once

#include <QByteArray>
#include <QString>
#include <ctime>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace testsupport {

class ZipFixture {
public:
    enum class Method { Deflate, Store };

    struct Entry {
        enum class Kind { File, Folder, Symlink } kind = Kind::File;
        QByteArray name; // as stored (UTF-8); a folder ends with "/"
        QByteArray data; // file data, or the link's target
        Method method = Method::Deflate;
        std::optional<mode_t> permissions; // Unix permission bits (may include setuid etc.)
        QByteArray password;               // set: traditional PKWARE encryption
        time_t modified = 1577880000;      // 2020-01-01 12:00:00 UTC
    };

    ZipFixture& addFile(const QString& path, const QByteArray& data, Method method = Method::Deflate);
    ZipFixture& addFile(const QString& path, const QByteArray& data, mode_t permissions,
                        Method method = Method::Deflate);
    ZipFixture& addFolder(const QString& path); // "/" appended when missing
    ZipFixture& addSymlink(const QString& path, const QByteArray& target);
    ZipFixture& addEncryptedFile(const QString& path, const QByteArray& data,
                                 const QByteArray& password = "secret");
    ZipFixture& add(const Entry& entry);

    const std::vector<Entry>& entries() const { return m_entries; }

    // Writes the archive to `path` (replacing a file there); false, with a message, on failure.
    // An archive without members is written as an empty archive.
    bool write(const QString& path, QString* error = nullptr) const;
    // The archive's bytes (written through a temporary file).
    QByteArray bytes() const;

private:
    std::vector<Entry> m_entries;
};

class RawZip {
public:
    struct Member {
        QByteArray name;
        QByteArray data;         // the bytes stored (already deflated for method 8)
        quint16 method = 0;      // 0 stored, 8 deflated
        quint32 crc = 0;
        quint32 size = 0;        // declared uncompressed size
        quint32 compressedSize = 0;
        quint16 flags = 0;       // general-purpose bits: 0x1 encrypted, 0x800 UTF-8 name
        quint16 madeBy = 0x031e; // Unix, version 3.0
        quint32 externalAttributes = 0;
        QByteArray localExtra;
        QByteArray centralExtra;
    };

    // Members whose fields all tell the truth; change fields afterwards to make them lie.
    static Member stored(const QByteArray& name, const QByteArray& data);
    static Member deflated(const QByteArray& name, const QByteArray& data);
    // A deflated member whose Zip64 fields declare `declaredSize` bytes.
    static Member zip64(const QByteArray& name, const QByteArray& data, quint64 declaredSize);

    RawZip& add(const Member& member);
    // The archive comment, written after the end record (at most 65,535 bytes).
    RawZip& setComment(const QByteArray& comment);
    // Writes the Zip64 end record and its locator, the end record holding only their markers
    // (0xffff counts, 0xffffffff size and offset), as an archive past the classic limits does.
    RawZip& setZip64EndRecords(bool on = true);
    QByteArray bytes() const;
    bool write(const QString& path) const;

private:
    std::vector<Member> m_members;
    QByteArray m_comment;
    bool m_zip64End = false;
};

// Raw deflate (no zlib header) and CRC-32, as zip members use them.
QByteArray deflateRaw(const QByteArray& data);
quint32 crc32Of(const QByteArray& data);

bool writeBytes(const QString& path, const QByteArray& bytes);
QByteArray readBytes(const QString& path);
// Overwrites bytes of the file at `offset` (counted from the end when negative).
bool patchBytes(const QString& path, qint64 offset, const QByteArray& bytes);
bool truncateFile(const QString& path, qint64 size);
// The offset of the first (or, with `last`, the last) occurrence of `needle`; -1 when none.
qint64 findBytes(const QByteArray& haystack, const QByteArray& needle, bool last = false);

} // namespace testsupport
