// Archives with many files: extraction by several workers gives the result of extracting one
// member after the other, its failures included; and a jar rebuilt from what was extracted
// takes unchanged members as they are.
#include "platform/filestamp.h"
#include "platform/zip/extractedfiles.h"
#include "platform/zip/ziparchive.h"
#include "platform/zip/zipextractor.h"
#include "ziptestutil.h"

#include <QFile>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using platform::zip::ExtractedFiles;
using platform::zip::ZipArchive;
using platform::zip::ZipExtractor;
using testsupport::RawZip;
using testsupport::ZipFixture;
using ziptest::compressible;
using ziptest::readRaw;

namespace {

constexpr int kFiles = 600; // enough for the extraction to share the work out

QString fileName(int i)
{
    return QStringLiteral("f%1/g%2/c%3.class").arg(i % 7).arg(i % 3).arg(i);
}

QByteArray dataOf(int i)
{
    return compressible(100 + (i * 37) % 3000) + QByteArray::number(i);
}

class ManyFiles : public ziptest::ZipTest {
protected:
    // Files as above; folder members come after the files they hold, with their own permissions.
    ZipFixture manyFiles()
    {
        ZipFixture zip;
        for (int i = 0; i < kFiles; ++i)
            zip.addFile(fileName(i), dataOf(i), i % 5 == 0 ? 0755 : 0640,
                        i % 4 == 0 ? ZipFixture::Method::Store : ZipFixture::Method::Deflate);
        ZipFixture::Entry folder;
        folder.kind = ZipFixture::Entry::Kind::Folder;
        folder.name = "f3/";
        folder.permissions = 0750;
        zip.add(folder);
        return zip;
    }

