/*
 * Builds test archives from raw members, reads central directory records back out of archive
 * bytes, compares and prints directory trees, and prepares the hostile fixture. Members become zip
 * bytes through RawZip, and centralRecords parses those bytes with the little-endian readers
 * below. The tree helpers pass through to installtest with Latin-1 contents. SetUp runs the base
 * fixture first and only then adds its own routes and folders.
 */
#include "hostile/hostilesupport.h"

#include <QDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zip.h>

namespace hostile {

// ---- Archives ----------------------------------------------------------------------------

RawZip::Member fileMember(const QByteArray& name, const QByteArray& data)
{
    return RawZip::deflated(name, data);
}

RawZip::Member folderMember(const QByteArray& name)
{
    RawZip::Member member = RawZip::stored(name.endsWith('/') ? name : name + '/', QByteArray());
    // The Unix mode goes in the upper 16 bits of the external attributes, so S_IFDIR | 0755 (octal
    // 040755) becomes 040755 << 16; the name always ends in a slash.
    member.externalAttributes = quint32(S_IFDIR | 0755) << 16;
    return member;
}

RawZip::Member linkMember(const QByteArray& name, const QByteArray& target)
{
    RawZip::Member member = RawZip::stored(name, target);
    // A link member is stored uncompressed, with the link target as its data and the mode S_IFLNK
    // | 0777 in the upper 16 bits.
    member.externalAttributes = quint32(S_IFLNK | 0777) << 16;
    return member;
}

QByteArray zipBytes(const Members& members)
{
    RawZip zip;
    for (const RawZip::Member& member : members)
        zip.add(member);
    return zip.bytes();
}

namespace {

quint32 get32(const QByteArray& bytes, qint64 at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
    // Little-endian: the bytes 01 02 03 04 give 0x04030201. The caller must make sure four bytes
    // exist at `at`.
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

quint16 get16(const QByteArray& bytes, qint64 at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
    return quint16(p[0] | p[1] << 8);
}

} // namespace

void put32At(QByteArray& bytes, qint64 at, quint32 value)
{
    // Writes little-endian over existing bytes and never grows the array, so `at + 3` must lie
    // inside it.
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((value >> (8 * i)) & 0xff);
}

std::vector<CentralRecord> centralRecords(const QByteArray& archive)
{
    std::vector<CentralRecord> records;
    const qint64 end = testsupport::findBytes(archive, QByteArray("PK\x05\x06", 4), true);
    // Bytes without the end record signature give no records.
    if (end < 0)
        return records;
    // The end record holds the total entry count at offset 10 and the directory offset at offset
    // 16.
    const int count = get16(archive, end + 10);
    qint64 at = get32(archive, end + 16);
    // The walk stops once a fixed 46-byte header no longer fits, so a forged offset such as
    // 0xffffffff yields no records even when the count is large.
    for (int i = 0; i < count && at + 46 <= archive.size(); ++i) {
        CentralRecord record;
        record.at = at;
        record.crc = get32(archive, at + 16);
        record.compressedSize = get32(archive, at + 20);
        record.size = get32(archive, at + 24);
        const int nameLength = get16(archive, at + 28);
        const int extraLength = get16(archive, at + 30);
        const int commentLength = get16(archive, at + 32);
        record.localOffset = get32(archive, at + 42);
        record.name = archive.mid(at + 46, nameLength);
        records.push_back(record);
        // The next header follows this one's name, extra field and comment.
        at += 46 + nameLength + extraLength + commentLength;
    }
    return records;
}

CentralRecord centralRecord(const QByteArray& archive, const QByteArray& name)
{
    for (const CentralRecord& record : centralRecords(archive)) {
        if (record.name == name)
            return record;
    }
    CentralRecord none;
    // An `at` of -1 marks a name that no record has.
    none.at = -1;
    return none;
}

QStringList zipMembers(const FileRef& file)
{
    QStringList names;
    int error = 0;
    // With ZIP_CHECKCONS, libzip rejects inconsistent archives; any open failure gives an empty
    // list.
    zip_t* archive = zip_open(file.nativePath().constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive)
        return names;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i)
        names << QString::fromUtf8(zip_get_name(archive, zip_uint64_t(i), 0));
    // Closes the archive without writing anything back.
    zip_discard(archive);
    return names;
}

// ---- Trees ---------------------------------------------------------------------------------

void makeTree(const FileRef& root, const Tree& layout)
{
    installtest::makeTree(root, layout, installtest::Contents::Latin1);
}

Tree readTree(const FileRef& root)
{
    return installtest::readTree(root, installtest::Contents::Latin1);
}

Tree readTreeExcept(const FileRef& root, const QStringList& skipped)
{
    return installtest::readTreeExcept(root, skipped, installtest::Contents::Latin1);
}

QString treeDiff(const Tree& expected, const Tree& actual)
{
    // Shows at most 60 characters, turns control characters into dots, and appends "..." when the
    // value was longer.
    const auto shortened = [](const QString& what) {
        QString shown = what.left(60);
        for (QChar& ch : shown)
            if (ch.unicode() < 32)
                ch = u'.';
        return what.size() > 60 ? shown + QStringLiteral("...") : shown;
    };
    QString diff;
    // Keys missing from or differing in `actual` are reported first, then keys new in `actual`; an
    // empty result means the trees match.
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        if (!actual.contains(it.key()))
            diff += QStringLiteral("gone: ") + it.key() + u'\n';
        else if (actual.value(it.key()) != it.value())
            diff += QStringLiteral("changed: ") + it.key() + QStringLiteral(" (") + shortened(actual.value(it.key()))
                    + QStringLiteral(")\n");
    }
    for (auto it = actual.begin(); it != actual.end(); ++it) {
        if (!expected.contains(it.key()))
            diff += QStringLiteral("new: ") + it.key().left(200) + QStringLiteral(" (") + shortened(it.value())
                    + QStringLiteral(")\n");
    }
    return diff;
}

QStringList namesIn(const FileRef& folder)
{
    // Hidden and system entries are included, while "." and ".." are not; the list is sorted by
    // name.
    return QDir(folder.absolutePath())
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// ---- The fixture ---------------------------------------------------------------------------

void HostileFixture::SetUp()
{
    InstallFixture::SetUp();
    // Stops here when the base setup failed fatally.
    if (HasFatalFailure())
        return;
    reportsSettleMs = 100;
    // The version request of the open event gets no reply, so nothing of it reaches the log.
    server->route("/lastversion/en.txt", testsupport::Reply::closeWithoutReply());
    // Creates the folder that the cases use for link targets, and a sentinel holding an inner
    // folder and keep.txt.
    QDir().mkpath(elsewhere().absolutePath());
    QDir().mkpath(sentinel().child(QStringLiteral("inner")).absolutePath());
    testsupport::writeBytes(sentinel().child(QStringLiteral("keep.txt")), "sentinel");
}

} // namespace hostile
