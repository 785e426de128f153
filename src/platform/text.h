// The one text comparison of the system and the other text helpers.
//
// Every comparison ignores case (Unicode simple case folding), so "Hearthvale" and
// "hearthvale" are the same text for equality, prefixes, "contains" and field counting.
#pragma once

#include <QString>

namespace platform::text {

bool equals(const QString& a, const QString& b);
bool equals(QStringView a, QStringView b);
// The order in which equals() is the same: below 0, 0 or above 0 as `a` comes before, with or
// after `b`, letter case left out.
int compare(QStringView a, QStringView b);
bool beginsWith(const QString& text, const QString& prefix);
bool contains(const QString& text, const QString& part);
// How many fields `text` has when cut at each `separator`, the separator found with the
// comparison above and occurrences counted from the left without overlapping: a text without
// it has 1 field, an empty text has 0 fields, a separator at the end makes an empty last
// field ("a\n" cut at "\n" has 2 fields). An empty separator cuts nothing.
int countFields(const QString& text, const QString& separator);
// Field `n` (from 1) of `text` cut the same way; the empty text when there is no such field.
QString nthField(const QString& text, const QString& separator, int n);

// Characters, counted as user-visible characters of the QString (UTF-16 code units for now).
QString left(const QString& text, int n);   // the first n characters (all when n > length,
                                            // none when n <= 0)
QString right(const QString& text, int n);  // the last n characters (likewise)
int length(const QString& text);

// The platform's line end: "\n".
QString lineEnd();

// Percent-encoding of a URL component: the UTF-8 bytes of `value`, with the RFC 3986
// unreserved characters (A-Z a-z 0-9 - . _ ~) kept and every other byte written as %XX
// (upper-case hex digits): "a b&c" gives "a%20b%26c", "é" gives "%C3%A9".
QString percentEncode(const QString& value);

} // namespace platform::text
