// Any bytes as a possible archive: the first look must stay inside the file and must never
// answer "no" where the window's own reading answers yes. That reading is
// archivefiles::openAndAsk(), the very function the archive searches settle with: the archive
// opened with ZipArchive and its folder tree asked, names as the window decodes them (through
// Qt) and compared with the system's comparison.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "mainwindow/archiveverdicts.h"
#include "platform/files.h"
#include "platform/zip/firstlook.h"

using platform::zip::Look;

namespace {

QByteArray g_file; // the input, in a private folder of this process

// Short names as well as the ones the searches ask, so that the fuzzer meets them; "k" and "s"
// have non-ASCII letters that equal them.
const QStringList kRootNames {QStringLiteral("mod_MinecraftForge.class"), QStringLiteral("k"), QStringLiteral("s")};
const QStringList kFirstItemNames {QStringLiteral("Put in mods folder"), QStringLiteral("Put in minecraft folder"),
                                   QStringLiteral("s"), QStringLiteral("k")};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char pattern[] = "/tmp/hv-fuzz-firstlook-XXXXXX";
    if (!::mkdtemp(pattern))
        abort();
    g_file = QByteArray(pattern) + "/input.zip";
    std::atexit([] {
        ::unlink(g_file.constData());
        ::rmdir(g_file.left(g_file.lastIndexOf('/')).constData());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = ::open(g_file.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size))
        abort();
    const platform::zip::FirstLookAnswers look =
        platform::zip::firstLook(fd, static_cast<qint64>(size), {kRootNames, kFirstItemNames});
    ::close(fd);
    if (look.root.size() != size_t(kRootNames.size()) || look.firstItem.size() != size_t(kFirstItemNames.size()))
        abort();

    std::vector<bool> root;
    std::vector<bool> firstItem;
    archivefiles::openAndAsk(platform::FileRef::fromNativePath(g_file), kRootNames, kFirstItemNames, root, firstItem);
    for (qsizetype i = 0; i < kRootNames.size(); ++i) {
        if (look.root[size_t(i)] == Look::No && root[size_t(i)]) {
            fprintf(stderr, "first look: no; the window: the root holds %s\n", qPrintable(kRootNames.at(i)));
            abort();
        }
    }
    for (qsizetype i = 0; i < kFirstItemNames.size(); ++i) {
        if (look.firstItem[size_t(i)] == Look::No && firstItem[size_t(i)]) {
            fprintf(stderr, "first look: no; the window: the first item holds %s\n", qPrintable(kFirstItemNames.at(i)));
            abort();
        }
    }
    return 0;
}
