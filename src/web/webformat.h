// Text helpers of the web services: the latest-version file, the megabyte counter of the
// progress window and the test that a version text can name a download.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace web {

// Cuts a text into lines at the platform's line end. A line end closes the line before it: a
// text that ends with a line end has no empty line after it ("a\nb\n" and "a\nb" are both
// the lines "a", "b"), like the platform's line-based text files; an empty text has no lines.
QStringList splitLines(const QString& text);

// The body of the latest-version file as its lines: taken as UTF-8, every line end (CR LF,
// CR, LF) made the platform's one, the four characters \r\n made a line end, \" made ",
// every other backslash dropped, then cut with splitLines().
QStringList versionFileLines(const QByteArray& body);

// Line `number` (counted from 1) of `lines`; empty when there is no such line.
QString line(const QStringList& lines, int number);

// A byte count as megabytes of 1,000,000 bytes, rounded to one decimal (half away from zero)
// and always written with that one decimal: 1,234,567 -> "1.2", 300,000,000 -> "300.0".
QString megabyteFigure(qint64 bytes);
// The progress label: "1.2/5.4MB".
QString progressText(qint64 received, qint64 total);

// The longest version text a direct download accepts, in characters.
inline constexpr qsizetype kMaxDownloadableVersionLength = 32;

// Whether a version text may name a direct download: it goes into a file name and a URL path,
// so it must be one to kMaxDownloadableVersionLength of A-Z a-z 0-9 "." "_" "-", and neither
// "." nor "..". The length is looked at first, so a text of any size is refused at once.
bool isDownloadableVersion(const QString& version);

} // namespace web
