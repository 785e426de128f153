// Hostile download folders: items named like archives that are no archives (link loops,
// dangling links, folders, named pipes and devices behind links, huge sparse files, empty
// files, random bytes ending in a forged end record) and files that come and go while the
// searches run. The searches return, take the real archive when one is there too, and never
// take a fake one; they change nothing in the folders.
#include <QDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "hostile/hostilesupport.h"
#include "mainwindow/wmain.h"
#include "text/loc.h"

namespace hostile {
namespace {

QByteArray realForge()
{
    return zipBytes({fileMember("mod_MinecraftForge.class", "forge entry"), fileMember("forge/ForgeHooks.class", "hooks")});
}

QByteArray realHearthvale()
{
    return zipBytes({fileMember("Hearthvale/Put in mods folder/hearthvale/languages/de/strings.txt", "de"),
                     fileMember("Hearthvale/Put in mods folder/hearthvale/readme.txt", "the mod")});
}

// An end-of-central-directory record: `entries` members, a directory of `size` bytes at `offset`.
QByteArray endRecord(quint16 entries, quint32 size, quint32 offset)
{
    QByteArray record("PK\x05\x06", 4);
    record += QByteArray(4, '\0'); // disk numbers
    for (quint16 value : {entries, entries})
        record += char(value & 0xff), record += char(value >> 8);
    QByteArray tail(8, '\0');
    put32At(tail, 0, size);
    put32At(tail, 4, offset);
    record += tail;
    record += QByteArray(2, '\0'); // no comment
    return record;
}

QByteArray randomBytes(int size, unsigned seed)
{
    std::mt19937 generator(seed);
    QByteArray bytes(size, '\0');
    for (char& byte : bytes)
        byte = char(generator() & 0xff);
    return bytes;
}

// Makes a sparse file of `size` bytes ending in `tail`; false when the file system cannot.
bool sparseFile(const FileRef& file, qint64 size, const QByteArray& tail = {})
{
    const int fd = ::open(file.nativePath().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = ::ftruncate(fd, size) == 0;
    if (ok && !tail.isEmpty())
        ok = ::pwrite(fd, tail.constData(), size_t(tail.size()), size - tail.size()) == tail.size();
    ::close(fd);
    return ok;
}

// Opens every named pipe given for writing if the guarded code has not returned after a
// while, so that a search that waits on a pipe fails the test instead of hanging it. Such an
// open (without waiting) succeeds only while a reader has the pipe open: a search that is
// merely slow leaves none and is not counted as waiting on a pipe.
class PipeWatchdog {
public:
    explicit PipeWatchdog(QList<QByteArray> pipes) : m_pipes(std::move(pipes))
    {
        m_thread = std::thread([this] {
            std::unique_lock lock(m_mutex);
            while (!m_done.wait_for(lock, std::chrono::seconds(20), [this] { return m_finished; })) {
                for (const QByteArray& path : m_pipes) {
                    const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
                    if (fd >= 0) {
                        m_unblocked = true;
                        ::close(fd);
                    }
                }
            }
        });
    }
    ~PipeWatchdog() { finish(); }
    // True when the guarded code had to be unblocked: it held a pipe open for reading.
    bool finish()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        return m_unblocked;
    }

private:
    QList<QByteArray> m_pipes;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    bool m_unblocked = false;
    std::thread m_thread;
};

struct Places {
    FileRef desktop;
    FileRef downloads;
    FileRef elsewhere;
};

struct FolderCase {
    const char* name;
    // Lays the hostile items down; false (with a reason in `skip`) when the environment cannot.
    std::function<bool(const Places&, QString& skip)> lay;
};

void PrintTo(const FolderCase& c, std::ostream* os)
{
    *os << c.name;
}

bool link(const FileRef& at, const QByteArray& target)
{
    return ::symlink(target.constData(), at.nativePath().constData()) == 0;
}

// The names hostile items take: a Hearthvale name of a higher version than the real archive
// (so it would win the ranking if it were taken), and Forge names met before the real one.
const QString kFakeHearthvale = QStringLiteral("Hearthvale9.0.0.zip");
const QString kFakeForge = QStringLiteral("forge.zip");

const FolderCase kFolderCases[] = {
    {"LinkLoops",
     [](const Places& p, QString&) {
         return link(p.downloads.child(kFakeHearthvale), "Hearthvale9.0.1.zip")
                && link(p.downloads.child("Hearthvale9.0.1.zip"), kFakeHearthvale.toUtf8())
                && link(p.desktop.child(kFakeForge), "forge-b.zip") && link(p.desktop.child("forge-b.zip"), kFakeForge.toUtf8())
                && link(p.desktop.child("forge-self.zip"), "forge-self.zip");
     }},
    {"DanglingLinks",
     [](const Places& p, QString&) {
         return link(p.downloads.child(kFakeHearthvale), "gone/Hearthvale9.0.0.zip")
                && link(p.desktop.child(kFakeForge), p.elsewhere.child("deleted-forge.zip").nativePath());
     }},
    {"FoldersNamedLikeArchives",
     [](const Places& p, QString&) {
         const Tree inside = {{"Hearthvale/Put in mods folder/hearthvale/readme.txt", "looks like an archive"},
                              {"mod_MinecraftForge.class", "forge entry"}};
         makeTree(p.downloads.child(kFakeHearthvale), inside);
         makeTree(p.desktop.child(kFakeForge), inside);
         return true;
     }},
    {"LinksToFolders",
     [](const Places& p, QString&) {
         makeTree(p.elsewhere.child("Hearthvale9.9.9.zip"), {{"Hearthvale/Put in mods folder/x", "x"}});
         return link(p.downloads.child(kFakeHearthvale), p.elsewhere.child("Hearthvale9.9.9.zip").nativePath())
                && link(p.desktop.child(kFakeForge), ".") && link(p.desktop.child("forge-up.zip"), "..");
     }},
    // Pipes nobody writes to: opening one for reading would wait for ever.
    {"LinksToNamedPipes",
     [](const Places& p, QString&) {
         makeTree(p.elsewhere, {{"pipe.zip", "fifo"}});
         return link(p.downloads.child(kFakeHearthvale), p.elsewhere.child("pipe.zip").nativePath())
                && link(p.desktop.child(kFakeForge), p.elsewhere.child("pipe.zip").nativePath());
     }},
    {"LinksToDevices",
     [](const Places& p, QString& skip) {
         struct stat st;
         if (::stat("/dev/zero", &st) != 0 || !S_ISCHR(st.st_mode)) {
             skip = QStringLiteral("/dev/zero is not available here");
             return false;
         }
         return link(p.downloads.child(kFakeHearthvale), "/dev/zero") && link(p.desktop.child(kFakeForge), "/dev/urandom");
     }},
    {"TenGigabyteSparseFiles",
     [](const Places& p, QString& skip) {
         const qint64 size = 10ll << 30;
         if (!sparseFile(p.downloads.child(kFakeHearthvale), size) || !sparseFile(p.desktop.child(kFakeForge), size)
             || !sparseFile(p.desktop.child("forge-record.zip"), size, endRecord(1, 46, 0))) {
             skip = QStringLiteral("the file system cannot hold a 10 GB sparse file");
             return false;
         }
         return true;
     }},
    {"ZeroLengthFiles",
     [](const Places& p, QString&) {
         return testsupport::writeBytes(p.downloads.child(kFakeHearthvale), {})
                && testsupport::writeBytes(p.desktop.child(kFakeForge), {});
     }},
    {"RandomBytesWithAForgedEndRecord",
     [](const Places& p, QString&) {
         const QByteArray a = randomBytes(65536, 1) + endRecord(3, 200, 60000);
         const QByteArray b = randomBytes(4096, 2) + endRecord(0xffff, 0xffffffffu, 0xffffffffu);
         const QByteArray c = randomBytes(300, 3) + endRecord(1, 46, 0);
         return testsupport::writeBytes(p.downloads.child(kFakeHearthvale), a)
                && testsupport::writeBytes(p.downloads.child("Hearthvale9.0.1.zip"), b)
                && testsupport::writeBytes(p.desktop.child(kFakeForge), c)
                && testsupport::writeBytes(p.desktop.child("forge-b.zip"), b);
     }},
    // A valid archive without members: neither kind.
    {"EndRecordOnly",
     [](const Places& p, QString&) {
         return testsupport::writeBytes(p.downloads.child(kFakeHearthvale), endRecord(0, 0, 0))
                && testsupport::writeBytes(p.desktop.child(kFakeForge), endRecord(0, 0, 0));
     }},
};

class HostileFolderTest : public HostileFixture, public ::testing::WithParamInterface<FolderCase> {
protected:
    QList<QByteArray> pipesUnder(const FileRef& root)
    {
        QList<QByteArray> pipes;
        const Tree tree = readTree(root);
        for (auto it = tree.begin(); it != tree.end(); ++it)
            if (it.value() == QLatin1String("fifo"))
                pipes << root.nativePath() + '/' + it.key().toUtf8();
        return pipes;
    }
};

TEST_P(HostileFolderTest, SearchesReturnAndTakeOnlyRealArchives)
{
    const FolderCase& c = GetParam();
    const Places places{home().desktop(), home().at(QStringLiteral("Downloads")), elsewhere()};
    ASSERT_TRUE(QDir().mkpath(places.downloads.absolutePath()));
    QString skip;
    if (!c.lay(places, skip)) {
        if (!skip.isEmpty())
            GTEST_SKIP() << skip.toStdString();
        FAIL() << "cannot lay the items down: " << std::strerror(errno);
    }
    const Tree before = readTree(home().root());
    PipeWatchdog watchdog(pipesUnder(home().root()));

    // Nothing real: the searches of the open event take nothing.
    WMain* w = openWindow();
    EXPECT_TRUE(w->forgefile.isNull()) << w->forgefile.absolutePath().toStdString();
    EXPECT_TRUE(w->hearthvalefile.isNull()) << w->hearthvalefile.absolutePath().toStdString();
    EXPECT_EQ(logLines(), QStringList());

    // The real archives join them: the next tick takes those.
    const FileRef forge = home().writeFile(QStringLiteral("Downloads/zz-forge-real.zip"), realForge());
    const FileRef hearthvale = home().writeFile(QStringLiteral("Downloads/Hearthvale4.3.2.zip"), realHearthvale());
    w->TMFileAutoDetect_Action(w->TMFileAutoDetect());
    EXPECT_EQ(w->forgefile, forge);
    EXPECT_EQ(w->hearthvalefile, hearthvale);
    EXPECT_EQ(logLines(), (QStringList{loc::foundvalidhearthvale() + hearthvale.absolutePath(),
                                      loc::foundvalidforge() + forge.absolutePath()}));

    // The choosers refuse the fakes too.
    dialogs.openFileAnswers.push_back(places.desktop.child(kFakeForge));
    dialogs.openFileAnswers.push_back(places.downloads.child(kFakeHearthvale));
    w->PBForgeSelect_Action(w->PBForgeSelect());
    w->PBModLoaderSelect1_Action(w->PBModLoaderSelect1());
    EXPECT_EQ(dialogs.beeps, 2);
    EXPECT_EQ(w->forgefile, forge);
    EXPECT_EQ(w->hearthvalefile, hearthvale);

    EXPECT_FALSE(watchdog.finish()) << "a search waited on a named pipe";
    Tree after = readTree(home().root());
    after.remove(QStringLiteral("home/Downloads/zz-forge-real.zip"));
    after.remove(QStringLiteral("home/Downloads/Hearthvale4.3.2.zip"));
    EXPECT_EQ(treeDiff(before, after), QString()) << "the searches change nothing";
}

INSTANTIATE_TEST_SUITE_P(Folders, HostileFolderTest, ::testing::ValuesIn(kFolderCases),
                         [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

// Files that come and go while the searches run: a writer thread keeps making, cutting and
// deleting fake archives (half-written archives of either kind, empty files, pipes, a name that
// is now a file and now a pipe) in the desktop and Downloads. Every search returns and takes
// the real archives, which lie unchanged in Documents. (Within one folder a search walks the
// items by place, so an item removed before the place reached may let the next one go unseen
// until the next search: the real archives lie in a folder of their own.)
TEST_F(HostileFixture, FilesThatComeAndGoDuringTheSearches)
{
    const FileRef downloads = home().at(QStringLiteral("Downloads"));
    ASSERT_TRUE(QDir().mkpath(downloads.absolutePath()));
    const FileRef forge = home().writeFile(QStringLiteral("Documents/zz-forge-real.zip"), realForge());
    const FileRef hearthvale = home().writeFile(QStringLiteral("Documents/Hearthvale4.3.2.zip"), realHearthvale());
    const QByteArray halfForge = realForge().left(realForge().size() / 2);
    const QByteArray halfHearthvale = realHearthvale().left(realHearthvale().size() - 10);

    const QList<QByteArray> folders{home().desktop().nativePath(), downloads.nativePath()};
    std::atomic<bool> stop{false};
    std::atomic<long> changes{0};
    std::thread writer([&] {
        for (unsigned round = 0; !stop; ++round) {
            const QByteArray folder = folders.at(round % 2);
            const QByteArray forgeName = folder + "/a-forge-" + QByteArray::number(round % 7) + ".zip";
            const QByteArray hvName = folder + "/Hearthvale9.9." + QByteArray::number(round % 5) + ".zip";
            const QByteArray pipeName = folder + "/Hearthvale9.8." + QByteArray::number(round % 3) + ".zip";
            // A name that is a half-written archive one moment and a named pipe the next.
            const QByteArray turncoat = folder + "/Hearthvale9.7.0.zip";
            switch (round % 4) {
            case 0:
                testsupport::writeBytes(QString::fromUtf8(forgeName), halfForge);
                testsupport::writeBytes(QString::fromUtf8(hvName), halfHearthvale);
                ::unlink(turncoat.constData());
                testsupport::writeBytes(QString::fromUtf8(turncoat), halfHearthvale);
                break;
            case 1:
                ::unlink(forgeName.constData());
                ::truncate(hvName.constData(), 0);
                ::mkfifo(pipeName.constData(), 0644);
                ::unlink(turncoat.constData());
                ::mkfifo(turncoat.constData(), 0644);
                break;
            case 2:
                ::rename(hvName.constData(), (hvName + ".tmp").constData());
                ::unlink(pipeName.constData());
                break;
            default:
                ::unlink(hvName.constData());
                ::unlink((hvName + ".tmp").constData());
                break;
            }
            ++changes;
        }
    });

    QList<QByteArray> pipes;
    for (const QByteArray& folder : folders) {
        pipes << folder + "/Hearthvale9.7.0.zip";
        for (int i = 0; i < 3; ++i)
            pipes << folder + "/Hearthvale9.8." + QByteArray::number(i) + ".zip";
    }
    PipeWatchdog watchdog(pipes);

    WMain* w = openWindow();
    EXPECT_EQ(w->forgefile, forge);
    EXPECT_EQ(w->hearthvalefile, hearthvale);
    for (int i = 0; i < 100; ++i) {
        w->forgefile = FileRef();
        w->hearthvalefile = FileRef();
        w->formerbestfile = FileRef();
        w->TMFileAutoDetect_Action(w->TMFileAutoDetect());
        EXPECT_EQ(w->forgefile, forge) << "search " << i;
        EXPECT_EQ(w->hearthvalefile, hearthvale) << "search " << i;
        if (HasFailure())
            break;
    }
    stop = true;
    writer.join();
    EXPECT_FALSE(watchdog.finish()) << "a search waited on a named pipe";
    EXPECT_GT(changes.load(), 0);
}

} // namespace
} // namespace hostile
