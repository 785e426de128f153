// The latest-version file reader: any body cuts into lines without crashing, the cut lines
// hold no line end, and line() answers for any number.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QStringList>

#include "platform/text.h"
#include "web/webformat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QStringList lines = web::versionFileLines(body);
    const QString end = platform::text::lineEnd();
    for (const QString& l : lines) {
        if (l.contains(end) || l.contains(QChar(u'\\')))
            abort();
    }
    for (int n = -1; n <= lines.size() + 1; ++n)
        web::line(lines, n);
    if (!lines.isEmpty()) {
        web::isDownloadableVersion(web::line(lines, 1));
        // Cutting the text rebuilt from the lines (each closed by a line end) gives them back.
        if (web::splitLines(lines.join(end) + end) != lines)
            abort();
    }
    return 0;
}
