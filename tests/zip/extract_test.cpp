// Extraction of whole archives: what lands where, and every refusal of a hostile archive.
#include "platform/zip/zipextractor.h"
#include "ziptestutil.h"

#include <QFile>
#include <functional>
#include <sys/stat.h>

using platform::zip::ZipExtractor;
using testsupport::RawZip;
using testsupport::ZipFixture;

namespace {

// Keeps one extractor for each test, so the error text read after a call belongs to that same
// extraction.
class ZipExtract : public ziptest::ZipTest {
protected:
    bool extract(const QString& archive, const QString& destination)
    {
        return m_extractor.extract(ref(archive), ref(destination));
    }
    QString error() const { return m_extractor.errorText(); }
    ZipExtractor m_extractor;
};

TEST_F(ZipExtract, WritesEveryMemberAtItsPath)
{
    // The byte at i is (i * 7919) % 251, a pattern with a period of 251. A block written at the
    // wrong offset therefore shows up as a content mismatch.
    QByteArray big(300 * 1024, '\0');
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char((i * 7919) % 251);
    ASSERT_TRUE(ZipFixture()
                    .addFile("a.txt", "alpha")
                    .addFile("stored.bin", big, ZipFixture::Method::Store)
                    .addFile("deep/er/deflated.bin", big)
                    .addFile("empty.txt", QByteArray())
                    .addFolder("emptyfolder")
                    .addFile(".hidden", "dot")
                    .addFile("__MACOSX/._a.txt", "metadata")
                    .addSymlink("deep/link", "er/deflated.bin")
                    .addSymlink("deep/er/up", "../../a.txt")
                    .write(path("normal.zip")));
    ASSERT_TRUE(extract("normal.zip", "out")) << error().toStdString();
    EXPECT_TRUE(error().isEmpty());
    // The listing is sorted, marks folders with "/" and shows links as "name -> stored target".
    // The "__MACOSX/._a.txt" member does not appear in it.
    EXPECT_EQ(listing("out"), (QStringList{".hidden", "a.txt", "deep/", "deep/er/", "deep/er/deflated.bin",
                                           "deep/er/up -> ../../a.txt", "deep/link -> er/deflated.bin", "empty.txt",
                                           "emptyfolder/", "stored.bin"}));
    // From deep/er, "../../a.txt" resolves to out/a.txt. A link that climbs but stays inside the
    // destination is therefore written.
    EXPECT_EQ(fileData("out/deep/er/up"), QByteArray("alpha"));
    EXPECT_EQ(fileData("out/a.txt"), QByteArray("alpha"));
    EXPECT_EQ(fileData("out/stored.bin"), big);
    EXPECT_EQ(fileData("out/deep/er/deflated.bin"), big);
    EXPECT_EQ(fileData("out/deep/link"), big);
    EXPECT_EQ(fileData("out/empty.txt"), QByteArray());
}

TEST_F(ZipExtract, KeepsPermissionsAndTimesButNotSetuid)
{
    ZipFixture fixture;
    // 06755 carries both the setuid and setgid bits. The expected 0755 shows that both are cleared
    // while the other bits stay.
    fixture.addFile("run.sh", "#!/bin/sh\n", 0750).addFile("suid", "x", 06755).addFile("readonly", "r", 0444);
    ZipFixture::Entry folder;
    folder.kind = ZipFixture::Entry::Kind::Folder;
    folder.name = "private/";
    folder.permissions = 0750;
    fixture.add(folder).addFile("plain.txt", "no unix attributes");
    ASSERT_TRUE(fixture.write(path("modes.zip")));
    ASSERT_TRUE(extract("modes.zip", "out")) << error().toStdString();
    EXPECT_EQ(permissions("out/run.sh"), mode_t(0750));
    EXPECT_EQ(permissions("out/suid"), mode_t(0755));
    EXPECT_EQ(permissions("out/readonly"), mode_t(0644)); // the owner may always read and write
    EXPECT_EQ(permissions("out/private"), mode_t(0750));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(path("out/run.sh")).constData(), &st), 0);
    // The tolerance is two seconds because ZIP's DOS timestamps only store even seconds.
    EXPECT_NEAR(double(st.st_mtime), double(fixture.entries().front().modified), 2.0);
}

