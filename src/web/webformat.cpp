/*
 * Text helpers for the web code: splitting the version file into lines, megabyte progress figures,
 * and the check on a version used in a file name and URL.
 */
#include "web/webformat.h"

#include <cmath>

#include "platform/text.h"

namespace web {

QStringList splitLines(const QString& text)
{
    const QString end = platform::text::lineEnd();
    if (text.isEmpty())
        return {};
    QStringList lines = text.split(end);
    // A final line end closes the last line instead of starting an empty one: with lineEnd "\n",
    // "a\nb\n" gives two lines.
    if (text.endsWith(end))
        lines.removeLast();
    return lines;
}

QStringList versionFileLines(const QByteArray& body)
{
    const QString end = platform::text::lineEnd();
    QString text = QString::fromUtf8(body);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QChar(u'\r'), QChar(u'\n'));
    if (end != QLatin1String("\n"))
        text.replace(QStringLiteral("\n"), end);
    // Escaped line ends written as backslash, r, backslash, n also end lines; any backslash left
    // afterwards is dropped.
    text.replace(QStringLiteral("\\r\\n"), end);
    text.replace(QStringLiteral("\\\""), QStringLiteral("\""));
    text.remove(QChar(u'\\'));
    return splitLines(text);
}

QString line(const QStringList& lines, int number)
{
    return number >= 1 && number <= lines.size() ? lines.at(number - 1) : QString();
}

QString megabyteFigure(qint64 bytes)
{
    // In floating point: a 64-bit count times ten never wraps round to a negative figure.
    const double tenths = std::round(double(bytes) * 10.0 / 1000000.0);
    return QString::number(tenths / 10.0, 'f', 1);
}

QString progressText(qint64 received, qint64 total)
{
    return megabyteFigure(received) + QStringLiteral("/") + megabyteFigure(total) + QStringLiteral("MB");
}

bool isDownloadableVersion(const QString& version)
{
    if (version.isEmpty() || version.size() > kMaxDownloadableVersionLength)
        return false;
    // Refused because they would act as path steps in the file name and URL.
    if (version == QLatin1String(".") || version == QLatin1String(".."))
        return false;
    for (QChar c : version) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9')
                        || u == u'.' || u == u'_' || u == u'-';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace web
