// Opening archives for reading: what opens, and what answers false without failing.
#include "platform/zip/ziparchive.h"
#include "ziptestutil.h"

#include <QDir>
#include <QFile>
#include <fcntl.h>
#include <unistd.h>
#include <functional>
#include <zlib.h>

using platform::zip::ZipArchive;
using testsupport::RawZip;
using testsupport::ZipFixture;

namespace {

// Each case lays one candidate file down and expects opensForReading and open to agree on it;
// rootItems is checked only when it opens.
struct OpenCase {
    const char* label;
    std::function<void(const QString& path)> make; // lays the candidate down at `path`
    bool opens;
    int rootItems; // when it opens
};

// Two members give two root items, the file a.txt and the implied folder b; the broken cases start
// from these bytes.
QByteArray normalArchive()
{
    return ZipFixture().addFile("a.txt", "alpha").addFile("b/c.txt", "gamma").bytes();
}

const OpenCase kOpenCases[] = {
    {"Normal", [](const QString& p) { testsupport::writeBytes(p, normalArchive()); }, true, 2},
    {"Empty", [](const QString& p) { ZipFixture().write(p); }, true, 0},
    {"HandLaid", [](const QString& p) { RawZip().add(RawZip::stored("x", "1")).write(p); }, true, 1},
    {"NotAZip", [](const QString& p) { testsupport::writeBytes(p, "just some text, no archive\n"); }, false, 0},
    {"ZeroBytes", [](const QString& p) { testsupport::writeBytes(p, QByteArray()); }, false, 0},
    {"Truncated",
     [](const QString& p) {
         const QByteArray bytes = normalArchive();
         // Keeping only the first half loses the end record and part of the central directory.
         testsupport::writeBytes(p, bytes.left(bytes.size() / 2));
     },
     false, 0},
    {"CentralDirectoryWithoutSignature",
     [](const QString& p) {
         QByteArray bytes = normalArchive();
         // The central directory entry no longer begins with its signature, though the end record
         // still points at it.
         bytes.replace(testsupport::findBytes(bytes, "PK\x01\x02"), 4, "XXXX");
         testsupport::writeBytes(p, bytes);
     },
     false, 0},
    {"CentralDirectoryOffsetPastTheEnd",
     [](const QString& p) {
         testsupport::writeBytes(p, normalArchive());
         // patchBytes counts a negative offset from the end; with an empty comment the end record
         // is the last 22 bytes, so -6 is its four-byte central directory offset, here set far
         // past the file's end.
         testsupport::patchBytes(p, -6, QByteArray("\xff\xff\xff\x7f", 4));
     },
     false, 0},
    {"EntryCountTooHigh",
     [](const QString& p) {
         testsupport::writeBytes(p, normalArchive());
         // -14 is where the end record's two entry counts sit; both are set to 9, while the
         // central directory holds 2 entries.
         testsupport::patchBytes(p, -14, QByteArray("\x09\x00\x09\x00", 4));
     },
     false, 0},
    {"LongestComment",
     [](const QString& p) {
         // The end record then lies as far from the end as it can.
         QByteArray bytes = normalArchive();
         // Drops the end record's two-byte comment length, which is 0 here, and sets it to 65535,
         // the most it holds, followed by that many bytes.
         bytes.chop(2);
         bytes += QByteArray("\xff\xff", 2) + QByteArray(65535, 'c');
         testsupport::writeBytes(p, bytes);
     },
     true, 2},
    {"ArchiveFollowedByMoreThanACommentCanHold",
     [](const QString& p) { testsupport::writeBytes(p, normalArchive() + QByteArray(70000, 'x')); }, false, 0},
    {"LargeFileWithoutAnArchive",
     [](const QString& p) {
         QByteArray bytes(300000, '\0');
         // Cycling these five bytes never puts the end record's four-byte signature in a row, so
         // no end record lies anywhere in the 300000 bytes.
         for (qsizetype i = 0; i < bytes.size(); ++i)
             bytes[i] = char("PK\5\7\6"[i % 5]); // every signature byte, never in order
         testsupport::writeBytes(p, bytes);
     },
     false, 0},
    {"Folder", [](const QString& p) { QDir().mkpath(p); }, false, 0},
    {"Missing", [](const QString&) {}, false, 0},
};

// Lets gtest print a failing case by its label instead of its raw bytes; it sits beside OpenCase
// so that gtest finds it.
void PrintTo(const OpenCase& c, std::ostream* os)
{
    *os << c.label;
}

class ZipOpenRead : public ziptest::ZipTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(ZipOpenRead, OpensOnlyReadableArchives)
{
    const OpenCase& c = GetParam();
    c.make(path("candidate.zip"));
    EXPECT_EQ(ZipArchive::opensForReading(ref("candidate.zip")), c.opens);
    ZipArchive archive;
    const bool opened = archive.open(ref("candidate.zip"));
    EXPECT_EQ(opened, c.opens);
    if (opened) {
        ASSERT_NE(archive.root(), nullptr);
        EXPECT_EQ(archive.root()->count(), c.rootItems);
        EXPECT_TRUE(archive.errorText().isEmpty());
    } else {
        EXPECT_EQ(archive.root(), nullptr);
        // A failed open leaves no root and a text naming the file by its full path.
        EXPECT_TRUE(archive.errorText().startsWith(QStringLiteral("File ") + path("candidate.zip") + QStringLiteral(": ")))
            << archive.errorText().toStdString();
    }
    // close answers true whether or not the open succeeded.
    EXPECT_TRUE(archive.close());
    EXPECT_EQ(archive.root(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Candidates, ZipOpenRead, ::testing::ValuesIn(kOpenCases),
                         [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.label); });

using ZipOpen = ziptest::ZipTest;

TEST_F(ZipOpen, ASecondOpenIsRefusedWhileTheFirstIsOpen)
{
    ZipFixture().addFile("a", "1").write(path("one.zip"));
    ZipArchive archive;
    ASSERT_TRUE(archive.open(ref("one.zip")));
    // The second open fails but leaves the first one usable, root included.
    EXPECT_FALSE(archive.open(ref("one.zip")));
    EXPECT_FALSE(archive.errorText().isEmpty());
    EXPECT_NE(archive.root(), nullptr);
    EXPECT_TRUE(archive.close());
    EXPECT_TRUE(archive.open(ref("one.zip")));
}

TEST_F(ZipOpen, ForWritingCreatesAMissingFileAsAnEmptyArchive)
{
    {
        ZipArchive archive;
        // Opening with true for writing makes the file at once, as an empty archive.
        ASSERT_TRUE(archive.open(ref("new.jar"), true)) << archive.errorText().toStdString();
        EXPECT_TRUE(exists("new.jar"));
        ASSERT_NE(archive.root(), nullptr);
        EXPECT_EQ(archive.root()->count(), 0);
        EXPECT_TRUE(archive.compact());
        EXPECT_TRUE(archive.close());
    }
    ZipArchive again;
    ASSERT_TRUE(again.open(ref("new.jar")));
    EXPECT_EQ(again.root()->count(), 0);
    // item() past the last item gives null.
    EXPECT_EQ(again.root()->item(0), nullptr);
}

TEST_F(ZipOpen, ForWritingRefusesAFolderAndANonArchive)
{
    makeFolder("folder.zip");
    makeFile("text.zip", "not an archive");
    ZipArchive archive;
    EXPECT_FALSE(archive.open(ref("folder.zip"), true));
    EXPECT_FALSE(archive.errorText().isEmpty());
    EXPECT_FALSE(archive.open(ref("text.zip"), true));
    EXPECT_FALSE(archive.errorText().isEmpty());
    // The refused file is left byte for byte as it was.
    EXPECT_EQ(fileData("text.zip"), QByteArray("not an archive"));
    // A missing parent folder is neither made nor written into.
    EXPECT_FALSE(archive.open(ref("nofolder/new.zip"), true));
    EXPECT_FALSE(exists("nofolder"));
}

TEST_F(ZipOpen, CompactNeedsAnOpenArchive)
{
    ZipArchive archive;
    EXPECT_FALSE(archive.compact());
    EXPECT_FALSE(archive.errorText().isEmpty());
    EXPECT_TRUE(archive.close());
}

TEST(ZipVersion, IsZlibsOwnText)
{
    EXPECT_EQ(ZipArchive::zlibVersion(), QString::fromLatin1(zlibVersion()));
    EXPECT_FALSE(ZipArchive::zlibVersion().isEmpty());
}

TEST_F(ZipOpen, ANameThatIsNoUtf8Opens)
{
    // The bytes 0xff and 0xfe never occur in UTF-8, so the name is built from bytes and the file
    // is made with open(2), with no conversion through QString; O_EXCL fails if the file already
    // exists.
    const QByteArray name = QFile::encodeName(path(QString())) + "forge-\xff\xfe.zip";
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    const QByteArray bytes = normalArchive();
    ASSERT_EQ(::write(fd, bytes.constData(), bytes.size()), bytes.size());
    ::close(fd);
    ZipArchive archive;
    // fromNativePath hands the raw bytes on, and the archive opens with both of its members.
    ASSERT_TRUE(archive.open(platform::FileRef::fromNativePath(name))) << archive.errorText().toStdString();
    EXPECT_EQ(archive.root()->count(), 2);
}

} // namespace
