// The first look at a possible archive against opening it with libzip (ZipArchive and its
// folder tree): a "no" of the first look must be libzip's answer too, and for archives that
// tell the truth the first look must not fall back to "maybe" where libzip says no.
#include "ziptestutil.h"

#include "platform/text.h"
#include "platform/zip/firstlook.h"
#include "platform/zip/ziparchive.h"
#include "platform/zip/zipfolderitem.h"

#include <fcntl.h>
#include <unistd.h>

using platform::zip::FirstLookQuestions;
using platform::zip::Look;
using testsupport::RawZip;
using testsupport::ZipFixture;

namespace {

// The questions about the archive's top level. Verdicts.root and the first look's root answers are
// indexed in this order, so KnownVerdicts reads the first name's answer as root[0].
const QStringList kRootNames {QStringLiteral("mod_MinecraftForge.class"), QStringLiteral("Readme.txt")};
// The questions about the first top-level item. firstItem[0] answers the first name and
// firstItem[1] the second, and KnownVerdicts relies on that order.
const QStringList kFirstItemNames {QStringLiteral("Put in mods folder"), QStringLiteral("Put in minecraft folder")};

// One yes or no per question, as libzip's folder tree answers it. Each list is sized like its
// question list, so it can be compared index by index with the first look's answers.
struct Verdicts {
    std::vector<bool> root;      // per kRootNames
    std::vector<bool> firstItem; // per kFirstItemNames
};

// Opens the file with ZipArchive and asks its folder tree each question. An archive that libzip
// cannot open leaves every verdict false, so in an exact case the first look must then answer no
// everywhere.
Verdicts byLibzip(const platform::FileRef& file)
{
    Verdicts v {std::vector<bool>(size_t(kRootNames.size())), std::vector<bool>(size_t(kFirstItemNames.size()))};
    platform::zip::ZipArchive archive;
    if (!archive.open(file))
        return v;
    for (qsizetype i = 0; i < kRootNames.size(); ++i)
        v.root[size_t(i)] = archive.root()->hasChild(kRootNames.at(i));
    // item(0) is null when the root has no children, as in the empty archive, and the first-item
    // verdicts then stay false.
    if (platform::zip::ZipFolderItem* first = archive.root()->item(0)) {
        for (qsizetype i = 0; i < kFirstItemNames.size(); ++i)
            v.firstItem[size_t(i)] = first->hasChild(kFirstItemNames.at(i));
    }
    archive.close();
    return v;
}

// Hands the first look a raw read-only descriptor and the size that fstat reports, as its
// signature asks. The descriptor is closed before the answers are returned.
platform::zip::FirstLookAnswers byFirstLook(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    struct stat st;
    EXPECT_EQ(::fstat(fd, &st), 0);
    auto answers = platform::zip::firstLook(fd, st.st_size, FirstLookQuestions {kRootNames, kFirstItemNames});
    ::close(fd);
    return answers;
}

// Appends the low 16 bits of v low byte first, the byte order of every ZIP field; for example,
// 0x032d becomes the bytes 2d 03.
void put16(QByteArray& out, quint32 v)
{
    out.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF));
}