TEST_F(ZipExtract, FailuresNameTheArchiveWhenItCannotBeOpened)
{
    makeFile("text.zip", "not an archive");
    makeFolder("folder.zip");
    // The three cases are an archive that is missing, one that is not a zip, and one that is a
    // folder. Each error must start with "File " and the full archive path, and carry a reason
    // after the colon.
    for (const char* name : {"missing.zip", "text.zip", "folder.zip"}) {
        EXPECT_FALSE(extract(QString::fromLatin1(name), "out")) << name;
        EXPECT_TRUE(error().startsWith(QStringLiteral("File ") + path(QString::fromLatin1(name)) + QStringLiteral(": ")))
            << error().toStdString();
        EXPECT_GT(error().size(), (QStringLiteral("File : ") + path(QString::fromLatin1(name))).size());
    }
    // A failed open creates nothing at the destination.
    EXPECT_FALSE(exists("out"));
    // Each extraction starts afresh.
    ASSERT_TRUE(ZipFixture().addFile("a", "1").write(path("good.zip")));
    // A success after three failures leaves an empty error text, so each call clears the previous
    // one.
    EXPECT_TRUE(extract("good.zip", "out"));
    EXPECT_TRUE(error().isEmpty());
}

TEST_F(ZipExtract, NeverWritesThroughALinkAlreadyThere)
{
    makeFolder("outside");
    makeFolder("out");
    makeLink("out/sub", path("outside"));
    ASSERT_TRUE(ZipFixture().addFile("sub/evil.txt", "x").write(path("through.zip")));
    // "sub" is a link already in the destination that leads outside it. The member under it is
    // refused, and the error names the member rather than the archive.
    EXPECT_FALSE(extract("through.zip", "out"));
    EXPECT_TRUE(error().startsWith(QStringLiteral("File sub/evil.txt: "))) << error().toStdString();
    EXPECT_TRUE(listing("outside").isEmpty());
}

TEST_F(ZipExtract, ReplacesALinkAtAFilesPlaceWithoutTouchingItsTarget)
{
    makeFile("victim.txt", "precious");
    makeFolder("out");
    makeLink("out/f.txt", path("victim.txt"));
    ASSERT_TRUE(ZipFixture().addFile("f.txt", "new").write(path("replace.zip")));
    // The link at the member's place is replaced by a plain file. The file it pointed to keeps its
    // content.
    ASSERT_TRUE(extract("replace.zip", "out")) << error().toStdString();
    EXPECT_FALSE(isLink("out/f.txt"));
    EXPECT_EQ(fileData("out/f.txt"), QByteArray("new"));
    EXPECT_EQ(fileData("victim.txt"), QByteArray("precious"));
}

TEST_F(ZipExtract, RefusesADestinationThatIsALink)
{
    makeFolder("elsewhere");
    makeLink("out", path("elsewhere"));
    ASSERT_TRUE(ZipFixture().addFile("a.txt", "a").write(path("a.zip")));
    // When the destination itself is a link, the error names the archive, as an open failure does.
    EXPECT_FALSE(extract("a.zip", "out"));
    EXPECT_TRUE(error().startsWith(QStringLiteral("File ") + path("a.zip") + QStringLiteral(": "))) << error().toStdString();
    EXPECT_TRUE(listing("elsewhere").isEmpty());
}

TEST_F(ZipExtract, LaterMembersOfTheSamePathReplaceEarlierOnes)
{
    RawZip raw;
    raw.add(RawZip::stored("twice.txt", "first")).add(RawZip::deflated("twice.txt", "second"));
    ASSERT_TRUE(raw.write(path("twice.zip")));
    ASSERT_TRUE(extract("twice.zip", "out")) << error().toStdString();
    // Two members share a name. Only one entry results, holding the later member's data.
    EXPECT_EQ(listing("out"), QStringList{"twice.txt"});
    EXPECT_EQ(fileData("out/twice.txt"), QByteArray("second"));
}

// A hostile or broken archive: the extraction fails with "File " + `member` + ": " and a
// reason that holds `reason`, and nothing outside the destination changes.
struct HostileCase {
    const char* label;
    std::function<bool(const QString& archive, const QString& sandbox)> make;
    // The "%s" in this field is replaced with the sandbox path before the error is compared.
    const char* member;  // the failing member; "%s" stands for the sandbox folder
    // An empty reason accepts any reason, because every text contains "".
    const char* reason;
};

QByteArray zeros(int size)
{
    return QByteArray(size, '\0');
}

