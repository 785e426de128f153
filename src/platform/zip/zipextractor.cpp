#include "platform/zip/zipextractor.h"

#include "platform/zip/extractedfiles.h"
#include "platform/zip/extractiontarget.h"
#include "platform/zip/ziphandles.h"
#include "platform/zip/zipmember.h"
#include "platform/zip/zippath.h"

#include <QSet>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform::zip {

namespace {

// Archives with fewer files than this are extracted by the calling thread alone.
constexpr size_t kFilesPerWorker = 64;
constexpr unsigned kMostWorkers = 4; // more add memory (each reads the central directory) and little speed

constexpr zip_uint64_t kNoFailure = std::numeric_limits<zip_uint64_t>::max();

// The first failure of an extraction, by member index: what a one-by-one extraction in
// central-directory order would have stopped at.
struct Failure {
    zip_uint64_t index = kNoFailure;
    QString path;
    QString reason;

    void note(zip_uint64_t at, const QString& memberPath, const QString& why)
    {
        if (at >= index)
            return;
        index = at;
        path = memberPath;
        reason = why;
    }
};

// Whether the files of an archive can be written in any order with the same result as one by
// one in order: each path is named once, stays inside, is no link, and no file's path is also
// a folder that holds something. Paths are compared without case, as the destination's file
// system may do.
bool orderDoesNotMatter(const std::vector<MemberInfo>& files, const std::vector<MemberInfo>& folders)
{
    QSet<QString> folderPaths;
    const auto addParents = [&folderPaths](const QString& path) {
        for (qsizetype slash = path.indexOf(u'/'); slash >= 0; slash = path.indexOf(u'/', slash + 1))
            folderPaths.insert(path.left(slash));
    };
    for (const MemberInfo& folder : folders) {
        const QString path = itemPath(folder).toCaseFolded();
        folderPaths.insert(path);
        addParents(path);
    }
    QSet<QString> filePaths;
    filePaths.reserve(static_cast<qsizetype>(files.size()));
    for (const MemberInfo& file : files) {
        const QString path = itemPath(file);
        const QString folded = path.toCaseFolded();
        if (file.kind != MemberKind::File || !staysInside(path) || filePaths.contains(folded))
            return false;
        filePaths.insert(folded);
        addParents(folded);
    }
    for (const QString& path : std::as_const(filePaths)) {
        if (folderPaths.contains(path))
            return false;
    }
    return true;
}

// A second handle on the archive open as `fd`: its own open file (its own position), the same
// file whatever has happened to its name since.
ZipHandle reopen(int fd)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    const int copy = ::open(self.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (copy < 0)
        return nullptr;
    struct stat a, b;
    if (::fstat(fd, &a) != 0 || ::fstat(copy, &b) != 0 || a.st_dev != b.st_dev || a.st_ino != b.st_ino
        || !S_ISREG(b.st_mode)) {
        ::close(copy);
        return nullptr;
    }
    ::fcntl(copy, F_SETFL, ::fcntl(copy, F_GETFL) & ~O_NONBLOCK);
    int code = 0;
    ZipHandle zip(zip_fdopen(copy, 0, &code));
    if (!zip)
        ::close(copy);
    return zip;
}

} // namespace