// Writes the low half first, so 0x06064b50 comes out as the bytes 50 4b 06 06.
void put32(QByteArray& out, quint32 v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Writes the eight-byte Zip64 fields as two 32-bit halves, low half first.
void put64(QByteArray& out, quint64 v)
{
    put32(out, quint32(v));
    put32(out, quint32(v >> 32));
}

// The archive with Zip64 end records in front of its end record, whose fields then say
// "see Zip64".
QByteArray withZip64End(const QByteArray& plain)
{
    // Assumes plain ends in a 22-byte end record with no comment. In that record the total entry
    // count sits at byte 10, the directory size at byte 12 and the directory offset at byte 16.
    const qsizetype end = plain.size() - 22;
    const auto u16 = [&](qsizetype at) { return quint32(quint8(plain[at])) | quint32(quint8(plain[at + 1])) << 8; };
    const auto u32 = [&](qsizetype at) { return u16(at) | u16(at + 2) << 16; };
    const quint64 entries = u16(end + 10);
    const quint64 size = u32(end + 12);
    const quint64 offset = u32(end + 16);
    // Drops the old end record. The Zip64 record goes where that record stood, so its offset end64
    // is the number of bytes kept.
    QByteArray out = plain.left(end);
    const quint64 end64 = quint64(out.size());
    // Zip64 end record of 56 bytes: the signature; 44, the number of bytes after the size field;
    // the made-by and needed versions; two disk numbers of zero; the entry counts for this disk
    // and in all; and the directory size and offset copied from the old record.
    put32(out, 0x06064b50);
    put64(out, 44);
    put16(out, 0x032d);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, entries);
    put64(out, entries);
    put64(out, size);
    put64(out, offset);
    // Zip64 locator of 20 bytes: the signature, disk zero, the offset of the Zip64 record, and one
    // disk in all.
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, end64);
    put32(out, 1);
    // A new 22-byte end record whose count, size and offset fields hold all-ones, which tells a
    // reader to take those values from the Zip64 record. The file now ends with 56 + 20 + 22 bytes
    // of end records, and the patches below count back through them.
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0xFFFF);
    put16(out, 0xFFFF);
    put32(out, 0xFFFFFFFF);
    put32(out, 0xFFFFFFFF);
    put16(out, 0);
    return out;
}

QByteArray withComment(QByteArray zip, const QByteArray& comment)
{
    // Like withZip64End, this expects a comment-free 22-byte end record to come last. The comment
    // length goes into that record's last two bytes, low byte first, so a comment of up to 65535
    // bytes fits.
    const qsizetype end = zip.size() - 22;
    zip[end + 20] = char(comment.size() & 0xFF);
    zip[end + 21] = char(comment.size() >> 8);
    return zip + comment;
}

RawZip::Member withMode(RawZip::Member m, quint32 mode)
{
    // A high byte of 3 in version made-by marks a Unix host, so a reader takes the upper 16 bits
    // of the external attributes as a Unix mode. With that, 0040755 is a directory and 0120777 is
    // a symbolic link.
    m.madeBy = 0x031e;
    m.externalAttributes = mode << 16;
    return m;
}

// Builds a Unicode Path extra field with ID 0x7075. Its data length counts one version byte, four
// CRC bytes and the name, so "HV/Put in mods folder/x" (23 bytes) gives 28. The CRC-32 of the
// stored name fills bytes 5 to 8, and the wrong-CRC case flips one of those bytes.
QByteArray unicodePathField(const QByteArray& storedName, const QByteArray& utf8)
{
    QByteArray field;
    put16(field, 0x7075);
    put16(field, quint32(5 + utf8.size()));
    field.append(char(1));
    put32(field, testsupport::crc32Of(storedName));
    return field + utf8;
}

RawZip::Member unicodeNamed(const QByteArray& stored, const QByteArray& utf8)
{
    // The field goes only into the central directory entry, and the member's content is "x".
    RawZip::Member m = RawZip::stored(stored, "x");
    m.centralExtra = unicodePathField(stored, utf8);
    return m;
}

// Members enter the archive in the order given, and that order decides which top-level item counts
// as the first.
QByteArray raw(std::initializer_list<RawZip::Member> members)
{
    RawZip zip;
    for (const RawZip::Member& m : members)
        zip.add(m);
    return zip.bytes();
}

// One archive to compare on. KnownVerdicts also looks cases up by name.
struct Case {
    const char* name;
    QByteArray bytes;
    // The archive tells the truth: the first look must be as exact as libzip ("maybe" only
    // where libzip says yes). Otherwise only its "no" is checked.
    bool exact = true;
};

