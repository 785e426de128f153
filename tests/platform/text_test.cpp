// The text comparison of the system, field counting, characters and percent-encoding.
#include <QStringList>

#include <gtest/gtest.h>

#include "platform/text.h"

namespace text = platform::text;

namespace {

QString u(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// Equality is checked in both argument orders, so it must be symmetric. beginsWith and contains
// are checked only with a as the text searched. Case is ignored character by character, but a
// one-to-many fold is not applied, as the STRASSE row shows. An empty needle begins, and is
// contained in, any text, even an empty one.
TEST(Text, ComparisonIgnoresCase)
{
    const struct {
        const char* a;
        const char* b;
        bool equal;
        bool aBeginsWithB;
        bool aContainsB;
    } cases[] = {
        {"Hearthvale", "hearthvale", true, true, true},
        {"HEARTHVALE4.3.2.zip", "hearthvale", false, true, true},
        {"MyHearthvale.zip", "HEARTHVALE", false, false, true},
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", true, true, true},  // Été / éTÉ
        {"Stra\xC3\x9F" "e", "STRASSE", false, false, false},         // no full case folding
        {"abc", "", false, true, true},
        {"", "", true, true, true},
        {"", "a", false, false, false},
        {"abc", "abcd", false, false, false},
        {"mod_MinecraftForge.class", "MOD_minecraftforge.CLASS", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(text::equals(u(c.a), u(c.b)), c.equal);
        EXPECT_EQ(text::equals(u(c.b), u(c.a)), c.equal);
        EXPECT_EQ(text::beginsWith(u(c.a), u(c.b)), c.aBeginsWithB);
        EXPECT_EQ(text::contains(u(c.a), u(c.b)), c.aContainsB);
    }
}

// Matches of the separator ignore case and do not overlap: "aaaa" cut at "aa" has two matches and
// three empty fields around them. An empty text has 0 fields, while an empty separator leaves the
// whole text as one field.
TEST(Text, Fields)
{
    const struct {
        const char* text;
        const char* separator;
        int count;
        QStringList fields;  // fields 1.. count
    } cases[] = {
        {"Hearthvale4.3.2.zip", "hearthvale", 2, {"", "4.3.2.zip"}},
        {"Hearthvale4.3.2.zip", "Server", 1, {"Hearthvale4.3.2.zip"}},
        {"HearthvaleServer4.zip", "SERVER", 2, {"Hearthvale", "4.zip"}},
        {"4.3.2", ".", 3, {"4", "3", "2"}},
        {"4..2.", ".", 4, {"4", "", "2", ""}},
        {"a\n", "\n", 2, {"a", ""}},
        {"aaaa", "aa", 3, {"", "", ""}},     // no overlapping occurrences
        {"aXbxc", "x", 3, {"a", "b", "c"}},  // case ignored for the separator too
        {"", ".", 0, {}},
        {"abc", "", 1, {"abc"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " cut at " + c.separator);
        EXPECT_EQ(text::countFields(u(c.text), u(c.separator)), c.count);
        // Fields are numbered from 1, so row entry n - 1 is field n.
        for (int n = 1; n <= c.count; ++n)
            EXPECT_EQ(text::nthField(u(c.text), u(c.separator), n), c.fields[n - 1]) << n;
        // Numbers outside 1..count, here count + 1 and 0, give a null QString rather than an
        // error.
        EXPECT_EQ(text::nthField(u(c.text), u(c.separator), c.count + 1), QString());
        EXPECT_EQ(text::nthField(u(c.text), u(c.separator), 0), QString());
    }
}

// The two UTF-8 bytes after "h" form one character, so length is 5, not the byte count of 6. left
// and right clamp a count above the length to the whole string and return empty for zero or a
// negative count.
TEST(Text, Characters)
{
    const QString word = u("h\xC3\xA9llo");
    EXPECT_EQ(text::length(word), 5);
    EXPECT_EQ(text::left(word, 2), u("h\xC3\xA9"));
    EXPECT_EQ(text::right(word, 4), u("\xC3\xA9llo"));
    EXPECT_EQ(text::left(word, 9), word);
    EXPECT_EQ(text::right(word, 9), word);
    EXPECT_EQ(text::left(word, 0), QString());
    EXPECT_EQ(text::right(word, -1), QString());
    EXPECT_EQ(text::lineEnd(), QStringLiteral("\n"));
}

// In these rows, ASCII letters, digits and "-._~" stay as they are. Every other byte of the UTF-8
// form becomes "%" plus two uppercase hex digits, so a four-byte sequence becomes four escapes and
// an empty value stays empty.
TEST(Text, PercentEncoding)
{
    const struct {
        const char* value;
        const char* encoded;
    } cases[] = {
        {"&", "%26"},
        {"=", "%3D"},
        {";", "%3B"},
        {" ", "%20"},
        {"\xC3\xA9", "%C3%A9"},
        {"~", "~"},
        {"/", "%2F"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"Hearthvale4.3.2.zip", "Hearthvale4.3.2.zip"},
        {"a+b?c#d%e", "a%2Bb%3Fc%23d%25e"},
        {"line\r\nnext", "line%0D%0Anext"},
        {"\xF0\x9F\x98\x80", "%F0%9F%98%80"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(text::percentEncode(u(c.value)), QLatin1String(c.encoded));
    }
}

} // namespace
