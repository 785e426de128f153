#include "mainwindow/versions.h"

#include <cmath>
#include <limits>

#include <QStringList>

#include "mainwindow/wmain.h"
#include "platform/text.h"

namespace versions {
namespace {

constexpr qint32 kMax = std::numeric_limits<qint32>::max();
constexpr qint32 kMin = std::numeric_limits<qint32>::min();

// The number written at the start of a field: leading blanks are skipped, then ASCII digits are
// read up to the first other character. No digits (empty text, a sign, a letter) reads as 0.
double leadingNumber(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    double value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            break;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// Conversions to 32 bits saturate: a total beyond the 32-bit range (a major of 215 or more, or
// fields large enough to carry that far) becomes the largest number rather than wrapping to a
// negative one. Ordering therefore never inverts: an absurdly large version still ranks at the
// top, tied with every other such version, instead of ranking below 0.1.
qint32 toInt32(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(kMax))
        return kMax;
    if (value <= static_cast<double>(kMin))
        return kMin;
    return static_cast<qint32>(value); // whole numbers for digit fields: exact
}

qint32 addSaturating(qint32 total, qint32 amount)
{
    const qint64 sum = static_cast<qint64>(total) + amount;
    if (sum > kMax)
        return kMax;
    if (sum < kMin)
        return kMin;
    return static_cast<qint32>(sum);
}

// The code of the first character of the lower-cased text; 0 for an empty text.
char16_t lowerCode(const QString& text)
{
    const QString lower = text.toLower();
    return lower.isEmpty() ? u'\0' : lower.at(0).unicode();
}

bool isLetter(char16_t c) { return c >= u'a' && c <= u'z'; }
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

} // namespace

qint32 calculateVersionAsInt(const QString& version)
{
    const QStringList fields = version.split(QLatin1Char('.'));
    auto field = [&fields](int n) { return n <= fields.size() ? fields.at(n - 1) : QString(); };

    // Major: 10,000,000 per unit; minor: 100,000 per unit; no carry protection between fields.
    qint32 total = toInt32(leadingNumber(field(1)) * 100 * 100 * 1000);
    total = toInt32(leadingNumber(field(2)) * 100 * 1000 + total);

    // Third field: a number, optionally followed by one letter (1 per letter) or by one letter
    // and one digit (10 per letter plus digit + 1).
    namespace text = platform::text;
    const QString third = field(3);
    const int length = text::length(third);
    const char16_t last = lowerCode(text::right(third, 1));
    const char16_t beforeLast = lowerCode(text::left(text::right(third, 2), 1));

    if (isLetter(beforeLast) && isDigit(last)) {
        total = toInt32(leadingNumber(text::left(third, length - 2)) * 1000 + total);
        total = addSaturating(total, (beforeLast - u'a' + 1) * 10);
        total = addSaturating(total, last - u'0' + 1);
    } else if (isLetter(last)) {
        total = toInt32(leadingNumber(text::left(third, length - 1)) * 1000 + total);
        total = addSaturating(total, last - u'a' + 1);
    } else {
        total = toInt32(leadingNumber(third) * 1000 + total);
    }
    return total;
}

} // namespace versions

qint32 WMain::Calculateversionasint(const QString& version)
{
    return versions::calculateVersionAsInt(version);
}
