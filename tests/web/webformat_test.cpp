// The text rules of the web services: line cutting and the escapes of the version file, the
// megabyte counter and the version texts a download accepts.
#include <gtest/gtest.h>

#include "web/webformat.h"

namespace {

// The cases show that a line end closes the line before it, and that nothing after a final line
// end makes one more line. So "a\n\n" gives "a" and "", "\n" gives one empty line, and an empty
// text gives no lines at all.
TEST(WebFormat, SplitLinesEndsALineAtEachLineEndWithoutAnEmptyLastLine)
{
    struct Case {
        const char* text;
        QStringList lines;
    } const cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\nb", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\n\n", {"a", ""}},
        {"\n", {""}},
        {"\n\nc", {"", "", "c"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(web::splitLines(QString::fromUtf8(c.text)), c.lines) << c.text;
}

// The body's bytes are read as UTF-8, and a bad byte becomes U+FFFD. CR LF, a lone LF and a lone
// CR each end one line. A spelled-out backslash-r backslash-n pair also ends a line. Every other
// backslash is dropped and the character after it kept, so "a\\nb" gives "anb" and "c:\\\\dir"
// gives "c:dir".
TEST(WebFormat, VersionFileLinesNormaliseLineEndsAndEscapes)
{
    struct Case {
        const char* name;
        QByteArray body;
        QStringList lines;
    } const cases[] = {
        {"LF", "1\n2\n3", {"1", "2", "3"}},
        {"CR LF", "1\r\n2\r\n3\r\n", {"1", "2", "3"}},
        {"CR", "1\r2\r3\r", {"1", "2", "3"}},
        {"mixed", "1\r\n2\r3\n4", {"1", "2", "3", "4"}},
        {"CR CR is two line ends", "1\r\r2", {"1", "", "2"}},
        {"escaped line break", "4.3.2\\r\\n2024-05-01", {"4.3.2", "2024-05-01"}},
        {"escaped line break at the end", "4.3.2\\r\\n", {"4.3.2"}},
        {"backslash n alone", "a\\nb", {"anb"}},
        {"backslash r alone", "a\\rb", {"arb"}},
        {"escaped quote", "say \\\"hi\\\"", {"say \"hi\""}},
        {"two backslashes", "c:\\\\dir", {"c:dir"}},
        {"trailing backslash", "end\\", {"end"}},
        {"blanks kept", " 4.3.2 \n", {" 4.3.2 "}},
        {"UTF-8", "caf\xc3\xa9\n", {QString::fromUtf8("caf\xc3\xa9")}},
        {"not UTF-8", "4.3\xff\n", {QStringLiteral("4.3") + QChar(0xFFFD)}},
        {"empty", "", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(web::versionFileLines(c.body), c.lines) << c.name;
}

TEST(WebFormat, LineOutsideTheTextIsEmpty)
{
    const QStringList lines{"a", "b"};
    EXPECT_EQ(web::line(lines, 1), "a");
    EXPECT_EQ(web::line(lines, 2), "b");
    EXPECT_EQ(web::line(lines, 3), "");
    EXPECT_EQ(web::line(lines, 0), "");
    EXPECT_EQ(web::line({}, 1), "");
}

// A figure is the byte count in millions, with one decimal, rounded half away from zero. For
// example, 49999 bytes is 0.049999 and gives "0.0", while 50000 is exactly 0.05 and gives "0.1".
// The 2^32 and 50 GB cases show the count is not cut to 32 bits.
TEST(WebFormat, MegabyteFiguresHaveOneDecimalAndNeverWrap)
{
    struct Case {
        qint64 bytes;
        const char* figure;
    } const cases[] = {
        {0, "0.0"},
        {1, "0.0"},
        {49999, "0.0"},
        {50000, "0.1"},  // exactly half a tenth: away from zero
        {1234567, "1.2"},
        {5432100, "5.4"},
        {1000000, "1.0"},
        {2147483647, "2147.5"},
        {300000000, "300.0"},
        {4294967296LL, "4295.0"},
        {50000000000LL, "50000.0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(web::megabyteFigure(c.bytes), c.figure) << c.bytes;
    // The text is the done figure, "/", the total figure and "MB". A total of zero is just printed
    // as "0.0", even when the done count is larger.
    EXPECT_EQ(web::progressText(1234567, 5432100), "1.2/5.4MB");
    EXPECT_EQ(web::progressText(300000000, 300000000), "300.0/300.0MB");
    EXPECT_EQ(web::progressText(1500000, 0), "1.5/0.0MB");
}

// A single dot and ".." are refused, but other all-dot names such as "..." are accepted. These are
// refused: blanks at either end, tabs and line ends, path separators, NUL, DEL, URL punctuation,
// accented letters and a zero-width space.
TEST(WebFormat, DownloadableVersionsAreOneSafeNameComponent)
{
    for (const char* good : {"4.3.2", "4.3.2b", "4.3.2b2", "1_0-rc.1", "A", "...", ".x", "x."})
        EXPECT_TRUE(web::isDownloadableVersion(QString::fromUtf8(good))) << good;
    const QString bad[] = {
        "", ".", "..", "a/b", "../x", "a\\b", QStringLiteral("a") + QChar(0) + "b", "4.3.2 ", " 4", "4\t",
        "4\r", "4\n", "4?x", "4#x", "4%20", "4&x", "4+x", "4~x", "4:x", "4;x", "4\"x", "4'x",
        QString::fromUtf8("4.3\xc3\xa9"), QStringLiteral("4") + QChar(0x7F), QStringLiteral("4") + QChar(0x200B),
    };
    for (const QString& version : bad)
        EXPECT_FALSE(web::isDownloadableVersion(version)) << version.toStdString();
}

// The limit is 32 characters, whatever the characters are. The 1 MB texts, one of only dots, are
// refused on length alone.
TEST(WebFormat, DownloadableVersionsAreAtMost32Characters)
{
    struct Case {
        const char* name;
        QString version;
        bool downloadable;
    } const cases[] = {
        {"32 digits", QString(32, u'7'), true},
        {"32 characters of a version", QStringLiteral("4.3.2-") + QString(26, u'b'), true},
        {"33 digits", QString(33, u'7'), false},
        {"33 characters of a version", QStringLiteral("4.3.2-") + QString(27, u'b'), false},
        {"1 MB of digits", QString(1 << 20, u'7'), false},
        {"1 MB of dots", QString(1 << 20, u'.'), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(web::isDownloadableVersion(c.version), c.downloadable) << c.name;
}

} // namespace