std::vector<Case> cases()
{
    using M = RawZip::Member;
    // A top-level folder holding a subfolder that matches the first first-item question, with a
    // read-me file beside that subfolder.
    const QByteArray hearthvale = ZipFixture()
                                      .addFolder(QStringLiteral("Hearthvale 4.3.2/"))
                                      .addFile(QStringLiteral("Hearthvale 4.3.2/Put in mods folder/hearthvale/a.txt"), "a")
                                      .addFile(QStringLiteral("Hearthvale 4.3.2/Readme.txt"), "r")
                                      .bytes();
    // The second member has exactly the first root question's name. It comes after a member below
    // a folder, so the folder is the first item.
    const QByteArray forge = ZipFixture()
                                 .addFile(QStringLiteral("net/minecraft/a.class"), "a")
                                 .addFile(QStringLiteral("mod_MinecraftForge.class"), "f")
                                 .bytes();
    const QByteArray bom("\xef\xbb\xbf"); // the UTF-8 byte-order mark
    // Nothing here matches any question, so libzip answers no throughout, and an exact first look
    // must do the same.
    const QByteArray ordinary = raw({M(RawZip::stored("photos/2019/img1.jpg", "x")),
                                     RawZip::stored("photos/2019/img2.jpg", "y"), RawZip::stored("notes.txt", "z")});
    // Entries that end in false are checked only for their "no" answers. All others also require
    // every "maybe" to match a libzip yes, which covers the empty file and the file of plain bytes
    // as well.
    std::vector<Case> all = {
        {"empty file", QByteArray()},
        {"not a zip", QByteArray(5000, 'x')},
        {"empty archive", ZipFixture().bytes()},
        {"ordinary", ordinary},
        {"Hearthvale layout", hearthvale},
        {"Forge at the top", forge},
        {"Forge name in a folder", raw({RawZip::stored("x/mod_MinecraftForge.class", "f")})},
        {"Forge name as a folder", raw({RawZip::stored("MOD_minecraftforge.CLASS/", "")})},
        {"other case", raw({RawZip::stored("hv/put in MODS folder/x", "x")})},
        {"long s folds to s", raw({RawZip::stored("mod_MinecraftForge.cla\xc5\xbf\xc5\xbf", "f")})},
        {"long s in the first item", raw({RawZip::stored("HV/Put in mod\xc5\xbf folder/x", "x")})},
        {"read-me first", raw({RawZip::stored("Readme.txt", "r"), RawZip::stored("HV/Put in mods folder/x", "x")})},
        {"name below a later item", raw({RawZip::stored("A/x", "x"), RawZip::stored("B/Put in mods folder/x", "x")})},
        {"__MACOSX first", raw({RawZip::stored("__MACOSX/HV/._x", "m"), RawZip::stored("HV/Put in mods folder/x", "x")})},
        {"__macosx in other case", raw({RawZip::stored("__macosx/Put in mods folder/x", "m"), RawZip::stored("a", "")})},
        {"__MACOSX as a plain file", raw({RawZip::stored("__MACOSX", "m"), RawZip::stored("__MACOSX/Put in mods folder/x", "")})},
        {"only __MACOSX", raw({RawZip::stored("__MACOSX/Put in mods folder/x", "m")})},
        {"file first, same-named folder later",
         raw({RawZip::stored("HV", "file"), RawZip::stored("HV/Put in mods folder/x", "x")})},
        {"Unix folder without slash", raw({withMode(RawZip::stored("HV", ""), 0040755),
                                           RawZip::stored("HV/Put in mods folder/x", "x")})},
        {"Unix link first", raw({withMode(RawZip::stored("HV", "target"), 0120777),
                                 RawZip::stored("HV/Put in mods folder/x", "x")})},
        {"folder member alone", raw({RawZip::stored("HV/Put in mods folder/", "")})},
        {"trailing slashes", raw({RawZip::stored("HV//Put in mods folder/", ""), RawZip::stored("HV/", "")})},
        {"empty names", raw({RawZip::stored("", "x"), RawZip::stored("/Put in mods folder/x", "")})},
        {"NUL reads as a blank", raw({RawZip::stored(QByteArray("HV/Put in mods\0folder/x", 23), "x")})},
        {"CP437 first item", raw({RawZip::stored("\x82HV/Put in mods folder/x", "x")})},
        {"CP437 and UTF-8 of the same text",
         raw({RawZip::stored("\x82/read", "x"), RawZip::stored("\xc3\xa9/Put in mods folder/x", "x")}), false},
        {"plain first item, CP437 name below it",
         raw({RawZip::stored("HV/", ""), RawZip::stored("HV/Put in mods folder/\xbf", "x")})},
        {"CP437 name that only looks alike", raw({RawZip::stored("Put in mods folder\xff/x", "x")})},
        {"malformed UTF-8 is no letter", raw({RawZip::stored("HV/Put in mods folde\xc1\xb2/x", "x")})},
        {"UTF-8 flag on a CP437 name",
         raw({[] { M m = RawZip::stored("\xff/Put in mods folder/x", "x"); m.flags = 0x0800; return m; }()}), false},
        {"Unicode path field replaces the name", raw({unicodeNamed("junk/x", "HV/Put in mods folder/x")})},
        {"Unicode path field with a wrong CRC",
         raw({[] { M m = unicodeNamed("junk/x", "HV/Put in mods folder/x"); m.centralExtra[5] ^= 1; return m; }()})},
        {"Unicode path field that is not UTF-8", raw({unicodeNamed("junk/x", "HV/Put in mods folder/\xff")})},
        {"members under the first folder before the one asked for",
         raw({RawZip::stored("HV/", ""), RawZip::stored("HV/a", "a"), RawZip::stored("HV/bb/c", "c"),
              RawZip::stored("HV/Put in mods fold/x", "x"), RawZip::stored("HV/Put in mods folder/x", "x")})},
        {"Unicode path field under the first folder",
         raw({RawZip::stored("HV/", ""), unicodeNamed("HV/x", "HV/Put in mods folder/x")})},
        {"long s under the first folder",
         raw({RawZip::stored("HV/a", "a"), RawZip::stored("HV/Put in mod\xc5\xbf folder/x", "x")})},
        {"byte-order mark before the Forge entry",
         raw({RawZip::stored("a/b.class", "a"), RawZip::stored(bom + "mod_MinecraftForge.class", "f")}), false},
        {"byte-order mark before __MACOSX, stored first",
         raw({RawZip::stored(bom + "__MACOSX/HV/._x", "m"), RawZip::stored("HV/Put in mods folder/x", "x")}), false},
        {"byte-order mark before the first item",
         raw({RawZip::stored(bom + "HV/Put in mods folder/x", "x"), RawZip::stored("Readme.txt", "r")}), false},
        {"byte-order mark in a Unicode path field", raw({unicodeNamed("junk/x", bom + "mod_MinecraftForge.class")}),
         false},
        {"two byte-order marks, the second kept", raw({RawZip::stored(bom + bom + "mod_MinecraftForge.class", "f")}),
         false},
        {"byte-order mark before the second component, kept",
         raw({RawZip::stored("HV/" + bom + "Put in mods folder/x", "x")})},
        {"byte-order mark bytes in a CP437 name", raw({RawZip::stored(bom + "mod_MinecraftForge.class/\xff", "f")})},
        {"Zip64 end records", withZip64End(forge)},
        {"Zip64 end records, nothing to find", withZip64End(ordinary)},
        {"Zip64 Hearthvale", withZip64End(hearthvale)},
        {"comment", withComment(hearthvale, "a comment")},
        {"comment holding an end signature", withComment(ordinary, QByteArray("PK\x05\x06", 4) + QByteArray(30, 'c')),
         false},
    };

    // Lies and cuts, on the Forge archive (where libzip would say yes).
    const auto patched = [&](qsizetype at, const QByteArray& bytes) {
        // Copies forge and overwrites bytes in the copy. A negative position counts from the end,
        // where this comment-free archive's 22-byte end record sits.
        QByteArray b = forge;
        b.replace(at < 0 ? b.size() + at : at, bytes.size(), bytes);
        return b;
    };
    // Position -6 is byte 16 of the end record, the directory offset, which becomes 65535, beyond
    // the end of this small file.
    all.push_back({"directory offset past the end", patched(-6, QByteArray("\xff\xff\x00\x00", 4)), false});
    // Position -10 is byte 12, the directory size, which is set to 65535, so the directory would
    // run past the end record.
    all.push_back({"directory size past the end record", patched(-10, QByteArray("\xff\xff\x00\x00", 4)), false});
    all.push_back({"count too large", patched(-12, QByteArray("\x09\x00\x09\x00", 4)), false});
    all.push_back({"count too small", patched(-12, QByteArray("\x01\x00\x01\x00", 4)), false});
    all.push_back({"counts that differ", patched(-12, QByteArray("\x01\x00\x02\x00", 4)), false});
    // The end record is gone altogether.
    all.push_back({"cut in half", forge.left(forge.size() / 2)});
    // Removes the last three bytes of the end record: the top byte of the directory offset and
    // both bytes of the comment length.
    all.push_back({"end record cut", forge.left(forge.size() - 3)});
    // b.size() - 22 - 12 is byte 8 of the 20-byte locator, the low byte of the Zip64 record's
    // offset, which is set to 0x7f.
    all.push_back({"Zip64 locator pointing nowhere",
                   [&] { QByteArray b = withZip64End(forge); b[b.size() - 22 - 12] = char(0x7f); return b; }(), false});
    // Counting back 22 + 20 + 56 bytes reaches the Zip64 end record. Its byte 38 is the seventh
    // byte of the total entry count that starts at byte 32, so writing 0x7f makes the count about
    // 0x7f << 48.
    all.push_back({"Zip64 end record with a huge count",
                   [&] { QByteArray b = withZip64End(forge); b[b.size() - 22 - 20 - 56 + 38] = char(0x7f); return b; }(),
                   false});
    {
        // A directory entry whose name runs past the directory.
        QByteArray b = forge;
        // Byte 28 of a central directory entry is the low byte of its name length. Writing 0xff
        // gives a length of at least 255, far past this archive's short directory.
        const qsizetype entry = testsupport::findBytes(b, QByteArray("PK\x01\x02", 4), true);
        b[entry + 28] = char(0xff);
        all.push_back({"entry running past the directory", b, false});
        QByteArray c = forge;
        // Turns byte 2 of the signature into 'X', so the entry no longer starts with PK 01 02.
        c[testsupport::findBytes(c, QByteArray("PK\x01\x02", 4)) + 2] = 'X';
        all.push_back({"entry signature broken", c, false});
    }
    return all;
}

