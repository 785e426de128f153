// The consistency check of an archive that is to replace another: what libzip's ZIP_CHECKCONS
// accepts up to the end of the end record, whatever follows it, and what reads back whole.
#include "platform/zip/ziparchive.h"
#include "ziptestutil.h"

#include <QDir>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using platform::zip::ZipArchive;
using testsupport::RawZip;
using testsupport::ZipFixture;

namespace {

// A stored and a deflated member, as an archive of the project has them.
QByteArray goodArchive()
{
    return ZipFixture()
        .addFile("Hearthvale/Put in mods folder/hearthvale/readme.txt", ziptest::compressible(5000))
        .addFile("Hearthvale/Put in mods folder/hearthvale/picture.png", QByteArray(3000, '\x7f'), ZipFixture::Method::Store)
        .bytes();
}

QByteArray rawArchive(const QByteArray& comment = {}, bool zip64End = false)
{
    return RawZip()
        .add(RawZip::deflated("Hearthvale/readme.txt", ziptest::compressible(4000)))
        .add(RawZip::stored("Hearthvale/data.bin", QByteArray(2000, 'd')))
        .setComment(comment)
        .setZip64EndRecords(zip64End)
        .bytes();
}

quint32 get32(const QByteArray& bytes, qsizetype at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

void put32(QByteArray& bytes, qsizetype at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((value >> (8 * i)) & 0xff);
}

// The archive with every byte before its central directory zeroed: the directory and the end
// record still tell of members that are not there.
QByteArray zeroedBeforeTheDirectory()
{
    QByteArray bytes = goodArchive();
    const qsizetype directory = qsizetype(get32(bytes, bytes.lastIndexOf("PK\x05\x06") + 16));
    bytes.replace(0, directory, QByteArray(directory, '\0'));
    return bytes;
}

// The archive with the local-header offset of every directory entry past the file's end.
QByteArray offsetsPastTheEnd()
{
    QByteArray bytes = goodArchive();
    for (qsizetype at = bytes.indexOf("PK\x01\x02"); at >= 0; at = bytes.indexOf("PK\x01\x02", at + 4))
        put32(bytes, at + 42, quint32(bytes.size()) + 1000);
    return bytes;
}

// An end record that looks like one (its directory lies before it) but names no directory:
// three members in 46 bytes at the file's start, where a local header lies.
QByteArray fakeEndRecord()
{
    QByteArray record("PK\x05\x06", 4);
    record += QByteArray(4, '\0');                    // disk numbers
    record += QByteArray("\x03\x00\x03\x00", 4);     // members
    record += QByteArray("\x2e\x00\x00\x00", 4);     // directory size
    record += QByteArray(4, '\0');                    // directory offset
    record += QByteArray(2, '\0');                    // no comment
    return record;
}

struct CheckCase {
    const char* label;
    std::function<void(const QString& path)> make; // lays the candidate down at `path`
    bool consistent;
    bool opensAnyway = false; // the plain open takes it all the same: the check is what refuses it
};

void write(const QString& path, const QByteArray& bytes)
{
    ASSERT_TRUE(testsupport::writeBytes(path, bytes));
}

const CheckCase kCheckCases[] = {
    {"Valid", [](const QString& p) { write(p, goodArchive()); }, true},
    {"ValidHandLaid", [](const QString& p) { write(p, rawArchive()); }, true},
    {"TrailingBytes", [](const QString& p) { write(p, goodArchive() + QByteArray(1000, 'x')); }, true},
    {"TrailingBytesHoldingEndRecords",
     [](const QString& p) { write(p, goodArchive() + "junk PK\x05\x06 junk " + fakeEndRecord() + fakeEndRecord() + "junk"); },
     true},
    {"Comment", [](const QString& p) { write(p, rawArchive("Hearthvale 4.3.2, the whole archive")); }, true},
    {"CommentHoldingEndRecords",
     [](const QString& p) { write(p, rawArchive("PK\x05\x06 in the comment " + fakeEndRecord() + fakeEndRecord())); }, true},
    {"CommentFullOfEndRecords", [](const QString& p) { write(p, rawArchive(fakeEndRecord().repeated(100))); }, true},
    {"TrailingBytesFullOfEndRecords",
     [](const QString& p) { write(p, goodArchive() + fakeEndRecord().repeated(100) + "junk"); }, true},
    // Only a few end records that name the directory are tried, from the last one back: the
    // archive before a hundred of them with a wrong directory size is not found.
    {"TrailingBytesFullOfEndRecordsNamingTheDirectory",
     [](const QString& p) {
         const QByteArray archive = goodArchive();
         QByteArray fake = archive.right(22); // its end record, which has no comment
         fake[12] = char(fake[12] + 1);       // and a directory one byte longer
         write(p, archive + fake.repeated(100));
     },
     false},
    {"LongestComment", [](const QString& p) { write(p, rawArchive(QByteArray(65535, 'c'))); }, true},
    {"Zip64EndRecords", [](const QString& p) { write(p, rawArchive({}, true)); }, true},
    {"Zip64EndRecordsCommentAndTrailingBytes",
     [](const QString& p) { write(p, rawArchive("a comment", true) + QByteArray(500, 't')); }, true},
    {"EmptyArchive", [](const QString& p) { ZipFixture().write(p); }, true},
    {"DirectoryAfterZeroedData", [](const QString& p) { write(p, zeroedBeforeTheDirectory()); }, false, true},
    {"LocalHeaderOffsetsPastTheEnd", [](const QString& p) { write(p, offsetsPastTheEnd()); }, false, true},
    {"HtmlPage",
     [](const QString& p) {
         write(p, "<!DOCTYPE html>\n<html><head><title>Error</title></head><body>Service unavailable</body></html>\n");
     },
     false},
    {"EmptyFile", [](const QString& p) { write(p, QByteArray()); }, false},
    {"TruncatedInTheMiddle",
     [](const QString& p) {
         const QByteArray bytes = goodArchive();
         write(p, bytes.left(bytes.size() / 2));
     },
     false},
    {"TruncatedInTheEndRecord", [](const QString& p) { write(p, goodArchive().chopped(5)); }, false},
    {"TruncatedInTheComment", [](const QString& p) { write(p, rawArchive("a comment that is cut").chopped(4)); }, false},
    // Too far from the end for the archive to be found when it is opened.
    {"EndRecordOutOfReach", [](const QString& p) { write(p, goodArchive() + QByteArray(70000, 'x')); }, false},
    {"LongestCommentAndTrailingBytes",
     [](const QString& p) { write(p, rawArchive(QByteArray(65535, 'c')) + QByteArray(100, 't')); }, false},
    {"LinkToAValidArchive",
     [](const QString& p) {
         write(p + ".target", goodArchive());
         ASSERT_EQ(::symlink((p + ".target").toUtf8().constData(), p.toUtf8().constData()), 0);
     },
     false},
    {"NamedPipe", [](const QString& p) { ASSERT_EQ(::mkfifo(p.toUtf8().constData(), 0644), 0); }, false},
    {"Folder", [](const QString& p) { QDir().mkpath(p); }, false},
    {"Missing", [](const QString&) {}, false},
};

void PrintTo(const CheckCase& c, std::ostream* os)
{
    *os << c.label;
}

class ZipConsistency : public ziptest::ZipTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(ZipConsistency, OnlyAnArchiveThatReadsWholeIsConsistent)
{
    const CheckCase& c = GetParam();
    c.make(path("candidate.zip"));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(ZipArchive::isConsistentArchive(ref("candidate.zip")), c.consistent);
    if (c.opensAnyway) {
        EXPECT_TRUE(ZipArchive::opensForReading(ref("candidate.zip")));
    }
    if (!c.consistent)
        return;

    // What the check accepts, the installation reads: every member extracts.
    ZipArchive archive;
    ASSERT_TRUE(archive.open(ref("candidate.zip"))) << archive.errorText().toStdString();
    if (archive.root()->count() > 0) {
        ASSERT_TRUE(archive.root()->item(0)->extract(ref("out")))
            << archive.errorText().toStdString();
    }
    EXPECT_TRUE(archive.close());
}

INSTANTIATE_TEST_SUITE_P(Candidates, ZipConsistency, ::testing::ValuesIn(kCheckCases),
                         [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.label); });

} // namespace