    ZipExtractor m_extractor;
};

TEST_F(ManyFiles, EveryFileLandsWithItsDataPermissionsAndTime)
{
    ASSERT_TRUE(manyFiles().write(path("many.zip")));
    ASSERT_TRUE(m_extractor.extract(ref("many.zip"), ref("out"))) << m_extractor.errorText().toStdString();
    for (int i = 0; i < kFiles; ++i) {
        const QString name = QStringLiteral("out/") + fileName(i);
        ASSERT_EQ(fileData(name), dataOf(i)) << name.toStdString();
        EXPECT_EQ(permissions(name), i % 5 == 0 ? 0755u : 0640u) << name.toStdString();
        struct stat st;
        ASSERT_EQ(::lstat(QFile::encodeName(path(name)).constData(), &st), 0);
        EXPECT_EQ(st.st_mtime, 1577880000) << name.toStdString();
    }
    EXPECT_EQ(permissions("out/f3"), 0750u);
    EXPECT_EQ(listing("out").size(), kFiles + 7 + 21);
}

// Whatever fails first in the central directory is what is reported, and every file before it
// was written.
struct FirstFailureCase {
    const char* label;
    int firstBad;
    int secondBad; // -1: none
};

class ManyFilesFailure : public ManyFiles, public ::testing::WithParamInterface<FirstFailureCase> {};

TEST_P(ManyFilesFailure, ReportsTheFirstFailingMember)
{
    const FirstFailureCase& c = GetParam();
    RawZip raw;
    for (int i = 0; i < kFiles; ++i) {
        RawZip::Member member = RawZip::deflated(fileName(i).toUtf8(), dataOf(i));
        if (i == c.firstBad || i == c.secondBad)
            member.crc ^= 0x5a5a5a5a; // the data no longer matches
        raw.add(member);
    }
    ASSERT_TRUE(raw.write(path("bad.zip")));
    EXPECT_FALSE(m_extractor.extract(ref("bad.zip"), ref("out")));
    EXPECT_TRUE(m_extractor.errorText().startsWith(QStringLiteral("File ") + fileName(c.firstBad) + QStringLiteral(": ")))
        << m_extractor.errorText().toStdString();
    for (int i = 0; i < c.firstBad; ++i)
        ASSERT_EQ(fileData(QStringLiteral("out/") + fileName(i)), dataOf(i)) << i;
    EXPECT_FALSE(exists(QStringLiteral("out/") + fileName(c.firstBad)));
}

const FirstFailureCase kFailureCases[] = {
    {"First", 0, -1},
    {"Middle", 300, -1},
    {"Last", kFiles - 1, -1},
    {"TwoBadTheEarlierWins", 250, 251},
    {"TwoFarApart", 120, 480},
};

INSTANTIATE_TEST_SUITE_P(Archives, ManyFilesFailure, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ManyFiles, AnArchiveWhoseOrderMattersIsExtractedInOrder)
{
    // The same path twice (the later wins) and a file where a later member needs a folder.
    RawZip raw;
    for (int i = 0; i < kFiles; ++i)
        raw.add(RawZip::deflated(fileName(i).toUtf8(), dataOf(i)));
    raw.add(RawZip::stored(fileName(7).toUtf8(), "again"));
    ASSERT_TRUE(raw.write(path("twice.zip")));
    ASSERT_TRUE(m_extractor.extract(ref("twice.zip"), ref("twice"))) << m_extractor.errorText().toStdString();
    EXPECT_EQ(fileData(QStringLiteral("twice/") + fileName(7)), QByteArray("again"));

    RawZip blocked;
    blocked.add(RawZip::stored("x", "a file"));
    for (int i = 0; i < kFiles; ++i)
        blocked.add(RawZip::deflated(fileName(i).toUtf8(), dataOf(i)));
    blocked.add(RawZip::stored("x/y", "needs x to be a folder"));
    ASSERT_TRUE(blocked.write(path("blocked.zip")));
    EXPECT_FALSE(m_extractor.extract(ref("blocked.zip"), ref("blocked")));
    EXPECT_TRUE(m_extractor.errorText().startsWith(QStringLiteral("File x/y: "))) << m_extractor.errorText().toStdString();
    EXPECT_EQ(fileData(QStringLiteral("blocked/") + fileName(kFiles - 1)), dataOf(kFiles - 1));
}

// ---- Taking members over ---------------------------------------------------------------------

// A jar is extracted, some files are changed on disk in each way there is, and the folder is
// stored into a new archive that takes members from the extraction: unchanged files keep their
// member as it is (here: stored, where a new store would deflate a class file), changed ones are
// read from disk. Either way the new archive holds what the disk holds.
TEST_F(ManyFiles, UnchangedFilesKeepTheirMembersChangedOnesAreReadFromDisk)
{
    ZipFixture jar;
    for (int i = 0; i < kFiles; ++i)
        jar.addFile(QStringLiteral("c%1.class").arg(i), dataOf(i), ZipFixture::Method::Store);
    ASSERT_TRUE(jar.write(path("minecraft.jar")));

    ExtractedFiles extracted;
    ASSERT_TRUE(m_extractor.extract(ref("minecraft.jar"), ref("work"), &extracted))
        << m_extractor.errorText().toStdString();
    EXPECT_EQ(extracted.count(), kFiles);

    // The changes come in a later tick of the clock that stamps files than the extraction:
    // where stamps are only as fine as that tick, a change within the extraction's last tick
    // would leave c1's change time as it was.
    const timespec extractedAt = platform::coarseNow();
    while (platform::coarseNow().tv_sec == extractedAt.tv_sec && platform::coarseNow().tv_nsec == extractedAt.tv_nsec)
        std::this_thread::sleep_for(std::chrono::microseconds(200));

    // c1: rewritten in place with other data of the same size; c2: replaced by another file;
    // c3: only touched; c4: deleted and written anew; c5: a link now.
    const QByteArray same = QByteArray(dataOf(1).size(), 'x');
    {
        const int fd = ::open(QFile::encodeName(path("work/c1.class")).constData(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, same.constData(), same.size()), same.size());
        const struct timespec keep[2] = {{0, UTIME_OMIT}, {1577880000, 0}};
        ::futimens(fd, keep); // even the time put back does not hide the change
        ::close(fd);
    }
    makeFile("replacement", "replaced");
    ASSERT_EQ(::rename(QFile::encodeName(path("replacement")).constData(),
                       QFile::encodeName(path("work/c2.class")).constData()), 0);
    const struct timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path("work/c3.class")).constData(), now, 0), 0);
    ASSERT_EQ(::unlink(QFile::encodeName(path("work/c4.class")).constData()), 0);
    makeFile("work/c4.class", "new c4");
    ASSERT_EQ(::unlink(QFile::encodeName(path("work/c5.class")).constData()), 0);
    makeLink("work/c5.class", "c6.class");

    {
        ZipArchive archive;
        ASSERT_TRUE(archive.open(ref("new.jar"), true));
        archive.takeMembersFrom(&extracted);
        for (int i = 0; i < kFiles; ++i)
            ASSERT_TRUE(archive.root()->store(ref(QStringLiteral("work/c%1.class").arg(i))))
                << archive.errorText().toStdString();
        ASSERT_TRUE(archive.close()) << archive.errorText().toStdString();
    }

    const auto member = [this](int i) {
        return readRaw(path("new.jar"), QStringLiteral("c%1.class").arg(i).toUtf8().constData());
    };
    EXPECT_EQ(member(1).data, same);
    EXPECT_EQ(member(1).method, ZIP_CM_DEFLATE);
    EXPECT_EQ(member(2).data, QByteArray("replaced"));
    EXPECT_EQ(member(3).data, dataOf(3));
    EXPECT_EQ(member(3).method, ZIP_CM_DEFLATE);
    EXPECT_EQ(member(4).data, QByteArray("new c4"));
    EXPECT_EQ(member(5).data, QByteArray("c6.class"));
    EXPECT_EQ((member(5).attributes >> 16) & S_IFMT, static_cast<zip_uint32_t>(S_IFLNK));
    for (int i = 6; i < kFiles; ++i) {
        const auto taken = member(i);
        ASSERT_EQ(taken.data, dataOf(i)) << i;
        ASSERT_EQ(taken.method, ZIP_CM_STORE) << i; // the member as it was, not deflated anew
        ASSERT_EQ(taken.modified, 1577880000) << i;
    }
}

TEST_F(ManyFiles, AFailedExtractionLeavesNothingToTake)
{
    RawZip raw;
    raw.add(RawZip::stored("good.class", "good"));
    RawZip::Member bad = RawZip::stored("bad.class", "bad");
    bad.crc ^= 1;
    raw.add(bad);
    ASSERT_TRUE(raw.write(path("bad.jar")));
    ExtractedFiles extracted;
    EXPECT_FALSE(m_extractor.extract(ref("bad.jar"), ref("work"), &extracted));
    EXPECT_EQ(extracted.count(), 0);
}

} // namespace