// Member paths that the system cannot name: deeper than PATH_MAX, or with a name over NAME_MAX.
const std::string kTooDeep = [] {
    // 2100 levels of "d/" plus "deep.txt" make 4208 characters, over the usual Linux PATH_MAX of
    // 4096.
    std::string path;
    for (int level = 0; level < 2100; ++level)
        path += "d/";
    return path + "deep.txt";
}();
// The 304-character last component is over the common NAME_MAX of 255.
const std::string kTooLongName = "folder/" + std::string(300, 'n') + ".txt";

const HostileCase kHostileCases[] = {
    {"ParentName", [](const QString& a, const QString&) { return RawZip().add(RawZip::stored("../evil.txt", "x")).write(a); },
     "../evil.txt", "outside the destination"},
    {"ParentInTheMiddle",
     [](const QString& a, const QString&) {
         // A good member comes first, so the failure happens after something has already been
         // written to the destination.
         return RawZip().add(RawZip::stored("ok.txt", "fine")).add(RawZip::stored("a/../../evil.txt", "x")).write(a);
     },
     "a/../../evil.txt", "outside the destination"},
    {"AbsoluteName",
     [](const QString& a, const QString& s) { return RawZip().add(RawZip::stored((s + "/evil.txt").toUtf8(), "x")).write(a); },
     "%s/evil.txt", "outside the destination"},
    {"BackslashName",
     [](const QString& a, const QString&) { return RawZip().add(RawZip::stored("..\\evil.txt", "x")).write(a); },
     "..\\evil.txt", "outside the destination"},
    {"DriveName", [](const QString& a, const QString&) { return RawZip().add(RawZip::stored("C:/evil.txt", "x")).write(a); },
     "C:/evil.txt", "outside the destination"},
    {"EmptyComponent", [](const QString& a, const QString&) { return RawZip().add(RawZip::stored("a//evil.txt", "x")).write(a); },
     "a//evil.txt", "outside the destination"},
    {"LinkToTheParent",
     [](const QString& a, const QString&) {
         // The failing member is the link itself, refused before the file under it is reached.
         return ZipFixture().addSymlink("l", "..").addFile("l/evil.txt", "x").write(a);
     },
     "l", "link leads outside"},
    {"LinkToAnAbsolutePath",
     [](const QString& a, const QString& s) {
         return ZipFixture().addSymlink("l", s.toUtf8()).addFile("l/evil.txt", "x").write(a);
     },
     "l", "link leads outside"},
    {"WriteThroughALinkInside",
     [](const QString& a, const QString&) {
         // Link "l" leads inside the destination, yet writing "l/evil.txt" through it is refused.
         // Members are not written through links, even links that lead inside.
         return ZipFixture().addFolder("sub").addSymlink("l", "sub").addFile("l/evil.txt", "x").write(a);
     },
     "l/evil.txt", "is a link"},
    {"LinkChainThatClimbsBack",
     [](const QString& a, const QString&) {
         // The escape only shows when "up" is followed as a link on disk, not when its text is
         // normalised.
         return ZipFixture()
             .addSymlink("a/b/c/up", "../..")   // leads to "a": allowed
             .addSymlink("a/b/c/esc", "up/../..") // "a/b" by its text, above the destination in fact
             .addFile("a/b/c/esc/evil.txt", "x")
             .write(a);
     },
     "a/b/c/esc", "link leads outside"},
    {"EncryptedMember",
     [](const QString& a, const QString&) { return ZipFixture().addEncryptedFile("secret.txt", "hidden").write(a); },
     "secret.txt", "encrypted"},
    {"BadCrc",
     [](const QString& a, const QString&) {
         RawZip::Member m = RawZip::deflated("bad.txt", "some data whose checksum lies");
         // Flipping bits makes the stored checksum disagree with the data. The stored and deflated
         // variants check the CRC for both methods.
         m.crc ^= 0x1234;
         return RawZip().add(m).write(a);
     },
     "bad.txt", "CRC"},
    {"BadCrcStored",
     [](const QString& a, const QString&) {
         RawZip::Member m = RawZip::stored("bad.txt", "some data whose checksum lies");
         m.crc ^= 0x1234;
         return RawZip().add(m).write(a);
     },
     "bad.txt", "CRC"},
    {"LargerThanDeclared",
     [](const QString& a, const QString&) {
         RawZip::Member m = RawZip::deflated("bomb.bin", zeros(4 * 1024 * 1024));
         // 4 MiB of zeros deflate to little data, but the member is declared as 1000 bytes. The
         // extraction is expected to fail on the surplus.
         m.size = 1000;
         return RawZip().add(m).write(a);
     },
     "bomb.bin", "more data than its declared size"},
    {"SmallerThanDeclared",
     [](const QString& a, const QString&) {
         RawZip::Member m = RawZip::deflated("short.bin", zeros(1000));
         // The stream yields 1000 bytes where 5000 are declared.
         m.size = 5000;
         return RawZip().add(m).write(a);
     },
     "short.bin", "less data than its declared size"},
    {"Zip64Member",
     [](const QString& a, const QString&) { return RawZip().add(RawZip::zip64("huge.bin", zeros(1000), 5ull << 30)).write(a); },
     "huge.bin", "Zip64"},
    {"UnsupportedMethod",
     [](const QString& a, const QString&) {
         RawZip::Member m = RawZip::stored("bz.bin", "not really bzip2");
         // Method 12 is bzip2 in the ZIP format, which the extractor is expected to refuse by its
         // number.
         m.method = 12;
         return RawZip().add(m).write(a);
     },
     "bz.bin", "compression method 12"},
    {"CorruptDeflateData",
     [](const QString& a, const QString&) {
         RawZip::Member m = RawZip::deflated("broken.txt", QByteArray(5000, 'a'));
         // The compressed bytes keep their length but are all 0xFF, which breaks the deflate
         // stream.
         m.data = QByteArray(m.data.size(), '\xff');
         return RawZip().add(m).write(a);
     },
     "broken.txt", ""},
    {"PathLongerThanTheSystemAllows",
     [](const QString& a, const QString&) {
         return ZipFixture().addFile("ok.txt", "ok").addFile(QString::fromStdString(kTooDeep), "x").write(a);
     },
     kTooDeep.c_str(), "longer than the system allows"},
    {"NameLongerThanTheSystemAllows",
     [](const QString& a, const QString&) { return ZipFixture().addFile(QString::fromStdString(kTooLongName), "x").write(a); },
     kTooLongName.c_str(), "longer than the system allows"},
    {"LinkTargetTooLong",
     [](const QString& a, const QString&) { return ZipFixture().addSymlink("l", QByteArray(5000, 'x')).write(a); },
     "l", "too long"},
};