// The fixture supplies path() for the test's files.
class FirstLookTest : public ziptest::ZipTest {};

TEST_F(FirstLookTest, NeverSaysNoWhereLibzipSaysYes)
{
    // n gives every case its own file name.
    int n = 0;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const QString file = path(QStringLiteral("case%1.zip").arg(n++));
        ASSERT_TRUE(testsupport::writeBytes(file, c.bytes));
        const Verdicts libzip = byLibzip(platform::FileRef::fromPath(file));
        const platform::zip::FirstLookAnswers look = byFirstLook(file);
        // Both sides must answer every question, or the indexing below would go out of range.
        ASSERT_EQ(look.root.size(), libzip.root.size());
        ASSERT_EQ(look.firstItem.size(), libzip.firstItem.size());
        // Any answer other than Look::No counts as maybe. A "no" is wrong whenever libzip says
        // yes, and in exact cases a "maybe" is wrong whenever libzip says no.
        const auto check = [&](Look answer, bool yes, const QString& question) {
            SCOPED_TRACE(question.toStdString());
            if (answer == Look::No) {
                EXPECT_FALSE(yes) << "the first look says no, libzip says yes";
            } else if (c.exact) {
                EXPECT_TRUE(yes) << "the first look says maybe where libzip says no";
            }
        };
        for (size_t i = 0; i < look.root.size(); ++i)
            check(look.root[i], libzip.root[i], QStringLiteral("root holds ") + kRootNames.at(qsizetype(i)));
        for (size_t i = 0; i < look.firstItem.size(); ++i)
            check(look.firstItem[i], libzip.firstItem[i],
                  QStringLiteral("first item holds ") + kFirstItemNames.at(qsizetype(i)));
    }
}

