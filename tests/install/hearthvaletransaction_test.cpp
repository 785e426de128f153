// Hearthvale installations that do not run to their end: killed at any moment, two at once,
// a file system that fills up. Whatever happens, every item of `mods` under its own name is
// the old one or the new one, whole, and the next run leaves the whole new installation and
// no hidden leftovers.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QSet>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <algorithm>
#include <functional>
#include <iostream>
#include <string>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "install/configedits.h"
#include "install/stagedcommit.h"
#include "mainwindow/wmain.h"
#include "platform/durable.h"
#include "support/childprocess.h"
#include "support/installchild.h"
#include "support/installfixture.h"
#include "support/zipfixture.h"
#include "text/loc.h"

namespace {

using installtest::Report;
using installtest::TreeLayout;
using platform::FileRef;

const QString kTop = QStringLiteral("Hearthvale4.3.2/Put in mods folder/");

// The old installation: a hearthvale folder of many files (its deletion takes a while), the
// player's configuration, an old Hearthvale file and another mod.
TreeLayout oldInstallation()
{
    TreeLayout tree = {{"hearthvale-custom/config-custom.txt", "my old config"},
                       {"hearthvale4.1.zip", "old archive"},
                       {"other-mod.zip", "other"}};
    for (int i = 0; i < 150; ++i)
        tree.insert(QStringLiteral("hearthvale/old/%1/file%2.txt").arg(i % 20).arg(i), QStringLiteral("old %1").arg(i));
    return tree;
}

// What the new archive puts into mods: a hearthvale folder of many files (so that a kill can
// land while it is being unpacked), its own hearthvale-custom and a file.
TreeLayout newItems(int files = 600)
{
    TreeLayout tree = {{"hearthvale-custom/config-custom.txt", "shipped config"},
                       {"hearthvale4.3.2-readme.txt", "read me"}};
    for (int i = 0; i < files; ++i)
        tree.insert(QStringLiteral("hearthvale/new/%1/file%2.txt").arg(i % 30).arg(i),
                    QStringLiteral("new %1 ").arg(i).repeated(40));
    return tree;
}

// mods after a whole installation of `items` over the old installation: the player's other mod
// stays, and so does the old configuration while the box "leave hearthvale-custom" is checked.
TreeLayout wholeNew(const TreeLayout& items, bool keepCustom = true)
{
    TreeLayout tree = items;
    if (keepCustom)
        tree.insert(QStringLiteral("hearthvale-custom/config-custom.txt"), QStringLiteral("my old config"));
    tree.insert(QStringLiteral("other-mod.zip"), QStringLiteral("other"));
    return tree;
}

void printOutcomes(const char* what, const QMap<QString, int>& outcomes)
{
    std::cout << "[          ] " << what << ':';
    for (auto it = outcomes.begin(); it != outcomes.end(); ++it)
        std::cout << ' ' << it.key().toStdString() << '=' << it.value();
    std::cout << std::endl;
}

// Splits a tree of mods by its top-level items; items whose name begins with "." are hidden.
QMap<QString, TreeLayout> byItem(const TreeLayout& tree)
{
    QMap<QString, TreeLayout> items;
    for (auto it = tree.begin(); it != tree.end(); ++it) {
        const QString top = it.key().section(u'/', 0, 0);
        items[top].insert(it.key(), it.value());
    }
    return items;
}

QStringList hiddenItems(const FileRef& folder)
{
    QStringList names;
    if (DIR* dir = ::opendir(folder.nativePath().constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            const QString name = QString::fromUtf8(entry->d_name);
            if (name.startsWith(u'.') && name != QLatin1String(".") && name != QLatin1String(".."))
                names << name;
        }
        ::closedir(dir);
    }
    return names;
}

struct timespec modified(const FileRef& item)
{
    struct stat st {};
    ::lstat(item.nativePath().constData(), &st);
    return st.st_mtim;
}

bool operator!=(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec != b.tv_sec || a.tv_nsec != b.tv_nsec;
}

long long nowUs()
{
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

class HearthvaleTransactionTest : public installtest::InstallFixture {
protected:
    void SetUp() override
    {
        InstallFixture::SetUp();
        mods = minecraft().child(QStringLiteral("mods"));
        const FileRef bin = minecraft().child(QStringLiteral("bin"));
        ASSERT_TRUE(QDir().mkpath(bin.absolutePath()));
        testsupport::ZipFixture jar;
        jar.addFile(QStringLiteral("mod_MinecraftForge.class"), "forge");
        ASSERT_TRUE(jar.write(bin.child(QStringLiteral("minecraft.jar")).absolutePath()));
    }

    FileRef writeArchive(const TreeLayout& items)
    {
        testsupport::ZipFixture zip;
        for (auto it = items.begin(); it != items.end(); ++it)
            zip.addFile(kTop + it.key(), it.value().toUtf8());
        const FileRef file = archives().child(QStringLiteral("Hearthvale4.3.2.zip"));
        EXPECT_TRUE(zip.write(file.absolutePath()));
        return file;
    }

    // Lays the old installation down afresh.
    void layOld()
    {
        ASSERT_EQ(testsupport::removeTree(mods), 0);
        installtest::makeTree(mods, oldInstallation());
    }

    // Judges mods against the old installation and the whole new one (`expectedNew`): "old",
    // "new", or what is wrong. Hidden items (names beginning with ".") are left out. A state
    // where some items are old and others new, or one is missing, is wrong: the status would
    // read one version over the files of another.
    QString judge(const TreeLayout& expectedNew)
    {
        TreeLayout now;
        const TreeLayout all = installtest::readTree(mods);
        for (auto it = all.begin(); it != all.end(); ++it)
            if (!it.key().startsWith(u'.'))
                now.insert(it.key(), it.value());
        if (now == oldInstallation())
            return QStringLiteral("old");
        if (now == expectedNew)
            return QStringLiteral("new");
        const auto oldItems = byItem(oldInstallation());
        const auto newItems = byItem(expectedNew);
        const auto nowItems = byItem(now);
        QStringList what;
        QSet<QString> names;
        for (const auto* items : {&oldItems, &newItems, &nowItems})
            for (const QString& name : items->keys())
                names.insert(name);
        QStringList sorted = names.values();
        sorted.sort();
        for (const QString& name : sorted) {
            const TreeLayout item = nowItems.value(name);
            const bool isOld = oldItems.contains(name) && item == oldItems.value(name);
            const bool isNew = newItems.contains(name) && item == newItems.value(name);
            what << name + QStringLiteral(": ")
                        + (isOld && isNew ? QStringLiteral("same")
                           : isOld        ? QStringLiteral("old")
                           : isNew        ? QStringLiteral("new")
                           : item.isEmpty() ? QStringLiteral("missing")
                                            : QStringLiteral("broken (%1 entries)").arg(item.size()));
        }
        return QStringLiteral("neither: ") + what.join(QStringLiteral(", "));
    }

    // A fresh detection, as a new window would make it.
    std::pair<bool, QString> detected(WMain* w)
    {
        w->hearthvaleok = false;
        w->hearthvaleversion.clear();
        w->Checkstatus();
        return {w->hearthvaleok, w->hearthvaleversion};
    }

    // Starts a child that installs `archive`; waits until it begins to change mods (mods or
    // mods/hearthvale changes) and returns that moment, or -1 when it ended first.
    long long startedChanging(testsupport::ChildProcess& child)
    {
        const timespec modsBefore = modified(mods);
        const timespec hearthvaleBefore = modified(mods.child(QStringLiteral("hearthvale")));
        const long long deadline = nowUs() + 120000000;
        while (nowUs() < deadline) {
            if (modified(mods) != modsBefore || modified(mods.child(QStringLiteral("hearthvale"))) != hearthvaleBefore)
                return nowUs();
            const struct timespec pause = {0, 100000};
            ::nanosleep(&pause, nullptr);
        }
        (void)child;
        return -1;
    }

    // A small installation (ten files), the whole new mods it gives, and the environment of a
    // child that installs it.
    struct SmallInstallation {
        TreeLayout expectedNew;
        QMap<QByteArray, QByteArray> environment;
    };
    SmallInstallation smallInstallation()
    {
        const TreeLayout items = newItems(10);
        const FileRef archive = writeArchive(items);
        const FileRef result = home().root().child(QStringLiteral("result.txt"));
        return {wholeNew(items), testsupport::installChildEnvironment("hearthvale", archive, minecraft(), result)};
    }

    FileRef mods;
};

// A kill at many points of the run, then a second run: see the file comment.
TEST_F(HearthvaleTransactionTest, AKilledRunLeavesTheOldOrTheWholeNewInstallation)
{
    const TreeLayout items = newItems();
    const FileRef archive = writeArchive(items);
    // The box "leave hearthvale-custom" is checked in the child, as when the window opens.
    const TreeLayout expectedNew = wholeNew(items);
    const FileRef result = home().root().child(QStringLiteral("result.txt"));
    const auto environment = testsupport::installChildEnvironment("hearthvale", archive, minecraft(), result);

    WMain* w = start();
    layOld();
    const auto oldStatus = detected(w);

    // How long an uninterrupted run takes from its first change of mods until its last item
    // stands in mods, with a margin for what follows (the old installation's deletion).
    long long length = 0;
    {
        testsupport::ChildProcess child("InstallChild.Run", environment);
        const long long began = startedChanging(child);
        ASSERT_GE(began, 0);
        const FileRef last = mods.child(QStringLiteral("hearthvale4.3.2-readme.txt"));
        while (!last.exists() && nowUs() - began < 120000000)
            ::usleep(100);
        length = (nowUs() - began) * 3 / 2;
        ASSERT_TRUE(testsupport::ChildProcess::succeeded(child.wait()));
        ASSERT_EQ(judge(expectedNew), QStringLiteral("new"));
    }
    const auto newStatus = detected(w);
    ASSERT_TRUE(newStatus.first);

    constexpr int kSteps = 10;
    QMap<QString, int> outcomes;
    for (int step = 0; step <= kSteps; ++step) {
        const long long delay = length * step / kSteps;
        SCOPED_TRACE(QStringLiteral("killed %1 us after the first change").arg(delay).toStdString());
        layOld();
        testsupport::ChildProcess child("InstallChild.Run", environment);
        const long long began = startedChanging(child);
        ASSERT_GE(began, 0);
        const long long due = began + delay - nowUs();
        if (due > 0) {
            const struct timespec pause = {time_t(due / 1000000), long(due % 1000000) * 1000};
            ::nanosleep(&pause, nullptr);
        }
        child.killAfter(0);

        // The next start finishes or undoes what the kill left, before it shows the status.
        const auto status = detected(w);
        const QString state = judge(expectedNew);
        outcomes[(state.contains(u' ') ? QStringLiteral("broken") : state)
                 + (hiddenItems(mods).isEmpty() ? QString() : QStringLiteral("+leftover"))]++;
        EXPECT_TRUE(state == QLatin1String("old") || state == QLatin1String("new")) << state.toStdString();
        EXPECT_EQ(status, state == QLatin1String("old") ? oldStatus : newStatus);
        EXPECT_EQ(hiddenItems(mods), QStringList());

        // The second run, uninterrupted, here.
        w->minecraftfolder = minecraft();
        w->hearthvalefile = archive;
        w->installhearthvale();
        EXPECT_EQ(judge(expectedNew), QStringLiteral("new"));
        EXPECT_EQ(hiddenItems(mods), QStringList()) << "the leftovers of the killed run are gone";
        EXPECT_EQ(detected(w), newStatus);
    }
    printOutcomes("outcomes of the kills", outcomes);
}

// Two installers started at once on the same Minecraft folder: one installs, the other is told
// that an installation is running (or they run one after the other); the end is whole.
TEST_F(HearthvaleTransactionTest, TwoInstallersAtOnce)
{
    const TreeLayout items = newItems();
    const FileRef archive = writeArchive(items);
    const TreeLayout expectedNew = wholeNew(items);
    const FileRef resultA = home().root().child(QStringLiteral("resultA.txt"));
    const FileRef resultB = home().root().child(QStringLiteral("resultB.txt"));
    const QString running = QStringLiteral("box: ") + loc::installationrunning();
    const QString success = QStringLiteral("log: ") + loc::hearthvalesuccess();

    int refused = 0;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        layOld();
        testsupport::ChildProcess a("InstallChild.Run",
                                    testsupport::installChildEnvironment("hearthvale", archive, minecraft(), resultA));
        testsupport::ChildProcess b("InstallChild.Run",
                                    testsupport::installChildEnvironment("hearthvale", archive, minecraft(), resultB));
        ASSERT_TRUE(testsupport::ChildProcess::succeeded(a.wait()));
        ASSERT_TRUE(testsupport::ChildProcess::succeeded(b.wait()));
        const QStringList shownA = testsupport::readInstallationResult(resultA);
        const QStringList shownB = testsupport::readInstallationResult(resultB);
        for (const QStringList& shown : {shownA, shownB}) {
            const bool told = shown == QStringList {running};
            const bool installed = shown.endsWith(success);
            EXPECT_TRUE(told || installed) << shown.join(u'\n').toStdString();
            refused += told;
        }
        EXPECT_TRUE(shownA.endsWith(success) || shownB.endsWith(success)) << "one of them installs";
        EXPECT_EQ(judge(expectedNew), QStringLiteral("new"));
        EXPECT_EQ(hiddenItems(mods), QStringList());
    }
    std::cout << "[          ] runs told that another installation was running: " << refused << " of 8" << std::endl;
}

// A file system that fills up while the new installation is unpacked: the old one stays whole,
// the failure is shown and reported.
TEST_F(HearthvaleTransactionTest, AFullFileSystemKeepsTheOldInstallation)
{
    // Incompressible, and larger than the file system.
    QByteArray big(2 << 20, '\0');
    quint32 seed = 12345;
    for (char& c : big) {
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 24);
    }
    testsupport::ZipFixture zip;
    zip.addFile(kTop + "hearthvale/small.txt", "small");
    zip.addFile(kTop + "hearthvale/big.bin", big, testsupport::ZipFixture::Method::Store);
    zip.addFile(kTop + "hearthvale4.3.2-readme.txt", "read me");
    const FileRef archive = archives().child(QStringLiteral("Hearthvale4.3.2.zip"));
    ASSERT_TRUE(zip.write(archive.absolutePath()));