void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.label;
}

class ZipExtractHostile : public ZipExtract, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(ZipExtractHostile, FailsWithTheMembersPathAndTouchesNothingOutside)
{
    const HostileCase& c = GetParam();
    makeFolder("sandbox");
    makeFile("sandbox/victim.txt", "precious");
    // The archive is built with the sandbox path, so the absolute-path cases can aim at it.
    ASSERT_TRUE(c.make(path("hostile.zip"), path("sandbox")));
    const QStringList before = listing("sandbox");

    // The destination lies inside the sandbox, so any write outside it changes the sandbox
    // listing.
    EXPECT_FALSE(extract("hostile.zip", "sandbox/dest"));
    const QString member = QString::fromUtf8(c.member).replace(QStringLiteral("%s"), path("sandbox"));
    const QString prefix = QStringLiteral("File ") + member + QStringLiteral(": ");
    EXPECT_TRUE(error().startsWith(prefix)) << error().toStdString();
    EXPECT_GT(error().size(), prefix.size());
    EXPECT_TRUE(error().contains(QString::fromUtf8(c.reason))) << error().toStdString();

    // Only the destination may have changed, and no partial file of the failing member is left.
    QStringList after = listing("sandbox");
    // Everything under the destination is ignored except the "dest/" entry itself. The destination
    // folder must therefore exist even after a failure.
    after.removeIf([](const QString& item) { return item.startsWith(QStringLiteral("dest/")) && item != u"dest/"; });
    QStringList expected = before;
    expected << "dest/";
    expected.sort();
    EXPECT_EQ(after, expected);
    EXPECT_EQ(fileData("sandbox/victim.txt"), QByteArray("precious"));
    // A climb past the sandbox would land here, in the test's own folder.
    EXPECT_FALSE(exists("evil.txt"));
    // Only names of one component are checked, because a deeper member's path may run through a
    // link or a refused folder.
    if (!member.contains(u'/') && !member.contains(u'\\')) {
        EXPECT_FALSE(exists("sandbox/dest/" + member)) << "left behind: " << member.toStdString();
    }
}

// Each case is named by its label, so a failure shows which archive failed.
INSTANTIATE_TEST_SUITE_P(Archives, ZipExtractHostile, ::testing::ValuesIn(kHostileCases),
                         [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.label); });

} // namespace
