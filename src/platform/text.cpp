/*
 * Case-insensitive text helpers built on Qt's QString comparisons. Fields are cut by repeated
 * searches for the separator that never overlap, and countFields and nthField both search through
 * findSeparator, so they always cut the text at the same places.
 */
#include "platform/text.h"

namespace platform::text {
namespace {

// Start of the next occurrence of `separator` at or after `from`, or -1.
qsizetype findSeparator(const QString& text, const QString& separator, qsizetype from)
{
    // The search uses the same case-insensitive comparison as equals(), so "A" cuts "xay" into two
    // fields.
    return text.indexOf(separator, from, Qt::CaseInsensitive);
}

} // namespace

bool equals(const QString& a, const QString& b)
{
    return equals(QStringView(a), QStringView(b));
}

bool equals(QStringView a, QStringView b)
{
    return compare(a, b) == 0;
}

int compare(QStringView a, QStringView b)
{
    return a.compare(b, Qt::CaseInsensitive);
}

bool beginsWith(const QString& text, const QString& prefix)
{
    return text.startsWith(prefix, Qt::CaseInsensitive);
}

bool contains(const QString& text, const QString& part)
{
    return text.contains(part, Qt::CaseInsensitive);
}

int countFields(const QString& text, const QString& separator)
{
    if (text.isEmpty())
        return 0;
    if (separator.isEmpty())
        return 1;
    int fields = 1;
    // Each search resumes after the whole separator, so matches never overlap: "aaa" cut at "aa"
    // finds one match at 0, then none from 2, giving 2 fields.
    for (qsizetype at = findSeparator(text, separator, 0); at >= 0;
         at = findSeparator(text, separator, at + separator.size()))
        ++fields;
    return fields;
}

QString nthField(const QString& text, const QString& separator, int n)
{
    if (n < 1 || text.isEmpty())
        return {};
    if (separator.isEmpty())
        return n == 1 ? text : QString();
    qsizetype start = 0;
    // Skips n-1 separators. For "a,b,c" and n = 3, start moves to 2 and then to 4; no separator
    // follows, so mid(4, -1) gives "c".
    for (int field = 1; field < n; ++field) {
        const qsizetype at = findSeparator(text, separator, start);
        if (at < 0)
            return {};
        start = at + separator.size();
    }
    const qsizetype end = findSeparator(text, separator, start);
    return text.mid(start, end < 0 ? -1 : end - start);
}

QString left(const QString& text, int n)
{
    // The guard matters because QString::left returns the whole string for a negative count, while
    // here any n <= 0 gives the empty text.
    return n <= 0 ? QString() : text.left(n);
}

QString right(const QString& text, int n)
{
    return n <= 0 ? QString() : text.right(n);
}

int length(const QString& text)
{
    return int(text.size());
}

QString lineEnd()
{
    return QStringLiteral("\n");
}

QString percentEncode(const QString& value)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray bytes = value.toUtf8();
    QString encoded;
    // Three characters per byte is the longest the result can get, so appending never reallocates.
    encoded.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')
                                || (b >= '0' && b <= '9') || b == '-' || b == '.' || b == '_'
                                || b == '~';
        if (unreserved) {
            encoded += QLatin1Char(char(b));
        } else {
            encoded += QLatin1Char('%');
            // The high nibble comes first, then the low one: the byte 0xC3 becomes "%C3".
            encoded += QLatin1Char(hex[b >> 4]);
            encoded += QLatin1Char(hex[b & 0xF]);
        }
    }
    return encoded;
}

} // namespace platform::text