    ASSERT_TRUE(QDir().mkpath(mods.absolutePath()));
    auto mount = std::make_unique<installtest::TmpfsMount>();
    if (!mount->mount(mods, "size=1m"))
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    mounts.push_back(std::move(mount));
    const TreeLayout old = {{"hearthvale/old.txt", "old"},
                            {"hearthvale-custom/config-custom.txt", "my config"},
                            {"hearthvale4.1.zip", "old archive"}};
    installtest::makeTree(mods, old);

    WMain* w = start();
    w->minecraftfolder = minecraft();
    w->hearthvalefile = archive;
    w->hearthvaleversion = QStringLiteral("4.1");
    w->installhearthvale();

    ASSERT_EQ(dialogs.messageBoxes.size(), 1);
    const QString shown = loc::errorfolderextraction().replace(QStringLiteral("<0>"), QStringLiteral("hearthvale"));
    EXPECT_TRUE(dialogs.messageBoxes[0].startsWith(shown)) << dialogs.messageBoxes[0].toStdString();
    const std::vector<Report> sent = waitForReports(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].result, QStringLiteral("errorextrhearthcust"));
    EXPECT_EQ(installtest::readTree(mods), old) << "the old installation is whole";
    EXPECT_EQ(hiddenItems(mods), QStringList());
    EXPECT_FALSE(logSinceStart().contains(loc::hearthvalesuccess()));
}

} // namespace

