// The one decision on where archive paths may lead, as a table of names.
#include "platform/zip/zippath.h"

#include <gtest/gtest.h>

using platform::zip::linkDestination;
using platform::zip::linkStaysInside;
using platform::zip::staysInside;

namespace {

struct PathCase {
    const char* path;
    bool inside;
};

TEST(ZipPath, JudgesMemberPaths)
{
    const PathCase cases[] = {
        {"a.txt", true},
        {"a/b/c.txt", true},
        {".hidden", true},
        {"a/.hidden/..x", true},
        {"...", true},
        {"a b/c d", true},
        {"\xc3\xa9t\xc3\xa9/caf\xc3\xa9", true},
        {"dir:name/x", true},  // a colon past the first character is an ordinary character
        {"ab:/x", true},       // not a drive: two letters before the colon
        {"", false},
        {"/", false},
        {"/etc/passwd", false},
        {"//server/share", false},
        {"..", false},
        {"../x", false},
        {"a/../../x", false},
        {"a/..", false},
        {"a/../b", false},     // harmless here, but ".." is refused everywhere
        {".", false},
        {"./a", false},
        {"a/./b", false},
        {"a//b", false},
        {"a/", false},
        {"a\\b", false},
        {"..\\x", false},
        {"\\x", false},
        {"C:", false},
        {"C:/Windows/x", false},
        {"c:x", false},
        {"C:\\x", false},
    };
    for (const PathCase& c : cases)
        EXPECT_EQ(staysInside(QString::fromUtf8(c.path)), c.inside) << '"' << c.path << '"';
    EXPECT_FALSE(staysInside(QStringLiteral("a") + QChar(0) + QStringLiteral("b")));
}

struct LinkCase {
    const char* link;
    const char* target;
    const char* leadsTo; // nullptr: refused before judging
    bool inside;
};

TEST(ZipPath, JudgesLinkTargets)
{
    const LinkCase cases[] = {
        {"l", "a.txt", "a.txt", true},
        {"d/l", "x/y", "d/x/y", true},
        {"d/l", "../a.txt", "a.txt", true},
        {"d/e/l", "../../a.txt", "a.txt", true},
        {"d/l", "./x/", "d/x", true},
        {"d/l", "x//y", "d/x/y", true},
        {"l", "../a.txt", nullptr, false},
        {"d/l", "../../a.txt", nullptr, false},
        {"l", "/etc/passwd", nullptr, false},
        {"l", "", nullptr, false},
        {"d/l", "x/../../y", nullptr, false}, // climbs back after descending
        {"d/l", "x/..", nullptr, false},
        {"l", ".", "", false},                // the destination itself is no place inside it
        {"d/l", "..", "", false},
        {"d/l", "a\\..\\..\\x", "d/a\\..\\..\\x", false},
        {"../l", "a", "../a", false},         // the link's own place is judged too
    };
    for (const LinkCase& c : cases) {
        const QString link = QString::fromUtf8(c.link);
        const QString target = QString::fromUtf8(c.target);
        const QString leadsTo = linkDestination(link, target);
        if (c.leadsTo)
            EXPECT_EQ(leadsTo, QString::fromUtf8(c.leadsTo)) << c.link << " -> " << c.target;
        else
            EXPECT_TRUE(leadsTo.isNull()) << c.link << " -> " << c.target;
        EXPECT_EQ(linkStaysInside(link, target), c.inside) << c.link << " -> " << c.target;
    }
}

} // namespace
