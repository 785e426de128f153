// Hearthvale installations that do not run to their end: killed at any moment, two at once,
// a file system that fills up. Whatever happens, every item of `mods` under its own name is
// the old one or the new one, whole, and the next run leaves the whole new installation and
// no hidden leftovers.
#include <QDir>
#include <QSet>
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <iostream>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mainwindow/wmain.h"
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

    // Judges mods after an interrupted run against the old installation and the whole new one
    // (`expectedNew`): "old", "new", "mixed" (each item whole, some old, some new), or what is
    // wrong.
    QString judge(const TreeLayout& expectedNew)
    {
        const TreeLayout now = installtest::readTree(mods);
        const auto oldItems = byItem(oldInstallation());
        const auto newItems = byItem(expectedNew);
        const auto nowItems = byItem(now);
        QSet<QString> names;
        for (const auto* items : {&oldItems, &newItems, &nowItems})
            for (const QString& name : items->keys())
                names.insert(name);
        bool allOld = true, allNew = true;
        for (const QString& name : names) {
            if (name.startsWith(u'.'))
                continue; // a hidden leftover: judged by the next run
            const TreeLayout item = nowItems.value(name);
            const bool isOld = item == oldItems.value(name);
            const bool isNew = item == newItems.value(name);
            if (!isOld && !isNew)
                return QStringLiteral("%1 is neither the old nor the new item (%2 entries; old %3, new %4)")
                    .arg(name).arg(item.size()).arg(oldItems.value(name).size()).arg(newItems.value(name).size());
            allOld = allOld && isOld;
            allNew = allNew && isNew;
        }
        return allOld ? QStringLiteral("old") : allNew ? QStringLiteral("new") : QStringLiteral("mixed");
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
        const long long deadline = nowUs() + 10000000;
        while (nowUs() < deadline) {
            if (modified(mods) != modsBefore || modified(mods.child(QStringLiteral("hearthvale"))) != hearthvaleBefore)
                return nowUs();
            const struct timespec pause = {0, 100000};
            ::nanosleep(&pause, nullptr);
        }
        (void)child;
        return -1;
    }

    FileRef mods;
};

// A kill at many points of the run, then a second run: see the file comment.
TEST_F(HearthvaleTransactionTest, AKilledRunLeavesTheOldOrTheWholeNewInstallation)
{
    const TreeLayout items = newItems();
    const FileRef archive = writeArchive(items);
    // The box "leave hearthvale-custom" is checked in the child, as when the window opens.
    TreeLayout expectedNew = items;
    expectedNew.insert(QStringLiteral("hearthvale-custom/config-custom.txt"), QStringLiteral("my old config"));
    expectedNew.insert(QStringLiteral("other-mod.zip"), QStringLiteral("other"));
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
        while (!last.exists() && nowUs() - began < 10000000)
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

        const QString state = judge(expectedNew);
        outcomes[(state.contains(u' ') ? QStringLiteral("broken") : state)
                 + (hiddenItems(mods).isEmpty() ? QString() : QStringLiteral("+leftover"))]++;
        EXPECT_TRUE(state == QLatin1String("old") || state == QLatin1String("new") || state == QLatin1String("mixed"))
            << state.toStdString();
        const auto status = detected(w);
        if (state == QLatin1String("old")) {
            EXPECT_EQ(status, oldStatus);
        } else if (state == QLatin1String("new")) {
            EXPECT_EQ(status, newStatus);
        }

        // The second run, uninterrupted, here.
        w->minecraftfolder = minecraft();
        w->hearthvalefile = archive;
        w->installhearthvale();
        EXPECT_EQ(judge(expectedNew), QStringLiteral("new"));
        EXPECT_EQ(hiddenItems(mods), QStringList()) << "the leftovers of the killed run are gone";
        EXPECT_EQ(detected(w), newStatus);
    }
    std::cout << "[          ] outcomes of the kills:";
    for (auto it = outcomes.begin(); it != outcomes.end(); ++it)
        std::cout << ' ' << it.key().toStdString() << '=' << it.value();
    std::cout << std::endl;
}

// Two installers started at once on the same Minecraft folder: one installs, the other is told
// that an installation is running (or they run one after the other); the end is whole.
TEST_F(HearthvaleTransactionTest, TwoInstallersAtOnce)
{
    const TreeLayout items = newItems();
    const FileRef archive = writeArchive(items);
    TreeLayout expectedNew = items;
    expectedNew.insert(QStringLiteral("hearthvale-custom/config-custom.txt"), QStringLiteral("my old config"));
    expectedNew.insert(QStringLiteral("other-mod.zip"), QStringLiteral("other"));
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