namespace {

// The names of durable steps, as the hook sees them, for one run.
struct DurableSteps {
    struct Step {
        std::string operation;
        QByteArray names;
        bool stagingThere; // whether the staging folder (the first syncfs's) was there
    };
    std::vector<Step> steps;
    QByteArray staging;
    // Chooses the failure of a step (an errno), when set.
    std::function<int(const Step&)> fail;

    DurableSteps()
    {
        platform::durable::setHookForTests([this](const char* operation, const QByteArray& names) {
            if (std::string(operation) == "syncfs" && staging.isEmpty())
                staging = names;
            struct stat st;
            steps.push_back({operation, names, !staging.isEmpty() && ::lstat(staging.constData(), &st) == 0});
            return fail ? fail(steps.back()) : 0;
        });
    }
    ~DurableSteps() { platform::durable::setHookForTests({}); }

    // The first and the last step (from `from`) that match; -1 when none.
    int first(const std::function<bool(const Step&)>& match, int from = 0) const
    {
        for (int i = from; i < int(steps.size()); ++i)
            if (match(steps[size_t(i)]))
                return i;
        return -1;
    }
    int last(const std::function<bool(const Step&)>& match) const
    {
        for (int i = int(steps.size()) - 1; i >= 0; --i)
            if (match(steps[size_t(i)]))
                return i;
        return -1;
    }
};

} // namespace

// A kill at each rename of the commit, one after the other (the child kills itself at its Nth
// rename or exchange), with hearthvale-custom kept and given up. At every point the next start
// shows the whole old or the whole new installation, with the status that matches, and leaves
// no hidden item; a second run then installs the whole new one.
TEST_F(HearthvaleTransactionTest, AKillAtEveryRenameIsFinishedOrUndoneByTheNextStart)
{
    const TreeLayout items = newItems(40);
    const FileRef archive = writeArchive(items);
    const FileRef result = home().root().child(QStringLiteral("result.txt"));
    WMain* w = start();

    for (const bool keepCustom : {true, false}) {
        SCOPED_TRACE(keepCustom ? "hearthvale-custom kept" : "hearthvale-custom given up");
        const TreeLayout expectedNew = wholeNew(items, keepCustom);
        w->CBHearthvaleCustom()->setChecked(keepCustom);
        const auto install = [&] {
            w->minecraftfolder = minecraft();
            w->hearthvalefile = archive;
            w->installhearthvale();
        };
        layOld();
        const auto oldStatus = detected(w);
        install();
        ASSERT_EQ(judge(expectedNew), QStringLiteral("new"));
        const auto newStatus = detected(w);

        QMap<QString, int> outcomes;
        int kills = 0;
        for (int n = 1;; ++n) {
            ASSERT_LT(n, 40) << "the run never ends";
            SCOPED_TRACE(QStringLiteral("killed at rename %1").arg(n).toStdString());
            layOld();
            auto environment = testsupport::installChildEnvironment("hearthvale", archive, minecraft(), result);
            environment.insert("HEARTHVALE_TEST_KILL_AT_RENAME", QByteArray::number(n));
            if (!keepCustom)
                environment.insert("HEARTHVALE_TEST_KEEP_CUSTOM", "0");
            testsupport::ChildProcess child("InstallChild.Run", environment);
            const int status = child.wait();
            if (testsupport::ChildProcess::succeeded(status))
                break; // no Nth rename: the run went to its end
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            ++kills;

            const auto shown = detected(w);
            const QString state = judge(expectedNew);
            outcomes[state.contains(u' ') ? QStringLiteral("broken") : state]++;
            EXPECT_TRUE(state == QLatin1String("old") || state == QLatin1String("new")) << state.toStdString();
            EXPECT_EQ(shown, state == QLatin1String("old") ? oldStatus : newStatus);
            EXPECT_EQ(hiddenItems(mods), QStringList());

            install();
            EXPECT_EQ(judge(expectedNew), QStringLiteral("new"));
            EXPECT_EQ(hiddenItems(mods), QStringList());
            EXPECT_EQ(detected(w), newStatus);
        }
        // The record, the old items leaving or exchanged, and the new ones coming.
        EXPECT_GE(kills, keepCustom ? 4 : 5);
        printOutcomes(keepCustom ? "kill points, custom kept" : "kill points, custom given up", outcomes);
    }
}

// What the commit flushes, and when: the unpacked items (one syncfs) before the record takes its
// name, the record before the first rename of mods, and mods after the last one, while the old
// items are still there.
TEST_F(HearthvaleTransactionTest, TheCommitIsFlushedBeforeAndAfterItsRenames)
{
    const FileRef archive = writeArchive(newItems(10));
    WMain* w = start();
    layOld();
    w->CBHearthvaleCustom()->setChecked(false);
    w->minecraftfolder = minecraft();
    w->hearthvalefile = archive;
    DurableSteps seen;
    w->installhearthvale();
    ASSERT_EQ(logSinceStart().last(), loc::hearthvalesuccess());

    using Step = DurableSteps::Step;
    const QByteArray modsPath = mods.nativePath();
    const auto isCommitRename = [&](const Step& step) {
        // a move between the staging folder and mods (absolute names), not the record's rename
        return (step.operation == "rename" || step.operation == "exchange") && step.names.contains(seen.staging + '/')
               && step.names.split(' ').size() == 2;
    };
    const int syncfs = seen.first([](const Step& step) { return step.operation == "syncfs"; });
    const int record = seen.first([](const Step& step) { return step.operation == "rename" && step.names == "commit.new commit"; });
    const int recordFlushed = seen.first([&](const Step& step) { return step.operation == "fsync" && step.names == seen.staging; }, record);
    const int firstRename = seen.first(isCommitRename);
    const int lastRename = seen.last(isCommitRename);
    const int modsFlushed = seen.first([&](const Step& step) { return step.operation == "fsync" && step.names == modsPath; }, std::max(lastRename, 0));
    ASSERT_GE(syncfs, 0);
    ASSERT_GE(firstRename, 0);
    EXPECT_TRUE(seen.staging.startsWith(modsPath + "/.hearthvale-staging-")) << seen.staging.toStdString();
    EXPECT_LT(syncfs, record);
    EXPECT_LT(record, recordFlushed);
    EXPECT_LT(recordFlushed, firstRename);
    EXPECT_EQ(std::count_if(seen.steps.begin(), seen.steps.end(), isCommitRename), 4)
        << "hearthvale, hearthvale-custom, the old file and the read-me";
    ASSERT_GT(modsFlushed, lastRename);
    EXPECT_TRUE(seen.steps[size_t(modsFlushed)].stagingThere) << "the old items go only after mods is flushed";
    // The record goes once the edits are done, and its removal is flushed before the outcome.
    const int recordRemoved = seen.first([&](const Step& step) { return step.operation == "unlink" && step.names == seen.staging + "/commit"; });
    EXPECT_GT(recordRemoved, modsFlushed);
    EXPECT_GT(seen.first([&](const Step& step) { return step.operation == "fsync" && step.names == seen.staging; }, recordRemoved), recordRemoved);
}

// A roll-back, too, flushes the removal of its record before the failure is shown: a power cut
// cannot bring the record back for the next start to finish what the player was told had failed.
TEST_F(HearthvaleTransactionTest, TheRemovalOfARolledBackRecordIsFlushed)
{
    const FileRef archive = writeArchive(newItems(10));
    WMain* w = start();
    layOld();
    w->minecraftfolder = minecraft();
    w->hearthvalefile = archive;
    using Step = DurableSteps::Step;
    DurableSteps seen;
    QStringList shownThen;
    int unlinks = 0;
    seen.fail = [&](const Step& step) {
        if (step.operation == "unlink")
            ++unlinks;
        return step.operation == "rename" && step.names.endsWith("/hearthvale4.3.2-readme.txt") ? EIO : 0;
    };
    dialogs.onMessageBox = [&](const QString&) { shownThen << QString::number(unlinks); };
    w->installhearthvale();
    dialogs.onMessageBox = {};
    ASSERT_EQ(dialogs.messageBoxes.size(), 1);
    EXPECT_EQ(judge(newItems(10)), QStringLiteral("old"));
    const int recordRemoved = seen.first([&](const Step& step) { return step.operation == "unlink" && step.names == seen.staging + "/commit"; });
    ASSERT_GE(recordRemoved, 0);
    EXPECT_GT(seen.first([&](const Step& step) { return step.operation == "fsync" && step.names == seen.staging; }, recordRemoved), recordRemoved);
    EXPECT_EQ(shownThen, QStringList {QStringLiteral("1")}) << "the message comes after the record is gone";
}