// The verdicts that matter, spelled out, so that a first look which answers "maybe" to
// everything cannot pass the test above.
TEST_F(FirstLookTest, KnownVerdicts)
{
    // The libzip verdicts for the first root name and for the two first-item names, in that order.
    struct Expected {
        const char* name;
        bool forge, mods, minecraft;
    };
    const Expected expected[] = {
        {"Hearthvale layout", false, true, false},
        {"Forge at the top", true, false, false},
        {"Forge name as a folder", true, false, false},
        {"other case", false, true, false},
        {"long s folds to s", true, false, false},
        {"long s in the first item", false, true, false},
        {"read-me first", false, false, false},
        {"__MACOSX first", false, true, false},
        {"__MACOSX as a plain file", false, false, false},
        {"file first, same-named folder later", false, false, false},
        {"Unix folder without slash", false, true, false},
        {"Unix link first", false, false, false},
        {"NUL reads as a blank", false, true, false},
        {"CP437 first item", false, true, false},
        {"plain first item, CP437 name below it", false, true, false},
        {"CP437 and UTF-8 of the same text", false, true, false},
        {"Unicode path field replaces the name", false, true, false},
        {"Unicode path field with a wrong CRC", false, false, false},
        {"members under the first folder before the one asked for", false, true, false},
        {"Unicode path field under the first folder", false, true, false},
        {"long s under the first folder", false, true, false},
        {"byte-order mark before the Forge entry", true, false, false},
        {"byte-order mark before __MACOSX, stored first", false, true, false},
        {"byte-order mark before the first item", false, true, false},
        {"byte-order mark in a Unicode path field", true, false, false},
        {"two byte-order marks, the second kept", false, false, false},
        {"byte-order mark before the second component, kept", false, false, false},
        {"byte-order mark bytes in a CP437 name", false, false, false},
        {"Zip64 end records", true, false, false},
        {"Zip64 Hearthvale", false, true, false},
        {"comment", false, true, false},
    };
    const std::vector<Case> all = cases();
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        // Finds the case by name, so each name here must match its entry in cases() character for
        // character. A missing name fails the assertion below.
        const auto c = std::find_if(all.begin(), all.end(), [&](const Case& x) { return std::strcmp(x.name, e.name) == 0; });
        ASSERT_NE(c, all.end());
        // Each case overwrites the same file.
        const QString file = path(QStringLiteral("known.zip"));
        ASSERT_TRUE(testsupport::writeBytes(file, c->bytes));
        const Verdicts libzip = byLibzip(platform::FileRef::fromPath(file));
        // Only libzip is checked here. Combined with the exact check in the test above, an exact
        // case whose verdict here is false forces the first look to answer no.
        EXPECT_EQ(libzip.root[0], e.forge);
        EXPECT_EQ(libzip.firstItem[0], e.mods);
        EXPECT_EQ(libzip.firstItem[1], e.minecraft);
    }
}