bool ZipExtractor::extract(const FileRef& archive, const FileRef& destinationFolder, ExtractedFiles* written)
{
    m_error.clear();
    if (written)
        written->clear();
    const QString archivePath = archive.absolutePath();
    auto failure = [this, written](const QString& path, const QString& reason) {
        m_error = QStringLiteral("File ") + path + QStringLiteral(": ") + reason;
        if (written)
            written->clear();
        return false;
    };

    QString reason;
    int fd = -1; // kept only to open the same file again for the workers
    ZipHandle zip = openReadOnly(archive.nativePath(), reason, &fd);
    if (!zip)
        return failure(archivePath, reason);
    const struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (destinationFolder.isNull())
        return failure(archivePath, QStringLiteral("no destination folder given"));
    ExtractionTarget target;
    reason = target.openRoot(destinationFolder.absolutePath(), true, false);
    if (!reason.isEmpty())
        return failure(archivePath, reason);
    target.recordInto(written);

    // Every member described first; one that cannot be is where the extraction stops.
    Failure first;
    std::vector<MemberInfo> members;
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    members.reserve(static_cast<size_t>(std::max<zip_int64_t>(count, 0)));
    for (zip_int64_t index = 0; index < count; ++index) {
        MemberInfo member;
        if (!readMemberInfo(zip.get(), static_cast<zip_uint64_t>(index), member, reason)) {
            first.note(static_cast<zip_uint64_t>(index), archivePath, reason);
            break;
        }
        if (!isMacMetadata(member.path))
            members.push_back(std::move(member));
    }

    std::vector<MemberInfo> folders;
    std::vector<MemberInfo> files;
    for (MemberInfo& member : members)
        (member.kind == MemberKind::Folder ? folders : files).push_back(std::move(member));
    members.clear();

    // Members one by one on this thread, in the order given, until the first failure.
    const auto inOrder = [&](const std::vector<MemberInfo>& list) {
        for (const MemberInfo& member : list) {
            if (member.index >= first.index)
                return;
            const QString why = target.extractMember(zip.get(), member, itemPath(member));
            if (!why.isEmpty()) {
                first.note(member.index, member.path, why);
                return;
            }
        }
    };

    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t workers = std::min<size_t>({cores, kMostWorkers, files.size() / kFilesPerWorker});
    if (workers < 2 || !orderDoesNotMatter(files, folders)) {
        // One by one in central-directory order.
        std::vector<MemberInfo> all;
        all.reserve(folders.size() + files.size());
        std::merge(std::make_move_iterator(folders.begin()), std::make_move_iterator(folders.end()),
                   std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()),
                   std::back_inserter(all),
                   [](const MemberInfo& a, const MemberInfo& b) { return a.index < b.index; });
        inOrder(all);
    } else {
        // The folders first, in order, then the files by several workers at once. Each worker
        // takes the next file in order, and no file after the first failure is started, so
        // every file before it is written and the failure reported is the one a one-by-one
        // extraction would have met first.
        inOrder(folders);
        std::atomic<zip_uint64_t> limit = first.index;
        std::atomic<size_t> next = 0;
        struct Worker {
            ZipHandle zip;
            ExtractionTarget target;
            ExtractedFiles record;
            Failure failure;
        };
        std::vector<std::unique_ptr<Worker>> pool;
        for (size_t w = 0; w < workers; ++w) {
            auto worker = std::make_unique<Worker>();
            worker->zip = reopen(fd);
            if (!worker->zip || !worker->target.shareRoot(target))
                break;
            if (written)
                worker->target.recordInto(&worker->record);
            pool.push_back(std::move(worker));
        }
        const auto work = [&files, &limit, &next](Worker& worker) {
            for (;;) {
                const size_t at = next.fetch_add(1, std::memory_order_relaxed);
                if (at >= files.size())
                    return;
                const MemberInfo& file = files[at];
                if (file.index >= limit.load(std::memory_order_relaxed))
                    return;
                const QString why = worker.target.extractMember(worker.zip.get(), file, itemPath(file));
                if (!why.isEmpty()) {
                    worker.failure.note(file.index, file.path, why);
                    zip_uint64_t seen = limit.load();
                    while (file.index < seen && !limit.compare_exchange_weak(seen, file.index)) {
                    }
                    return;
                }
            }
        };
        std::vector<std::thread> threads;
        for (size_t w = 1; w < pool.size(); ++w)
            threads.emplace_back(work, std::ref(*pool[w]));
        if (!pool.empty()) {
            work(*pool.front());
        } else {
            inOrder(files); // no second handle could be had: this thread alone, on the first one
        }
        for (std::thread& thread : threads)
            thread.join();
        for (const auto& worker : pool) {
            first.note(worker->failure.index, worker->failure.path, worker->failure.reason);
            if (written)
                written->m_files.insert(worker->record.m_files);
        }
    }

    if (first.index != kNoFailure)
        return failure(first.path, first.reason);
    if (written) {
        written->m_source = std::move(zip); // read only: nothing to write out
        return true;
    }
    if (zip_close(zip.get()) != 0)
        return failure(archivePath, zipErrorText(zip.get()));
    (void)zip.release(); // zip_close has freed it
    return true;
}

} // namespace platform::zip