// A step of the commit fails: everything is put back. When putting back fails too, what could
// not be put back stays in the staging folder, the message names it, and neither the next
// start nor the next installation deletes it.
TEST_F(HearthvaleTransactionTest, AFailedRollBackKeepsWhatItCouldNotPutBack)
{
    const TreeLayout items = newItems(10);
    const FileRef archive = writeArchive(items);
    WMain* w = start();
    w->CBHearthvaleCustom()->setChecked(false);

    for (const bool backFails : {false, true}) {
        SCOPED_TRACE(backFails ? "putting hearthvale back fails" : "everything is put back");
        layOld();
        dialogs.messageBoxes.clear();
        QByteArray staging;
        int hearthvaleExchanges = 0;
        platform::durable::setHookForTests([&](const char* operation, const QByteArray& names) {
            if (std::string(operation) == "syncfs")
                staging = names;
            if (std::string(operation) != "exchange")
                return 0;
            if (names.endsWith("/hearthvale-custom"))
                return EIO;
            if (names.endsWith("/hearthvale") && ++hearthvaleExchanges == 2 && backFails)
                return EIO;
            return 0;
        });
        w->minecraftfolder = minecraft();
        w->hearthvalefile = archive;
        w->installhearthvale();
        platform::durable::setHookForTests({});

        const QString code = QString::number(EIO);
        QString shown = loc::errorhearthvalecustomdelete() + code;
        if (backFails)
            shown += QStringLiteral("\n")
                     + loc::rollbackincomplete().replace(QStringLiteral("<0>"), QString::fromUtf8(staging));
        EXPECT_EQ(dialogs.messageBoxes, QStringList {shown});
        EXPECT_FALSE(logSinceStart().contains(loc::hearthvalesuccess()));
        const FileRef kept = FileRef::fromNativePath(staging);
        if (!backFails) {
            EXPECT_EQ(judge(items), QStringLiteral("old"));
            EXPECT_EQ(hiddenItems(mods), QStringList());
            continue;
        }
        // The new hearthvale stands (the old one could not be put back); the old one is kept.
        const TreeLayout keptTree = installtest::readTree(kept);
        TreeLayout oldHearthvale;
        for (auto it = keptTree.begin(); it != keptTree.end(); ++it)
            if (it.key().startsWith(QStringLiteral("new/hearthvale/")))
                oldHearthvale.insert(it.key().mid(4), it.value());
        EXPECT_EQ(oldHearthvale, byItem(oldInstallation()).value(QStringLiteral("hearthvale")));
        EXPECT_TRUE(keptTree.contains(QStringLiteral("kept")));

        // Every start shows no installation and says once why; an installation that succeeds
        // after it sets the folder aside, whole, under a name that no start looks at.
        const QString notCompleted =
            loc::installationnotcompleted().replace(QStringLiteral("<0>"), QString::fromUtf8(staging));
        for (int start = 0; start < 2; ++start)
            EXPECT_EQ(detected(w), std::make_pair(false, QString()));
        EXPECT_EQ(logSinceStart().count(notCompleted), 1);
        EXPECT_EQ(installtest::readTree(kept), keptTree);

        w->installhearthvale();
        EXPECT_EQ(logSinceStart().last(), loc::hearthvalesuccess());
        const QString aside = QStringLiteral(".hearthvale-superseded-") + QString::fromUtf8(staging.right(6));
        EXPECT_FALSE(kept.exists());
        EXPECT_EQ(installtest::readTree(mods.child(aside)), keptTree);
        EXPECT_EQ(detected(w), std::make_pair(true, QStringLiteral("4.3.2-readme")));
        EXPECT_EQ(logSinceStart().count(notCompleted), 1);
        EXPECT_EQ(hiddenItems(mods), QStringList {aside});
    }
}

// Two Minecraft folders that share mods through a link: their installations never change it at
// once. While one installation waits in the middle of its commit, an installation of the other
// Minecraft folder is told that one is running, and leaves the first one's staging folder alone;
// the next start then finishes the first one.
TEST_F(HearthvaleTransactionTest, TwoMinecraftFoldersSharingModsThroughALink)
{
    const TreeLayout items = newItems(20);
    const FileRef archive = writeArchive(items);
    const TreeLayout expectedNew = wholeNew(items);
    const FileRef second = home().root().child(QStringLiteral("second-minecraft"));
    ASSERT_TRUE(QDir().mkpath(second.child(QStringLiteral("bin")).absolutePath()));
    ASSERT_TRUE(QFile::copy(minecraft().child(QStringLiteral("bin")).child(QStringLiteral("minecraft.jar")).absolutePath(),
                            second.child(QStringLiteral("bin")).child(QStringLiteral("minecraft.jar")).absolutePath()));
    ASSERT_EQ(::symlink(mods.nativePath().constData(), second.child(QStringLiteral("mods")).nativePath().constData()), 0);
    const FileRef result = home().root().child(QStringLiteral("result.txt"));
    const FileRef waiting = FileRef::fromNativePath(result.nativePath() + ".waiting");
    WMain* w = start();

    for (const int waitAt : {1, 2, 3}) {
        SCOPED_TRACE(QStringLiteral("the first installation waits at rename %1").arg(waitAt).toStdString());
        layOld();
        ::unlink(waiting.nativePath().constData());
        auto environment = testsupport::installChildEnvironment("hearthvale", archive, minecraft(), result);
        environment.insert("HEARTHVALE_TEST_WAIT_AT_RENAME", QByteArray::number(waitAt));
        testsupport::ChildProcess first("InstallChild.Run", environment);
        for (int i = 0; i < 12000 && !waiting.exists(); ++i)
            ::usleep(10000);
        ASSERT_TRUE(waiting.exists());
        const QStringList staging = hiddenItems(mods);
        ASSERT_EQ(staging.size(), 1);
        const TreeLayout before = installtest::readTree(mods);

        dialogs.messageBoxes.clear();
        w->minecraftfolder = second;
        w->hearthvalefile = archive;
        w->installhearthvale();
        EXPECT_EQ(dialogs.messageBoxes, QStringList {loc::installationrunning()});
        EXPECT_EQ(installtest::readTree(mods), before) << "nothing of the first installation is touched";

        first.killAfter(0);
        detected(w);
        const QString state = judge(expectedNew);
        EXPECT_TRUE(state == QLatin1String("old") || state == QLatin1String("new")) << state.toStdString();
        EXPECT_EQ(hiddenItems(mods), QStringList());
    }
}

namespace {

// Runs the installation in a child with `extra` settings; the child's exit status.
int runChild(const QMap<QByteArray, QByteArray>& environment, const QMap<QByteArray, QByteArray>& extra)
{
    QMap<QByteArray, QByteArray> all = environment;
    for (auto it = extra.begin(); it != extra.end(); ++it)
        all.insert(it.key(), it.value());
    testsupport::ChildProcess child("InstallChild.Run", all);
    return child.wait();
}

} // namespace