// What the first look assumes of the decoding it does not do itself. libzip turns a name
// that is no UTF-8 into text through CP437: plain ASCII stays itself and no other character
// equals a printable ASCII one. Qt's UTF-8 decoding of a byte sequence shaped like UTF-8 gives
// its code point when it is well formed, and otherwise nothing that equals printable ASCII.
TEST_F(FirstLookTest, DecodingRulesItReliesOn)
{
    // Adds one member for each byte value from 1 to 255 except '/', which would split the name.
    // The trailing 0xff makes every name invalid UTF-8.
    RawZip zip;
    for (int b = 1; b < 256; ++b) {
        if (b == '/')
            continue;
        zip.add(RawZip::stored(QByteArray(1, char(b)) + "\xff", ""));
    }
    const QString file = path(QStringLiteral("cp437.zip"));
    ASSERT_TRUE(zip.write(file));
    platform::zip::ZipArchive archive;
    ASSERT_TRUE(archive.open(platform::FileRef::fromPath(file)));
    const QStringList names = archive.memberPaths();
    archive.close();
    // 255 values less the slash give 254 names. The loop below pairs names with bytes on the
    // assumption that memberPaths keeps the order in which members were added.
    ASSERT_EQ(names.size(), 254);
    const auto equalsPrintableAscii = [](QStringView text) {
        for (char16_t a = 0x20; a <= 0x7E; ++a) {
            if (platform::text::equals(text, QStringView(&a, 1)))
                return true;
        }
        return false;
    };
    int i = 0;
    for (int b = 1; b < 256; ++b) {
        if (b == '/')
            continue;
        const QString name = names.at(i++);
        // Drops the last character, the decoded 0xff, leaving what byte b became.
        const QStringView first = QStringView(name).left(name.size() - 1);
        // For example, byte 0x41 must read back as "A", while byte 0x82 must match no printable
        // ASCII character under platform::text::equals.
        if (b >= 0x20 && b <= 0x7E) {
            EXPECT_EQ(first, QString(QChar(b))) << b;
        } else {
            EXPECT_FALSE(equalsPrintableAscii(first)) << b;
        }
    }

    // Every lead byte with every continuation byte (two and three bytes), and four-byte
    // sequences around the limits.
    const auto bytesOf = [](std::initializer_list<int> values) {
        QByteArray bytes;
        for (int v : values)
            bytes.append(char(v));
        return bytes;
    };
    // v is the value the bits spell, and least is the smallest value that needs this many bytes.
    // Only a value of at least least, at most 0x10FFFF and outside D800 to DFFF must decode to
    // itself. For C1 B2, v is 0x72, which is below 0x80, so the text must not equal "r".
    const auto check = [&](const QByteArray& bytes, char32_t v, char32_t least) {
        const QString text = QString::fromUtf8(bytes);
        if (v >= least && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
            EXPECT_EQ(text, QString::fromUcs4(&v, 1)) << bytes.toHex().constData();
        } else {
            EXPECT_FALSE(equalsPrintableAscii(text)) << bytes.toHex().constData();
        }
    };
    // Lead bytes C0 to DF carry five bits, and C0 and C1 always spell values below 0x80.
    for (int a = 0xC0; a <= 0xDF; ++a) {
        for (int b = 0x80; b <= 0xBF; ++b)
            check(bytesOf({a, b}), char32_t((a & 0x1F) << 6 | (b & 0x3F)), 0x80);
    }
    // ED A0 80 spells 0xD800, a surrogate, and E0 80 80 spells 0, which is below 0x800, so both
    // take the second branch.
    for (int a = 0xE0; a <= 0xEF; ++a) {
        for (int b = 0x80; b <= 0xBF; ++b) {
            for (int c = 0x80; c <= 0xBF; ++c)
                check(bytesOf({a, b, c}), char32_t((a & 0x0F) << 12 | (b & 0x3F) << 6 | (c & 0x3F)),
                      0x800);
        }
    }
    // Second bytes 8F and 90 straddle the limits: F0 8F BF BF spells 0xFFFF, below 0x10000, and F4
    // 90 80 80 spells 0x110000, above 0x10FFFF.
    for (int a = 0xF0; a <= 0xF7; ++a) {
        for (int b : {0x80, 0x8F, 0x90, 0xBF}) {
            for (int c : {0x80, 0xBF}) {
                for (int d : {0x80, 0xBF})
                    check(bytesOf({a, b, c, d}),
                          char32_t((a & 0x07) << 18 | (b & 0x3F) << 12 | (c & 0x3F) << 6 | (d & 0x3F)), 0x10000);
            }
        }
    }
}

