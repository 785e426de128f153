// Line-based text files: line ends, bytes kept as they are, failures as results.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "support/fixturehome.h"
#include "platform/textfile.h"
#include "platform/platformtestutil.h"

using platform::FileRef;
using platform::TextInputFile;
using platform::TextOutputFile;

namespace {

// Lines come back without their terminators. After the end, one more readLine must give an empty
// array, and failed() must still be false.
QList<QByteArray> readAll(const FileRef& file)
{
    QList<QByteArray> lines;
    auto input = TextInputFile::open(file);
    EXPECT_NE(input, nullptr);
    if (!input)
        return lines;
    // The cap of 100000 lines stops a reader that never reports atEnd from looping forever.
    for (int guard = 0; !input->atEnd() && guard < 100000; ++guard)
        lines << input->readLine();
    EXPECT_TRUE(input->atEnd());
    EXPECT_EQ(input->readLine(), QByteArray());
    EXPECT_FALSE(input->failed());
    return lines;
}

// LF, CRLF and a lone CR each end a line, while "\n\r" counts as two ends. A final terminator adds
// no empty line after it. Bytes that are not UTF-8, and NUL, come back unchanged. Lines longer
// than one read are returned whole.
TEST(TextFile, LineEnds)
{
    testsupport::FixtureHome fixture;
    // A CR that ends one read must not be taken as a line end until the next byte is known. The
    // second row ends the file right at that CR and must still give one line.
    const QByteArray longLine(65535, 'x');  // puts a "\r" at the end of the first read
    const struct {
        const char* what;
        QByteArray bytes;
        QList<QByteArray> lines;
    } cases[] = {
        {"LF", "a\nb\n", {"a", "b"}},
        {"CRLF", "a\r\nb\r\n", {"a", "b"}},
        {"CR", "a\rb\r", {"a", "b"}},
        {"mixed", "a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"no final line end", "a\nb", {"a", "b"}},
        {"empty file", "", {}},
        {"one line end", "\n", {""}},
        {"empty lines", "\n\r\n\r\nx\n\n", {"", "", "", "x", ""}},
        {"LF CR is two line ends", "a\n\rb", {"a", "", "b"}},
        {"bytes that are not UTF-8", QByteArray("caf\xE9\n\xFF\xFE\x00z\n", 10), {"caf\xE9", QByteArray("\xFF\xFE\x00z", 4)}},
        {"CRLF across reads", longLine + "\r\nnext", {longLine, "next"}},
        {"CR at the end of a read and of the file", longLine + "\r", {longLine}},
        {"long lines", QByteArray(200000, 'y') + "\n" + QByteArray(70000, 'z'),
         {QByteArray(200000, 'y'), QByteArray(70000, 'z')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const FileRef file = fixture.writeFile(QStringLiteral("in.txt"), c.bytes);
        EXPECT_EQ(readAll(file), c.lines);
    }
}

// The file first holds older, longer text, so create must truncate: afterwards the bytes are
// exactly the written lines, each followed by "\n". After close, writeLine returns false. Reading
// back gives the same lines, the byte that is not UTF-8 included.
TEST(TextFile, WrittenLinesAreKeptAsBytes)
{
    testsupport::FixtureHome fixture;
    const FileRef file = fixture.writeFile(QStringLiteral("out.txt"), "a much longer leftover text\n");
    auto output = TextOutputFile::create(file);
    ASSERT_NE(output, nullptr);
    const QList<QByteArray> lines = {"key=value", "", "caf\xE9", "// comment", QByteArray(100000, 'w')};
    for (const QByteArray& line : lines)
        EXPECT_TRUE(output->writeLine(line));
    EXPECT_TRUE(output->close());
    EXPECT_FALSE(output->writeLine("after close"));

    QByteArray expected;
    for (const QByteArray& line : lines)
        expected += line + "\n";
    EXPECT_EQ(testsupport::readBytes(file), expected);
    EXPECT_EQ(readAll(file), lines);
}

// A folder, a FIFO, a missing file, an empty FileRef and a path whose folder is absent all give
// nullptr. For the FIFO, open must also return at once instead of blocking for the other end. The
// final check shows create left the FIFO in place.
TEST(TextFile, RefusesWhatIsNoOrdinaryFile)
{
    testsupport::FixtureHome fixture;
    const FileRef folder = fixture.makeFolder(QStringLiteral("folder"));
    const FileRef pipe = fixture.makeFifo(QStringLiteral("pipe"));
    const FileRef missing = fixture.at(QStringLiteral("missing"));

    EXPECT_EQ(TextInputFile::open(folder), nullptr);
    EXPECT_EQ(TextInputFile::open(pipe), nullptr);  // and does not wait for a writer
    EXPECT_EQ(TextInputFile::open(missing), nullptr);
    EXPECT_EQ(TextInputFile::open(FileRef()), nullptr);

    EXPECT_EQ(TextOutputFile::create(folder), nullptr);
    EXPECT_EQ(TextOutputFile::create(pipe), nullptr);  // nor for a reader
    EXPECT_EQ(TextOutputFile::create(fixture.at(QStringLiteral("none/file"))), nullptr);
    EXPECT_EQ(TextOutputFile::create(FileRef()), nullptr);
    EXPECT_TRUE(pipe.exists());
}

// create replaces the symlink itself with an ordinary file. config.txt is no longer a link and
// holds "new\n", while the target keeps "keep\n".
TEST(TextFile, CreateReplacesALinkWithoutWritingThroughIt)
{
    testsupport::FixtureHome fixture;
    const FileRef target = fixture.writeFile(QStringLiteral("target.txt"), "keep\n");
    const FileRef link = fixture.makeLink(QStringLiteral("config.txt"), QStringLiteral("target.txt"));
    auto output = TextOutputFile::create(link);
    ASSERT_NE(output, nullptr);
    EXPECT_TRUE(output->writeLine("new"));
    EXPECT_TRUE(output->close());
    EXPECT_FALSE(link.isLink());
    EXPECT_EQ(testsupport::readBytes(link), QByteArray("new\n"));
    EXPECT_EQ(testsupport::readBytes(target), QByteArray("keep\n"));
}

TEST(TextFile, CreateFailsInAnImmutableFolder)
{
    testsupport::FixtureHome fixture;
    const FileRef folder = fixture.makeFolder(QStringLiteral("locked"));
    platformtest::Immutable guard(folder);
    SKIP_UNLESS_IMMUTABLE(guard);
    // The new name cannot be added to the locked folder, so create must give nullptr rather than
    // an object that fails later.
    EXPECT_EQ(TextOutputFile::create(folder.child(QStringLiteral("new.txt"))), nullptr);
}

TEST(TextFile, AWriteFailureIsSticky)
{
    testsupport::FixtureHome fixture;
    const FileRef file = fixture.at(QStringLiteral("limited.txt"));
    auto output = TextOutputFile::create(file);
    ASSERT_NE(output, nullptr);

    // A file size limit makes write(2) fail with EFBIG, a real failure even for root.
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Going past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. With the
    // signal ignored, the write fails with EFBIG instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // With a 1000-byte soft limit, a 10000-byte line cannot fit. The loop stops at the first
    // false, and at most 20 lines (200000 bytes) are tried.
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool written = true;
    for (int i = 0; i < 20 && written; ++i)
        written = output->writeLine(QByteArray(10000, 'q'));
    // close runs while the limit is still set, so flushing any buffered bytes also hits it. The
    // old limit and handler are restored right after, before any check.
    const bool closed = output->close();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    // Once a write has failed, every later writeLine and close keeps returning false.
    EXPECT_FALSE(written);
    EXPECT_FALSE(closed);
    EXPECT_FALSE(output->writeLine("more"));
    EXPECT_FALSE(output->close());
}

} // namespace