// A kill at each rename and unlink with French chosen and the old block identifiers checked, with
// hearthvale-custom kept and given up: once the next start has finished the commit,
// config-custom.txt is the one an uninterrupted run leaves, each edit made once, also when the
// kill lands between the edits or after the last one. The next start logs the success line once
// and sends no report; a commit that it undoes logs nothing.
TEST_F(HearthvaleTransactionTest, AKilledRunKeepsThePlayersChoices)
{
    const TreeLayout items = newItems(10);
    const FileRef archive = writeArchive(items);
    const FileRef result = home().root().child(QStringLiteral("result.txt"));
    const QString config = QStringLiteral("hearthvale-custom/config-custom.txt");
    WMain* w = start();

    for (const bool keepCustom : {true, false}) {
        SCOPED_TRACE(keepCustom ? "hearthvale-custom kept" : "hearthvale-custom given up");
        auto environment = testsupport::installChildEnvironment("hearthvale", archive, minecraft(), result);
        environment.insert("HEARTHVALE_TEST_FALLBACK_ROW", "2");
        environment.insert("HEARTHVALE_TEST_OLD_BLOCK_IDS", "1");
        environment.insert("HEARTHVALE_TEST_COUNT_UNLINKS", "1");
        if (!keepCustom)
            environment.insert("HEARTHVALE_TEST_KEEP_CUSTOM", "0");
        layOld();
        ASSERT_TRUE(testsupport::ChildProcess::succeeded(runChild(environment, {})));
        const TreeLayout uninterrupted = installtest::readTree(mods);
        ASSERT_TRUE(uninterrupted.value(config).contains(QStringLiteral("fallback_language=fr")));
        ASSERT_TRUE(uninterrupted.value(config).contains(QStringLiteral("block_building_id=180")));

        QMap<QString, int> outcomes;
        for (int n = 1;; ++n) {
            ASSERT_LT(n, 40) << "the run never ends";
            SCOPED_TRACE(QStringLiteral("killed at rename or unlink %1").arg(n).toStdString());
            layOld();
            const int status = runChild(environment, {{"HEARTHVALE_TEST_KILL_AT_RENAME", QByteArray::number(n)}});
            if (testsupport::ChildProcess::succeeded(status))
                break;
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

            mark();
            detected(w);
            const TreeLayout now = installtest::readTree(mods);
            const bool finished = now == uninterrupted;
            outcomes[finished ? QStringLiteral("new") : QStringLiteral("other")]++;
            if (finished) {
                EXPECT_EQ(logSinceMark().count(loc::hearthvalesuccess()), 1);
            } else {
                EXPECT_EQ(judge(wholeNew(items, keepCustom)), QStringLiteral("old"));
                EXPECT_EQ(logSinceMark(), QStringList());
            }
        }
        EXPECT_GE(outcomes.value(QStringLiteral("new")), 3);
        printOutcomes(keepCustom ? "kills with choices, custom kept" : "kills with choices, custom given up", outcomes);
    }
    testsupport::spinEventLoop(300);
    EXPECT_TRUE(reports().empty()) << "the next start sends no report";
}

// The mark "kept" or "superseded", or the record, cannot be read (an error other than "no such
// file"): the staging folder stays as it is at this start, Hearthvale is not shown as installed,
// and the next start, able to read, finishes the commit.
TEST_F(HearthvaleTransactionTest, AnErrorReadingAStagingFolderDeletesNothing)
{
    const SmallInstallation small = smallInstallation();
    const TreeLayout& expectedNew = small.expectedNew;
    const auto& environment = small.environment;
    WMain* w = start();
    layOld();
    ASSERT_TRUE(testsupport::ChildProcess::succeeded(runChild(environment, {})));
    const auto newStatus = detected(w);

    for (const char* unreadable : {"superseded", "kept", "commit"}) {
        SCOPED_TRACE(unreadable);
        layOld();
        // Killed at the old Hearthvale file's move: the new hearthvale stands beside it.
        ASSERT_TRUE(WIFSIGNALED(runChild(environment, {{"HEARTHVALE_TEST_KILL_AT_RENAME", "3"}})));
        const TreeLayout cut = installtest::readTree(mods);
        ASSERT_EQ(hiddenItems(mods).size(), 1);
        const QString folder = mods.absolutePath() + QStringLiteral("/") + hiddenItems(mods).first();

        Module1::setReadHookForTests([unreadable](const QByteArray& name) { return name == unreadable ? EIO : 0; });
        mark();
        EXPECT_EQ(detected(w), std::make_pair(false, QString()));
        Module1::setReadHookForTests({});
        EXPECT_EQ(installtest::readTree(mods), cut) << "nothing moved, nothing deleted";
        EXPECT_EQ(logSinceMark(), QStringList {loc::installationnotcompleted().replace(QStringLiteral("<0>"), folder)});

        EXPECT_EQ(detected(w), newStatus);
        EXPECT_EQ(judge(expectedNew), QStringLiteral("new"));
        EXPECT_EQ(hiddenItems(mods), QStringList());
    }
}

// A file system that cannot exchange names: an old item steps aside, then the new one takes its
// name. A failing rename at each step (and, in a second round, the rename that would put the
// old item back failing too) never ends in a success with an item missing: the step is undone,
// or the run fails and rolls back. Installed over the old installation and over itself.
TEST_F(HearthvaleTransactionTest, WithoutExchangeAStepIsNeverHalfTaken)
{
    const TreeLayout items = newItems(10);
    const FileRef archive = writeArchive(items);
    const TreeLayout expectedNew = wholeNew(items);
    WMain* w = start();

    for (const bool overItself : {false, true}) {
        for (const bool backFails : {false, true}) {
            QMap<QString, int> outcomes;
            for (int failAt = 1;; ++failAt) {
                ASSERT_LT(failAt, 40) << "the run never ends";
                SCOPED_TRACE(QStringLiteral("%1, rename %2 fails%3")
                                 .arg(overItself ? "over itself" : "over the old installation")
                                 .arg(failAt)
                                 .arg(backFails ? ", and the next one" : "")
                                 .toStdString());
                ASSERT_EQ(testsupport::removeTree(mods), 0);
                installtest::makeTree(mods, overItself ? expectedNew : oldInstallation());
                const TreeLayout before = installtest::readTree(mods);
                int renames = 0;
                platform::durable::setHookForTests([&](const char* operation, const QByteArray& names) {
                    if (std::string(operation) == "exchange")
                        return EINVAL;
                    if (std::string(operation) != "rename" || !names.contains("/.hearthvale-staging-"))
                        return 0;
                    ++renames;
                    return renames == failAt || (backFails && renames == failAt + 1) ? EIO : 0;
                });
                dialogs.messageBoxes.clear();
                mark();
                w->minecraftfolder = minecraft();
                w->hearthvalefile = archive;
                w->installhearthvale();
                platform::durable::setHookForTests({});

                const bool success = logSinceMark().contains(loc::hearthvalesuccess());
                if (success && renames < failAt)
                    break; // no such rename: the run went to its end
                const auto now = byItem(installtest::readTree(mods));
                if (success) {
                    outcomes[QStringLiteral("success")]++;
                    // Every item of the new installation is there, whole; an old Hearthvale file
                    // that could not go may stay beside them.
                    for (const auto& [name, tree] : byItem(expectedNew).asKeyValueRange())
                        EXPECT_EQ(now.value(name), tree) << name.toStdString();
                    for (const QString& name : now.keys()) {
                        if (!name.startsWith(u'.') && !byItem(expectedNew).contains(name)) {
                            EXPECT_EQ(now.value(name), byItem(before).value(name)) << name.toStdString();
                        }
                    }
                } else {
                    EXPECT_GE(renames, failAt) << "the failure was injected";
                    ASSERT_EQ(dialogs.messageBoxes.size(), 1);
                    if (dialogs.messageBoxes[0].contains(loc::rollbackincomplete().left(20))) {
                        outcomes[QStringLiteral("failed, kept")]++;
                        // What could not be put back stays in the staging folder, but every name
                        // that both installations hold still holds a whole item of one of them.
                        const auto was = byItem(before);
                        for (const auto& [name, tree] : byItem(expectedNew).asKeyValueRange()) {
                            if (!was.contains(name))
                                continue;
                            const TreeLayout item = now.value(name);
                            EXPECT_TRUE(item == tree || item == was.value(name))
                                << name.toStdString() << ": " << item.size() << " entries";
                        }
                    } else {
                        outcomes[QStringLiteral("failed, put back")]++;
                        TreeLayout shown = installtest::readTree(mods);
                        for (const QString& hidden : hiddenItems(mods))
                            for (const QString& key : shown.keys())
                                if (key.startsWith(hidden + u'/'))
                                    shown.remove(key);
                        EXPECT_EQ(shown, before);
                    }
                }
            }
            printOutcomes(overItself ? (backFails ? "no exchange, over itself, put back fails" : "no exchange, over itself")
                                     : (backFails ? "no exchange, put back fails" : "no exchange"),
                          outcomes);
        }
    }
}