// An archive of many members is read in pieces: entries that straddle two pieces, and a
// name at the very end.
TEST_F(FirstLookTest, DirectoryLargerThanOnePiece)
{
    RawZip zip;
    // Each name is "A/", 2000 bytes of 'n' and a number, and each entry adds its header to that.
    const QByteArray longName = QByteArray(2000, 'n');
    for (int i = 0; i < 700; ++i) // about 1.4 MB of directory
        zip.add(RawZip::stored("A/" + longName + QByteArray::number(i), ""));
    // The match for the first root question. The member after it puts the first first-item name
    // under A, the first item, so both answers lie at the very end of the directory.
    zip.add(RawZip::stored("mod_MinecraftForge.class", "f"));
    zip.add(RawZip::stored("A/Put in mods folder/x", ""));
    // Runs once with the plain end record and once with Zip64 end records in front of it. The same
    // file is rewritten each time.
    for (const QByteArray& bytes : {zip.bytes(), withZip64End(zip.bytes())}) {
        const QString file = path(QStringLiteral("many.zip"));
        ASSERT_TRUE(testsupport::writeBytes(file, bytes));
        const platform::zip::FirstLookAnswers look = byFirstLook(file);
        // The names present must get Maybe, while the absent read-me and the second first-item
        // name must get No.
        EXPECT_EQ(look.root[0], Look::Maybe);
        EXPECT_EQ(look.root[1], Look::No);
        EXPECT_EQ(look.firstItem[0], Look::Maybe);
        EXPECT_EQ(look.firstItem[1], Look::No);
    }
}

} // namespace