// A kill inside the commit, then every item renumbered (mods copied anew, as a file system that
// numbers its files afresh at each mount would show it), with and without exchange of names: the
// next start tells the items by where they lie and by their trees, and leaves the whole old or
// the whole new installation with its status; where it could not, Hearthvale is not shown as
// installed and the log says why.
TEST_F(HearthvaleTransactionTest, RenumberedItemsAfterAKill)
{
    const SmallInstallation small = smallInstallation();
    const TreeLayout& expectedNew = small.expectedNew;
    const auto& environment = small.environment;
    WMain* w = start();
    layOld();
    const auto oldStatus = detected(w);
    ASSERT_TRUE(testsupport::ChildProcess::succeeded(runChild(environment, {})));
    const auto newStatus = detected(w);
    const QByteArray modsPath = mods.nativePath();
    const auto renumber = [&] {
        const QByteArray copy = modsPath + ".copy";
        ASSERT_EQ(std::system(("cp -a '" + modsPath + "' '" + copy + "'").constData()), 0);
        ASSERT_EQ(testsupport::removeTree(mods), 0);
        ASSERT_EQ(::rename(copy.constData(), modsPath.constData()), 0);
    };

    for (const bool noExchange : {false, true}) {
        QMap<QString, int> outcomes;
        for (int n = 1;; ++n) {
            ASSERT_LT(n, 40) << "the run never ends";
            SCOPED_TRACE(QStringLiteral("%1, killed at rename %2").arg(noExchange ? "no exchange" : "exchange").arg(n).toStdString());
            layOld();
            const int status = runChild(environment, {{"HEARTHVALE_TEST_KILL_AT_RENAME", QByteArray::number(n)},
                                                      {"HEARTHVALE_TEST_NO_EXCHANGE", noExchange ? "1" : "0"}});
            if (testsupport::ChildProcess::succeeded(status))
                break;
            renumber();
            if (HasFatalFailure())
                return;
            mark();
            const auto shown = detected(w);
            const QString state = judge(expectedNew);
            outcomes[state.contains(u' ') ? QStringLiteral("not shown") : state]++;
            if (state == QLatin1String("old") || state == QLatin1String("new")) {
                EXPECT_EQ(shown, state == QLatin1String("old") ? oldStatus : newStatus);
                EXPECT_EQ(hiddenItems(mods), QStringList());
            } else {
                EXPECT_EQ(shown, std::make_pair(false, QString()));
                EXPECT_EQ(logSinceMark().size(), 1);
            }
            // Here the items always tell where they are: the old and new hearthvale differ.
            EXPECT_TRUE(state == QLatin1String("old") || state == QLatin1String("new")) << state.toStdString();
        }
        printOutcomes(noExchange ? "renumbered, no exchange" : "renumbered, exchange", outcomes);
    }
}

// Without exchange, a later step fails and putting an earlier one back fails too: the name of
// that step still holds a whole item (the old or the new one), the message names the folder
// that keeps the rest, and Hearthvale is no longer shown as installed.
TEST_F(HearthvaleTransactionTest, AnUndoThatFailsNeverLeavesANameEmpty)
{
    const TreeLayout items = newItems(10);
    const FileRef archive = writeArchive(items);
    WMain* w = start();
    layOld();
    detected(w);
    ASSERT_TRUE(w->hearthvaleok);
    platform::durable::setHookForTests([](const char* operation, const QByteArray& names) {
        if (std::string(operation) == "exchange")
            return EINVAL;
        const QList<QByteArray> both = names.split(' ');
        if (std::string(operation) != "rename" || both.size() != 2)
            return 0;
        if (both[0].endsWith("/new/hearthvale4.3.2-readme.txt"))
            return EIO; // the last step fails
        if (both[0].endsWith("/old/hearthvale") && both[1].endsWith("/mods/hearthvale"))
            return EIO; // and the old hearthvale cannot come back
        return 0;
    });
    w->minecraftfolder = minecraft();
    w->hearthvalefile = archive;
    w->installhearthvale();
    platform::durable::setHookForTests({});

    ASSERT_EQ(dialogs.messageBoxes.size(), 1);
    EXPECT_TRUE(dialogs.messageBoxes[0].contains(loc::rollbackincomplete().left(20))) << dialogs.messageBoxes[0].toStdString();
    const auto now = byItem(installtest::readTree(mods));
    const TreeLayout hearthvale = now.value(QStringLiteral("hearthvale"));
    EXPECT_TRUE(hearthvale == byItem(oldInstallation()).value(QStringLiteral("hearthvale"))
                || hearthvale == byItem(items).value(QStringLiteral("hearthvale")))
        << "hearthvale is whole: " << hearthvale.size() << " entries";
    EXPECT_FALSE(w->hearthvaleok);
}

// Inode numbers given to other items (a renumbered file system can hand a recorded number to
// another item): the next start does not take a number's word where the old item's tree says
// otherwise. Here the two recorded numbers of the hearthvale step are swapped before the next
// start, as if each item now bore the other's.
TEST_F(HearthvaleTransactionTest, ARecordedNumberBorneByAnotherItemIsNotBelieved)
{
    const SmallInstallation small = smallInstallation();
    WMain* w = start();
    layOld();
    // Killed at the hearthvale exchange: the record stands, nothing has moved.
    ASSERT_TRUE(WIFSIGNALED(runChild(small.environment, {{"HEARTHVALE_TEST_KILL_AT_RENAME", "2"}})));
    ASSERT_EQ(hiddenItems(mods).size(), 1);
    const FileRef record = mods.child(hiddenItems(mods).first()).child(QStringLiteral("commit"));
    QByteArray text = *testsupport::readBytes(record);
    const QByteArray hearthvaleStep = "step 0 " + QByteArray("hearthvale").toHex() + ' ';
    const qsizetype at = text.indexOf(hearthvaleStep);
    ASSERT_GE(at, 0) << text.toStdString();
    const qsizetype lineEnd = text.indexOf('\n', at);
    QList<QByteArray> fields = text.mid(at, lineEnd - at).split(' ');
    ASSERT_EQ(fields.size(), 5);
    QList<QByteArray> oldId = fields[3].split(':'), newId = fields[4].split(':');
    std::swap(oldId[0], newId[0]);
    fields[3] = oldId.join(':');
    fields[4] = newId.join(':');
    text.replace(at, lineEnd - at, fields.join(' '));
    ASSERT_TRUE(testsupport::writeBytes(record, text));

    detected(w);
    const QString state = judge(small.expectedNew);
    EXPECT_TRUE(state == QLatin1String("old") || state == QLatin1String("new")) << state.toStdString();
}

// A folder that an earlier installation could not complete is behind a later one that the next
// start finishes: the record of the later one names it, and finishing sets it aside.
TEST_F(HearthvaleTransactionTest, AFinishedInstallationMarksTheFoldersBehindIt)
{
    const SmallInstallation small = smallInstallation();
    WMain* w = start();
    layOld();
    const FileRef earlier = mods.child(QStringLiteral(".hearthvale-staging-earlyA"));
    installtest::makeTree(earlier, {{"kept", "hearthvale commit 2\n"}, {"new/x", "x"}, {"old/.keep", ""}});
    EXPECT_FALSE(detected(w).first) << "not shown while the earlier folder is unresolved";

    // Killed at the old Hearthvale file's move, after the hearthvale exchange.
    ASSERT_TRUE(WIFSIGNALED(runChild(small.environment, {{"HEARTHVALE_TEST_KILL_AT_RENAME", "3"}})));
    const auto shown = detected(w);
    EXPECT_EQ(judge(small.expectedNew), QStringLiteral("new"));
    EXPECT_TRUE(shown.first);
    EXPECT_FALSE(earlier.exists());
    EXPECT_EQ(installtest::readTree(mods.child(QStringLiteral(".hearthvale-superseded-earlyA"))),
              (TreeLayout {{"kept", "hearthvale commit 2\n"}, {"new/x", "x"}, {"old/.keep", ""}}));
    EXPECT_EQ(hiddenItems(mods), QStringList {QStringLiteral(".hearthvale-superseded-earlyA")});
}

// What a record says of the player's choices reads back as it was written, whatever bytes the
// chosen row gave: the language line is written as hex.
TEST_F(HearthvaleTransactionTest, ARecordReadsBackTheChoicesItHolds)
{
    ASSERT_TRUE(QDir().mkpath(mods.absolutePath()));
    const platform::durable::OpenFolder open(mods.nativePath());
    ASSERT_GE(open.fd, 0);
    const configedits::Choices cases[] = {
        {QByteArray(), false},
        {"fallback_language=en", true},
        {"fallback_language=fr\nsecond line", false},
        {"fallback_language=x\r\ny\x01\xff", true},
        {"fallback_language=", true},
    };
    for (const configedits::Choices& written : cases) {
        SCOPED_TRACE(written.fallbackLine.toHex().toStdString());
        int error = 0;
        const std::unique_ptr<Module1::StagedCommit> staging = Module1::StagedCommit::make(open.fd, mods.nativePath(), error);
        ASSERT_TRUE(staging) << error;
        ASSERT_EQ(staging->record(written, {}), 0);
        const QByteArray name = staging->folder().mid(staging->folder().lastIndexOf('/') + 1);
        bool doubt = false;
        const std::unique_ptr<Module1::StagedCommit> left = Module1::StagedCommit::left(open.fd, mods.nativePath(), name, doubt);
        ASSERT_TRUE(left);
        configedits::Choices read;
        EXPECT_EQ(left->readRecord(read), Module1::StagedCommit::State::Recorded);
        EXPECT_EQ(read.fallbackLine, written.fallbackLine);
        EXPECT_EQ(read.oldBlockIds, written.oldBlockIds);
    }
}

// An ordinary user's folder that an earlier installation could neither complete nor undo, and
// that cannot even be opened (mode 000): an installation that succeeds after it sets it aside
// by a rename in mods, which needs no access to the folder itself. Hearthvale is then shown as
// installed at the installation's end and at every later start, and the folder keeps what it
// held. Run by children as the user "nobody", since root opens every folder.
TEST_F(HearthvaleTransactionTest, AFolderThatCannotBeOpenedIsSetAsideAllTheSame)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the children as another user";
    const uid_t nobody = 65534;
    const SmallInstallation small = smallInstallation();
    layOld();
    const FileRef kept = mods.child(QStringLiteral(".hearthvale-staging-lockAA"));
    const TreeLayout keptTree = {{"kept", "hearthvale commit 2\n"}, {"new/x", "x"}, {"old/.keep", ""}};
    installtest::makeTree(kept, keptTree);
    const QByteArray root = home().root().nativePath();
    ASSERT_EQ(std::system(("chown -R 65534:65534 '" + root + "'").constData()), 0);
    ASSERT_EQ(::chmod(kept.nativePath().constData(), 0), 0);
    const FileRef result = home().root().child(QStringLiteral("result.txt"));
    auto environment = small.environment;
    environment.insert("HEARTHVALE_TEST_USER", QByteArray::number(nobody));
    environment.insert("HEARTHVALE_TEST_TELL_STATUS", "1");
    const auto statusLine = [&](const QByteArray& kind) {
        auto run = environment;
        run.insert("HEARTHVALE_TEST_INSTALL", kind);
        testsupport::ChildProcess child("InstallChild.Run", run);
        EXPECT_TRUE(testsupport::ChildProcess::succeeded(child.wait()));
        const QStringList shown = testsupport::readInstallationResult(result);
        return shown.isEmpty() ? QString() : shown.last();
    };

    EXPECT_EQ(statusLine("status"), QStringLiteral("status: 0 "));
    EXPECT_EQ(statusLine("hearthvale"), QStringLiteral("status: 1 4.3.2-readme"));
    EXPECT_EQ(judge(small.expectedNew), QStringLiteral("new"));
    for (int start = 0; start < 2; ++start)
        EXPECT_EQ(statusLine("status"), QStringLiteral("status: 1 4.3.2-readme"));
    const FileRef aside = mods.child(QStringLiteral(".hearthvale-superseded-lockAA"));
    EXPECT_FALSE(kept.exists());
    ASSERT_EQ(::chmod(aside.nativePath().constData(), 0700), 0);
    EXPECT_EQ(installtest::readTree(aside), keptTree);
}

namespace {

// mods without its hidden items.
TreeLayout visible(const TreeLayout& tree)
{
    TreeLayout shown;
    for (auto it = tree.begin(); it != tree.end(); ++it)
        if (!it.key().startsWith(u'.'))
            shown.insert(it.key(), it.value());
    return shown;
}

ino_t inodeOf(const FileRef& item)
{
    struct stat st {};
    return ::lstat(item.nativePath().constData(), &st) == 0 ? st.st_ino : 0;
}

} // namespace

// An old Hearthvale file that the archive's file of the same name replaces, and that is one file
// with another old name (hard links): killed at each rename and unlink, the next start leaves
// the whole old installation (the two names still one file) or the whole new one, and no
// hidden leftover.
TEST_F(HearthvaleTransactionTest, HardLinkedOldFilesAfterAKillAtEveryStep)
{
    struct Case {
        const char* name;
        QString first, second; // `second` is made a hard link of `first`
    };
    const Case cases[] = {
        {"the replaced file and its backup", "hearthvale4.3.2.zip", "hearthvale4.3.2-backup.zip"},
        {"the replaced file, one with an older one", "hearthvale4.3.1.zip", "hearthvale4.3.2.zip"},
    };
    TreeLayout items = newItems(10);
    items.insert(QStringLiteral("hearthvale4.3.2.zip"), QStringLiteral("new archive"));
    const FileRef archive = writeArchive(items);
    const FileRef result = home().root().child(QStringLiteral("result.txt"));
    auto environment = testsupport::installChildEnvironment("hearthvale", archive, minecraft(), result);
    environment.insert("HEARTHVALE_TEST_COUNT_UNLINKS", "1");
    WMain* w = start();

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lay = [&] {
            layOld();
            installtest::makeTree(mods, {{c.first, QStringLiteral("old linked")}});
            const FileRef second = mods.child(c.second);
            ::unlink(second.nativePath().constData());
            ASSERT_EQ(::link(mods.child(c.first).nativePath().constData(), second.nativePath().constData()), 0);
        };
        lay();
        const TreeLayout before = installtest::readTree(mods);
        ASSERT_TRUE(testsupport::ChildProcess::succeeded(runChild(environment, {})));
        const TreeLayout after = installtest::readTree(mods);
        ASSERT_EQ(after, visible(after)) << "no hidden leftover";
        ASSERT_FALSE(after.contains(c.first == QLatin1String("hearthvale4.3.2.zip") ? c.second : c.first));
        ASSERT_EQ(after.value(QStringLiteral("hearthvale4.3.2.zip")), QStringLiteral("new archive"));
        const QStringList logged = testsupport::readInstallationResult(result);
        for (const QString& name : {c.first, c.second})
            EXPECT_TRUE(logged.contains(QStringLiteral("log: ") + loc::hearthvalearchivedeleted() + name)) << name.toStdString();

        QMap<QString, int> outcomes;
        for (int n = 1;; ++n) {
            ASSERT_LT(n, 40) << "the run never ends";
            SCOPED_TRACE(QStringLiteral("killed at rename or unlink %1").arg(n).toStdString());
            lay();
            const int status = runChild(environment, {{"HEARTHVALE_TEST_KILL_AT_RENAME", QByteArray::number(n)}});
            if (testsupport::ChildProcess::succeeded(status))
                break;
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

            detected(w);
            const TreeLayout now = installtest::readTree(mods);
            EXPECT_EQ(now, visible(now)) << "no hidden leftover";
            const bool isOld = now == before, isNew = now == after;
            outcomes[isOld ? QStringLiteral("old") : isNew ? QStringLiteral("new") : QStringLiteral("broken")]++;
            EXPECT_TRUE(isOld || isNew);
            if (isOld) {
                EXPECT_EQ(inodeOf(mods.child(c.first)), inodeOf(mods.child(c.second))) << "still one file";
            }
        }
        EXPECT_GE(outcomes.value(QStringLiteral("new")), 1);
        printOutcomes(c.name, outcomes);
    }
}

// A kill after the note of the first edit and before that edit's file replaces
// config-custom.txt; the next start cannot read the note: what is done of the edits cannot be
// told, so the folder stays as it is, unresolved, Hearthvale is not shown as installed and no
// success is logged. The start after it, able to read, leaves config-custom.txt exactly as an
// uninterrupted run does.
TEST_F(HearthvaleTransactionTest, AnEditNoteThatCannotBeReadLeavesTheCommitUnresolved)
{
    const TreeLayout items = newItems(10);
    const FileRef archive = writeArchive(items);
    const FileRef result = home().root().child(QStringLiteral("result.txt"));
    const QString config = QStringLiteral("hearthvale-custom/config-custom.txt");
    auto environment = testsupport::installChildEnvironment("hearthvale", archive, minecraft(), result);
    environment.insert("HEARTHVALE_TEST_FALLBACK_ROW", "2");
    environment.insert("HEARTHVALE_TEST_OLD_BLOCK_IDS", "1");
    WMain* w = start();
    layOld();
    ASSERT_TRUE(testsupport::ChildProcess::succeeded(runChild(environment, {})));
    const TreeLayout uninterrupted = installtest::readTree(mods);
    const auto newStatus = detected(w);

    bool met = false;
    for (int n = 1; n < 40 && !met; ++n) {
        layOld();
        const int status = runChild(environment, {{"HEARTHVALE_TEST_KILL_AT_RENAME", QByteArray::number(n)}});
        if (testsupport::ChildProcess::succeeded(status))
            break;
        ASSERT_EQ(hiddenItems(mods).size(), 1);
        const QString folder = mods.absolutePath() + QStringLiteral("/") + hiddenItems(mods).first();
        const TreeLayout cut = installtest::readTree(mods);
        if (!cut.value(hiddenItems(mods).first() + QStringLiteral("/edited")).startsWith(QStringLiteral("edited 1 "))
            || cut.value(config).contains(QStringLiteral("fallback_language=fr")))
            continue;
        met = true;
        SCOPED_TRACE(QStringLiteral("killed at rename %1").arg(n).toStdString());

        Module1::setReadHookForTests([](const QByteArray& name) { return name == "edited" ? EIO : 0; });
        for (int start = 0; start < 2; ++start) {
            mark();
            EXPECT_EQ(detected(w), std::make_pair(false, QString()));
            EXPECT_EQ(installtest::readTree(mods), cut) << "nothing edited, nothing deleted";
            EXPECT_EQ(logSinceMark(), start == 0 ? QStringList {loc::installationnotcompleted().replace(QStringLiteral("<0>"), folder)}
                                                 : QStringList()) << "said once";
        }
        Module1::setReadHookForTests({});
        mark();
        EXPECT_EQ(detected(w), newStatus);
        EXPECT_EQ(installtest::readTree(mods), uninterrupted);
        EXPECT_EQ(logSinceMark().count(loc::hearthvalesuccess()), 1);
    }
    EXPECT_TRUE(met) << "no kill landed between the first note and its edit";
}

// An ordinary user's old hearthvale, or hearthvale-custom while the box that keeps it is
// cleared, holding a folder whose entries cannot be removed (read-only, mode 555, or sticky and
// another user's, holding that user's file): its deletion would fail, so the run ends with that
// failure's message box and report before anything in mods changes. An empty read-only folder
// goes all the same. Run by children as the user "nobody", since root deletes from any folder.
TEST_F(HearthvaleTransactionTest, AFolderWhoseEntriesCannotBeRemovedEndsTheRunBeforeAnythingChanges)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the children as another user";
    struct Case {
        const char* folder; // its mode is changed; with `rootsOwn`, it and what it holds are root's
        mode_t mode;
        bool rootsOwn;
        bool keepCustom;
        QString shown;      // empty: the run succeeds
        const char* result;
        int code;
    };
    const Case cases[] = {
        {"hearthvale/old/7", 0555, false, true, loc::errorhearthvaledelete(), "errordelhearth", EACCES},
        {"hearthvale/old/sticky", 01777, true, true, loc::errorhearthvaledelete(), "errordelhearth", EPERM},
        {"hearthvale-custom/backup", 0555, false, false, loc::errorhearthvalecustomdelete(), "errordelhearthcust", EACCES},
        {"hearthvale/old/empty", 0555, false, true, QString(), "success", 0},
    };
    const SmallInstallation small = smallInstallation();
    const FileRef result = home().root().child(QStringLiteral("result.txt"));
    auto environment = small.environment;
    environment.insert("HEARTHVALE_TEST_SITEURL", server->url().toUtf8()); // to see the reports
    environment.insert("HEARTHVALE_TEST_USER", "65534");
    size_t reportCount = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        layOld();
        installtest::makeTree(mods, {{"hearthvale-custom/backup/config-custom.txt", "older config"},
                                     {"hearthvale/old/sticky/roots.txt", "root's"},
                                     {"hearthvale/old/empty", "dir"}});
        const QByteArray root = home().root().nativePath();
        ASSERT_EQ(std::system(("chown -R 65534:65534 '" + root + "'").constData()), 0);
        const FileRef folder = FileRef::fromPath(mods.absolutePath() + u'/' + QString::fromUtf8(c.folder));
        if (c.rootsOwn) {
            ASSERT_EQ(std::system(("chown -R 0:0 '" + folder.nativePath() + "'").constData()), 0);
        }
        ASSERT_EQ(::chmod(folder.nativePath().constData(), c.mode), 0);
        const TreeLayout before = installtest::readTree(mods);
        auto run = environment;
        run.insert("HEARTHVALE_TEST_KEEP_CUSTOM", c.keepCustom ? "1" : "0");

        ASSERT_TRUE(testsupport::ChildProcess::succeeded(runChild(run, {})));

        const QStringList shown = testsupport::readInstallationResult(result);
        const std::vector<Report> sent = waitForReports(++reportCount);
        ASSERT_EQ(sent.size(), reportCount);
        if (c.shown.isEmpty()) {
            ASSERT_FALSE(shown.isEmpty());
            EXPECT_EQ(shown.last(), QStringLiteral("log: ") + loc::hearthvalesuccess());
            EXPECT_EQ(sent.back(), (Report {"hearthvaleinstall", "success", ""}));
            TreeLayout expected = small.expectedNew; // with the player's backup, in the kept hearthvale-custom
            expected.insert(QStringLiteral("hearthvale-custom/backup/config-custom.txt"), QStringLiteral("older config"));
            EXPECT_EQ(installtest::readTree(mods), expected) << "the old hearthvale is gone, with no hidden leftover";
        } else {
            EXPECT_EQ(shown, QStringList {QStringLiteral("box: ") + c.shown + QString::number(c.code)});
            EXPECT_EQ(sent.back(), (Report {"hearthvaleinstall", c.result, QString::number(c.code)}));
            EXPECT_EQ(installtest::readTree(mods), before) << "mods is as it was, with no hidden leftover";
            ASSERT_EQ(::chmod(folder.nativePath().constData(), 0755), 0);
        }
    }
}
