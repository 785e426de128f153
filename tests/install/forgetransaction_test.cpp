// The Forge installation as a transaction: killed at any moment, run twice at once, fed a
// member path the system cannot name, or given a temporary folder that someone else has taken,
// it leaves `bin` with a whole minecraft.jar (the old one or the whole new one), a backup that
// is the player's jar, and nothing of its own once a later run has gone to its end.
#include <QDir>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "install/installationlock.h"
#include "install/module1.h"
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
using testsupport::ChildProcess;

long long nowUs()
{
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000LL + ts.tv_nsec / 1000;
}

TreeLayout jarContent()
{
    TreeLayout files;
    files["META-INF/MANIFEST.MF"] = "Manifest-Version: 1.0\n";
    for (int i = 0; i < 250; ++i)
        files[QStringLiteral("c%1.class").arg(i)] = QStringLiteral("class %1 ").arg(i) + QString(i % 50, u'x');
    for (int i = 0; i < 250; ++i)
        files[QStringLiteral("net/minecraft/src/S%1.class").arg(i)] = QStringLiteral("src %1").arg(i);
    return files;
}

TreeLayout forgeContent()
{
    return {{"mod_MinecraftForge.class", "forge entry"},
            {"forge/ForgeHooks.class", "hooks"},
            {"c7.class", "patched c7"},
            {"net/minecraft/src/S3.class", "patched S3"}};
}

// What the new jar holds: the jar's files without META-INF, with Forge's over them.
TreeLayout mergedContent()
{
    TreeLayout merged;
    const TreeLayout jar = jarContent();
    for (auto it = jar.begin(); it != jar.end(); ++it)
        if (!it.key().startsWith(QLatin1String("META-INF/")))
            merged[it.key()] = it.value();
    const TreeLayout forge = forgeContent();
    for (auto it = forge.begin(); it != forge.end(); ++it)
        merged[it.key()] = it.value();
    return merged;
}

QByteArray zipOf(const TreeLayout& files)
{
    testsupport::ZipFixture zip;
    for (auto it = files.begin(); it != files.end(); ++it)
        zip.addFile(it.key(), it.value().toUtf8());
    return zip.bytes();
}

// The file members of a zip archive; nullopt when it does not open as one.
std::optional<TreeLayout> zipFiles(const FileRef& file)
{
    QString error;
    const TreeLayout members = installtest::readZip(file.absolutePath(), &error);
    if (!error.isEmpty())
        return std::nullopt;
    TreeLayout files;
    for (auto it = members.begin(); it != members.end(); ++it)
        if (!it.key().endsWith(u'/'))
            files[it.key()] = it.value();
    return files;
}

QStringList namesIn(const FileRef& folder)
{
    return QDir(folder.absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                 QDir::Name);
}

// The items of the temporary folder that the installer made (the folder also holds what Qt
// keeps there).
QStringList oursIn(const FileRef& temporary)
{
    return namesIn(temporary).filter(QStringLiteral("hearthvale"), Qt::CaseInsensitive);
}

// ---- The exchange of names --------------------------------------------------------------------

// The durable steps of a run whose backup cannot be copied (the copy's flush fails) on a file
// system without hard links, so that the old jar gets the backup's name by an exchange of
// names. `answer` is asked about every other step ("rename a b", ...), with whether an
// exchange came before it, and gives 0 or the errno to fail it with.
platform::durable::Hook exchangeOfNames(std::function<int(const QString& step, bool exchanged)> answer = {})
{
    auto exchanged = std::make_shared<bool>(false);
    return [answer, exchanged](const char* operation, const QByteArray& names) {
        const QString step = QString::fromLatin1(operation) + u' ' + QString::fromUtf8(names);
        if (step.startsWith(QLatin1String("fsync .minecraft-bck.jar.hearthvale-")))
            return EIO;
        if (qstrcmp(operation, "link") == 0)
            return EPERM;
        const int failed = answer ? answer(step, *exchanged) : 0;
        if (failed == 0 && qstrcmp(operation, "exchange") == 0)
            *exchanged = true;
        return failed;
    };
}

// The steps of the exchange at which the tests fail or kill a run: "exchange" itself, "backup
// rename" (the old jar's rename to minecraft-bck.jar after the exchange) and "bin flush" (the
// first flush of bin after the exchange).
bool isExchangeStep(const QByteArray& which, const QString& step, bool exchanged)
{
    if (which == "exchange")
        return !exchanged && step.startsWith(QLatin1String("exchange "));
    if (which == "backup rename")
        return exchanged && step.startsWith(QLatin1String("rename ")) && step.endsWith(QLatin1String(" minecraft-bck.jar"));
    if (which == "bin flush")
        return exchanged && step == QLatin1String("fsync bin");
    return false;
}

const char* const kExchangeSteps[] = {"exchange", "backup rename", "bin flush"};

class ForgeTransactionTest : public installtest::InstallFixture {
protected:
    void SetUp() override
    {
        InstallFixture::SetUp();
        bin = minecraft().child(QStringLiteral("bin"));
        jar = bin.child(QStringLiteral("minecraft.jar"));
        backup = bin.child(QStringLiteral("minecraft-bck.jar"));
        forge = archives().child(QStringLiteral("minecraftforge-client-1.2.5.zip"));
        result = home().root().child(QStringLiteral("result.txt"));
        ASSERT_TRUE(QDir().mkpath(bin.absolutePath()));
        ASSERT_TRUE(QDir().mkpath(archives().absolutePath()));
        oldJar = zipOf(jarContent());
        ASSERT_TRUE(testsupport::writeBytes(forge, zipOf(forgeContent())));
    }

    // Takes the immutable flag off what killed children left to block their backup's copy.
    void releaseBlockers()
    {
        installtest::Immutables blockers;
        for (const QString& name : namesIn(bin).filter(QStringLiteral(".minecraft-bck.jar.hearthvale-")))
            blockers.add(bin.child(name));
    }

    // bin as before any installation: the player's jar alone.
    void resetBin()
    {
        releaseBlockers();
        for (const QString& name : namesIn(bin))
            ::unlink(bin.child(name).nativePath().constData());
        ASSERT_TRUE(testsupport::writeBytes(jar, oldJar));
    }

    WMain* window()
    {
        WMain* w = start();
        w->minecraftfolder = minecraft();
        w->forgefile = forge;
        return w;
    }

    // The state that every instant must leave: minecraft.jar is the player's jar or the whole
    // new one, the backup (when there) is the player's jar, and the detection says Forge only
    // for the new jar.
    void expectWholeState(WMain* w, const char* when)
    {
        SCOPED_TRACE(when);
        ASSERT_TRUE(jar.exists()) << "bin holds " << namesIn(bin).join(u' ').toStdString();
        const std::optional<TreeLayout> files = zipFiles(jar);
        ASSERT_TRUE(files.has_value()) << "minecraft.jar does not open as a zip archive";
        const bool isOld = testsupport::readBytes(jar) == oldJar;
        const bool isNew = *files == mergedContent();
        EXPECT_TRUE(isOld || isNew) << "minecraft.jar is neither the old jar nor the whole new one";
        if (backup.exists()) {
            EXPECT_EQ(testsupport::readBytes(backup), oldJar) << "the backup is not the player's jar";
        }
        w->Checkminecraft();
        EXPECT_TRUE(w->minecraftok);
        w->Checkforge();
        EXPECT_EQ(w->forgeok, isNew);
    }

    // Nothing of the installer's own is left in bin or in the temporary folder.
    void expectNoLeftovers()
    {
        Module1::WaitForDiscards();
        EXPECT_EQ(namesIn(bin), (QStringList {QStringLiteral("minecraft-bck.jar"), QStringLiteral("minecraft.jar")}));
        EXPECT_EQ(oursIn(home().tmp()), QStringList()) << "the temporary folder keeps work of earlier runs";
    }

    // Waits until the child has begun its work (something of it appears in the temporary
    // folder); the microseconds since `started`.
    long long waitForWork(long long started, long long limitUs = 120000000)
    {
        while (nowUs() - started < limitUs) {
            if (!oursIn(home().tmp()).isEmpty())
                break;
            ::usleep(200);
        }
        return nowUs() - started;
    }

    QMap<QByteArray, QByteArray> childEnvironment()
    {
        return testsupport::installChildEnvironment("forge", forge, minecraft(), result, server->url());
    }

    FileRef bin, jar, backup, forge, result;
    QByteArray oldJar;
};

// ---- Killed at any moment --------------------------------------------------------------------

// A child that installs Forge with the backup's copy blocked (an immutable item at the hidden
// name the copy is written under first), so that the old jar must become the backup itself.
TEST(ForgeTransactionChild, RunWithTheBackupCopyBlocked)
{
    if (!ChildProcess::inChild())
        GTEST_SKIP() << "runs only in a child process started by a Forge transaction test";
    const FileRef bin = FileRef::fromNativePath(qgetenv("HEARTHVALE_TEST_MINECRAFT")).child(QStringLiteral("bin"));
    const FileRef blocker = bin.child(QStringLiteral(".minecraft-bck.jar.hearthvale-") + QString::number(::getpid()));
    ASSERT_TRUE(testsupport::writeBytes(blocker, "in the way"));
    installtest::Immutables blocked;
    ASSERT_TRUE(blocked.add(blocker));
    testsupport::runInstallationInChild();
}

TEST_F(ForgeTransactionTest, AKillAtAnyMomentLeavesAWholeJarAndTheNextRunCleansUp)
{
    struct Case {
        const char* name;
        const char* child;
    };
    const Case cases[] = {{"backup copied", "InstallChild.Run"},
                          {"backup copy blocked", "ForgeTransactionChild.RunWithTheBackupCopyBlocked"}};
    WMain* w = window();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            installtest::Immutables probe;
            resetBin();
            if (!probe.add(jar))
                GTEST_SKIP() << "cannot make an item immutable (needs root and chattr +i)";
        }
        // How long the work takes once it shows in the temporary folder.
        long long workUs = 0;
        {
            resetBin();
            const long long started = nowUs();
            ChildProcess child(c.child, childEnvironment());
            ASSERT_TRUE(child.started());
            const long long begun = waitForWork(started);
            ASSERT_TRUE(ChildProcess::succeeded(child.wait()));
            // The child then waits 100 ms for its report to leave.
            workUs = std::max(1000LL, nowUs() - started - begun - 100000);
            EXPECT_TRUE(testsupport::readInstallationResult(result).contains(QStringLiteral("log: ") + loc::forgesuccess()));
            EXPECT_EQ(testsupport::readBytes(backup), oldJar);
        }

        // One kill in each of a few equal slices of the work, at a random place in the slice.
        constexpr int kSteps = 5;
        for (int step = 0; step < kSteps; ++step) {
            const long long delay = workUs * step / kSteps + static_cast<long long>(QRandomGenerator::global()->bounded(qint64(workUs / kSteps)));
            SCOPED_TRACE(::testing::Message() << "killed " << delay << " us into the work (of " << workUs << ")");
            Module1::WaitForDiscards();
            resetBin();
            ::unlink(result.nativePath().constData());
            const long long started = nowUs();
            ChildProcess child(c.child, childEnvironment());
            ASSERT_TRUE(child.started());
            const long long begun = waitForWork(started);
            child.killAfter(begun + delay);
            releaseBlockers();
            expectWholeState(w, "after the kill");

            // A second run, to its end.
            dialogs.messageBoxes.clear();
            mark();
            w->forgefile = forge;
            w->installforge();
            EXPECT_TRUE(dialogs.messageBoxes.isEmpty()) << dialogs.messageBoxes.join(u'|').toStdString();
            EXPECT_TRUE(logSinceMark().contains(loc::forgesuccess()));
            expectWholeState(w, "after the second run");
            EXPECT_EQ(zipFiles(jar), mergedContent());
            EXPECT_EQ(testsupport::readBytes(backup), oldJar);
            expectNoLeftovers();
            if (HasFailure())
                return;
        }
    }
}

// A child that installs Forge by an exchange of names (see exchangeOfNames) and kills itself at
// the step HEARTHVALE_TEST_KILL_AT names (see isExchangeStep).
TEST(ForgeTransactionChild, RunKilledAtAStepOfTheExchange)
{
    if (!ChildProcess::inChild())
        GTEST_SKIP() << "runs only in a child process started by a Forge transaction test";
    const QByteArray killAt = qgetenv("HEARTHVALE_TEST_KILL_AT");
    platform::durable::setHookForTests(exchangeOfNames([killAt](const QString& step, bool exchanged) {
        if (isExchangeStep(killAt, step, exchanged))
            ::raise(SIGKILL);
        return 0;
    }));
    testsupport::runInstallationInChild();
}

// Killed just before the exchange, just after it, or after the old jar got the backup's name:
// neither jar is lost, and the next run ends with the player's jar as minecraft-bck.jar.
TEST_F(ForgeTransactionTest, AKillDuringTheExchangeOfNamesLosesNeitherJar)
{
    WMain* w = window();
    for (const char* step : kExchangeSteps) {
        SCOPED_TRACE(::testing::Message() << "killed at: " << step);
        Module1::WaitForDiscards();
        resetBin();
        QMap<QByteArray, QByteArray> environment = childEnvironment();
        environment["HEARTHVALE_TEST_KILL_AT"] = step;
        ChildProcess child("ForgeTransactionChild.RunKilledAtAStepOfTheExchange", environment);
        ASSERT_TRUE(child.started());
        const int status = child.wait();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child did not reach the step";
        expectWholeState(w, "after the kill");
        const QStringList names = namesIn(bin);
        EXPECT_TRUE(std::any_of(names.begin(), names.end(),
                                [&](const QString& name) { return testsupport::readBytes(bin.child(name)) == oldJar; }))
            << "the player's jar is gone from bin, which holds " << names.join(u' ').toStdString();

        // A second run, to its end.
        dialogs.messageBoxes.clear();
        mark();
        w->installforge();
        EXPECT_TRUE(dialogs.messageBoxes.isEmpty()) << dialogs.messageBoxes.join(u'|').toStdString();
        EXPECT_TRUE(logSinceMark().contains(loc::forgesuccess()));
        EXPECT_EQ(testsupport::readBytes(backup), oldJar) << "the backup is not the player's jar";
        EXPECT_EQ(zipFiles(jar), mergedContent());
        expectNoLeftovers();
        if (HasFailure())
            return;
    }
}

// The exchange, the old jar's rename to the backup's name after it, or the flush of bin after
// those fails: the old jar is minecraft.jar again, the player is told, nothing says that a
// backup or Forge is there, and the next run goes to its end.
TEST_F(ForgeTransactionTest, AFailedStepOfTheExchangeOfNamesPutsTheOldJarBack)
{
    WMain* w = window();
    for (const char* step : kExchangeSteps) {
        SCOPED_TRACE(::testing::Message() << "failed: " << step);
        Module1::WaitForDiscards();
        resetBin();
        const size_t reportsBefore = reports().size();
        bool failed = false;
        platform::durable::setHookForTests(exchangeOfNames([&](const QString& text, bool exchanged) {
            if (failed || !isExchangeStep(step, text, exchanged))
                return 0;
            failed = true;
            return EIO;
        }));
        dialogs.messageBoxes.clear();
        mark();
        w->installforge();
        platform::durable::setHookForTests({});
        ASSERT_TRUE(failed) << "the run did not reach the step";
        EXPECT_EQ(dialogs.messageBoxes, QStringList {loc::errorminecraftclosure() + QStringLiteral("File ") + jar.absolutePath()
                                                     + QStringLiteral(": ") + qt_error_string(EIO)});
        const QStringList log = logSinceMark();
        EXPECT_FALSE(log.contains(loc::minecraftbackup())) << "no backup stands";
        EXPECT_FALSE(log.contains(loc::forgesuccess()));
        EXPECT_EQ(namesIn(bin), QStringList {QStringLiteral("minecraft.jar")});
        EXPECT_EQ(testsupport::readBytes(jar), oldJar);

        // The next run, by an exchange of names again.
        platform::durable::setHookForTests(exchangeOfNames());
        dialogs.messageBoxes.clear();
        mark();
        w->installforge();
        platform::durable::setHookForTests({});
        EXPECT_TRUE(dialogs.messageBoxes.isEmpty()) << dialogs.messageBoxes.join(u'|').toStdString();
        EXPECT_TRUE(logSinceMark().contains(loc::forgesuccess()));
        EXPECT_EQ(testsupport::readBytes(backup), oldJar);
        EXPECT_EQ(zipFiles(jar), mergedContent());
        expectNoLeftovers();
        const std::vector<Report> sent = waitForReports(reportsBefore + 1);
        EXPECT_EQ(std::vector<Report>(sent.begin() + std::ptrdiff_t(reportsBefore), sent.end()),
                  (std::vector<Report> {{"forgeinstall", "success", ""}}))
            << "the failed run reports nothing, the next one its success";
        if (HasFailure())
            return;
    }
}

// ---- Two at once -----------------------------------------------------------------------------

TEST_F(ForgeTransactionTest, TwoInstallationsAtOnceEndWithAWholeJar)
{
    WMain* w = window();
    const FileRef otherResult = home().root().child(QStringLiteral("result2.txt"));
    size_t reportsBefore = 0;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Module1::WaitForDiscards();
        resetBin();
        ::unlink(result.nativePath().constData());
        ::unlink(otherResult.nativePath().constData());
        ChildProcess first("InstallChild.Run", childEnvironment());
        ChildProcess second("InstallChild.Run",
                            testsupport::installChildEnvironment("forge", forge, minecraft(), otherResult,
                                                                 server->url()));
        ASSERT_TRUE(ChildProcess::succeeded(first.wait()));
        ASSERT_TRUE(ChildProcess::succeeded(second.wait()));

        int successes = 0;
        for (const FileRef& file : {result, otherResult}) {
            const QStringList shown = testsupport::readInstallationResult(file);
            if (shown.contains(QStringLiteral("log: ") + loc::forgesuccess())) {
                ++successes;
                EXPECT_EQ(shown.filter(QStringLiteral("box: ")), QStringList()) << shown.join(u'|').toStdString();
            } else {
                EXPECT_EQ(shown, QStringList {QStringLiteral("box: ") + loc::installationrunning()})
                    << shown.join(u'|').toStdString();
            }
        }
        EXPECT_GE(successes, 1);
        expectWholeState(w, "after both");
        EXPECT_EQ(zipFiles(jar), mergedContent());
        EXPECT_EQ(testsupport::readBytes(backup), oldJar);
        const std::vector<Report> sent = waitForReports(reportsBefore + size_t(successes));
        // A child that ends soon after its report may not get it out; a second one never comes.
        EXPECT_LE(sent.size(), reportsBefore + size_t(successes)) << "the installation that did not run reports nothing";
        for (size_t i = reportsBefore; i < sent.size(); ++i)
            EXPECT_EQ(sent[i], (Report {"forgeinstall", "success", ""}));
        reportsBefore = sent.size();
        if (HasFailure())
            break;
    }
}

// A Forge installation started while another one holds the Minecraft folder changes nothing.
TEST_F(ForgeTransactionTest, AnInstallationThatFindsTheFolderBusyChangesNothing)
{
    resetBin();
    WMain* w = window();
    Module1::InstallationLock other(minecraft());
    ASSERT_TRUE(other.held());
    w->installforge();
    EXPECT_EQ(dialogs.messageBoxes, QStringList {loc::installationrunning()});
    EXPECT_TRUE(logSinceStart().isEmpty());
    EXPECT_EQ(namesIn(bin), QStringList {QStringLiteral("minecraft.jar")});
    EXPECT_EQ(testsupport::readBytes(jar), oldJar);
    EXPECT_EQ(oursIn(home().tmp()), QStringList());
    testsupport::spinEventLoop(300);
    EXPECT_TRUE(reports().empty());
}

// A second Minecraft folder whose bin is this one's, through a link: while an installation there
// holds bin, an installation here changes nothing either, and does not touch its hidden jars.
TEST_F(ForgeTransactionTest, AnInstallationThatFindsBinBusyThroughALinkChangesNothing)
{
    resetBin();
    const FileRef second = home().root().child(QStringLiteral("second-minecraft"));
    ASSERT_EQ(second.createAsFolder(), 0);
    ASSERT_EQ(::symlink(bin.nativePath().constData(), second.child(QStringLiteral("bin")).nativePath().constData()), 0);
    // What the other installation is writing.
    const FileRef live = bin.child(QStringLiteral(".minecraft.jar.hearthvale-new-1"));
    ASSERT_TRUE(testsupport::writeBytes(live, "being written"));
    WMain* w = window();
    {
        Module1::InstallationLock other(second);
        ASSERT_TRUE(other.held());
        ASSERT_EQ(other.alsoLock(second.child(QStringLiteral("bin"))), 0);
        w->installforge();
    }
    EXPECT_EQ(dialogs.messageBoxes, QStringList {loc::installationrunning()});
    EXPECT_TRUE(logSinceStart().isEmpty());
    EXPECT_EQ(testsupport::readBytes(live), QByteArray("being written"));
    EXPECT_EQ(testsupport::readBytes(jar), oldJar);
    EXPECT_EQ(oursIn(home().tmp()), QStringList());
    testsupport::spinEventLoop(300);
    EXPECT_TRUE(reports().empty());
}

// ---- A member path longer than the system can name --------------------------------------------

TEST_F(ForgeTransactionTest, AMemberPathOverThePathLimitFailsAndTheNextRunSucceeds)
{
    resetBin();
    QString deep;
    for (int level = 0; level < 2100; ++level)
        deep += QStringLiteral("d/");
    const QString member = deep + QStringLiteral("deep.class");
    const FileRef hostile = archives().child(QStringLiteral("forge-deep.zip"));
    TreeLayout files = forgeContent();
    files[member] = "too deep";
    ASSERT_TRUE(testsupport::writeBytes(hostile, zipOf(files)));

    WMain* w = window();
    w->forgefile = hostile;
    w->installforge();
    ASSERT_EQ(dialogs.messageBoxes.size(), 1);
    const QString shown = dialogs.messageBoxes[0];
    EXPECT_TRUE(shown.startsWith(loc::errorforgearchiveopen() + QStringLiteral("File ") + member + QStringLiteral(": ")))
        << shown.left(200).toStdString();
    EXPECT_EQ(namesIn(bin), QStringList {QStringLiteral("minecraft.jar")});
    EXPECT_EQ(testsupport::readBytes(jar), oldJar);

    dialogs.messageBoxes.clear();
    mark();
    w->forgefile = forge;
    w->installforge();
    EXPECT_TRUE(dialogs.messageBoxes.isEmpty()) << dialogs.messageBoxes.join(u'|').left(300).toStdString();
    EXPECT_TRUE(logSinceMark().contains(loc::forgesuccess()));
    EXPECT_EQ(zipFiles(jar), mergedContent());
    expectNoLeftovers();
}

// ---- A temporary folder that someone else has taken --------------------------------------------

// In a shared TMPDIR another user's Hearthvale_Forge and Hearthvale_MN (which even root cannot
// remove here) are left alone and do not stop the installation.
TEST_F(ForgeTransactionTest, WorkFolderNamesTakenInASharedTemporaryFolderDoNotMatter)
{
    resetBin();
    const passwd* nobody = ::getpwnam("nobody");
    if (::getuid() != 0 || !nobody)
        GTEST_SKIP() << "needs root and the user nobody to give the folders to another user";
    const TreeLayout taken = {{"Hearthvale_Forge/theirs.class", "theirs"}, {"Hearthvale_MN/theirs.class", "theirs"}};
    installtest::makeTree(home().tmp(), taken);
    for (const QString& name : {QStringLiteral("Hearthvale_Forge"), QStringLiteral("Hearthvale_MN")}) {
        const FileRef folder = home().tmp().child(name);
        ASSERT_EQ(::chown(folder.nativePath().constData(), nobody->pw_uid, nobody->pw_gid), 0);
        ASSERT_EQ(::chmod(folder.nativePath().constData(), 0700), 0);
        if (!immutables.add(folder))
            GTEST_SKIP() << "cannot make an item immutable (needs chattr +i)";
    }
    WMain* w = window();
    w->installforge();
    EXPECT_TRUE(dialogs.messageBoxes.isEmpty()) << dialogs.messageBoxes.join(u'|').toStdString();
    EXPECT_TRUE(logSinceStart().contains(loc::forgesuccess()));
    EXPECT_EQ(zipFiles(jar), mergedContent());
    Module1::WaitForDiscards();
    EXPECT_EQ(installtest::readTreeExcept(home().tmp(), {QStringLiteral("runtime-root")}), taken);
    immutables.clear();
}

// Without TMPDIR the private folder is /tmp/hearthvale-<uid>; when another user has made it
// first, the installation works in a fresh private folder of its own.
TEST_F(ForgeTransactionTest, APrivateTemporaryFolderTakenByAnotherUserIsNotUsed)
{
    resetBin();
    const passwd* nobody = ::getpwnam("nobody");
    if (::getuid() != 0 || !nobody)
        GTEST_SKIP() << "needs root and the user nobody to give the folder to another user";
    const QByteArray taken = "/tmp/hearthvale-" + QByteArray::number(::getuid());
    struct stat st;
    if (::lstat(taken.constData(), &st) == 0)
        GTEST_SKIP() << taken.constData() << " exists already; this test makes it itself";
    ASSERT_EQ(::mkdir(taken.constData(), 0755), 0);
    ASSERT_EQ(::chown(taken.constData(), nobody->pw_uid, nobody->pw_gid), 0);
    const struct Remove {
        QByteArray path;
        ~Remove() { Module1::DeleteFolder(FileRef::fromNativePath(path), true); }
    } remove{taken};

    testsupport::EnvScope noTmpdir("TMPDIR", std::nullopt);
    WMain* w = window();
    w->installforge();
    EXPECT_TRUE(dialogs.messageBoxes.isEmpty()) << dialogs.messageBoxes.join(u'|').toStdString();
    const QStringList log = logSinceStart();
    EXPECT_TRUE(log.contains(loc::forgesuccess()));
    EXPECT_EQ(zipFiles(jar), mergedContent());
    ASSERT_FALSE(log.isEmpty());
    const QString workLine = log.first();
    EXPECT_TRUE(workLine.startsWith(loc::forgeextracted() + QStringLiteral(" /tmp/")));
    EXPECT_FALSE(workLine.contains(QString::fromLatin1(taken) + QStringLiteral("/"))) << workLine.toStdString();
    EXPECT_EQ(QDir(QString::fromLatin1(taken)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList()) << "nothing was written into the other user's folder";

    // The fresh folder: the user's own, mode 0700; it is removed again.
    const QString work = workLine.mid(loc::forgeextracted().size() + 1);
    const FileRef fresh = FileRef::fromPath(work).parent().parent();
    ASSERT_EQ(::lstat(fresh.nativePath().constData(), &st), 0) << fresh.nativePath().constData();
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    Module1::WaitForDiscards();
    Module1::DeleteFolder(fresh, true);
}

// ---- Flushed before each rename -----------------------------------------------------------------

// The new jar and the backup are flushed before they take their names, and bin after. When
// the backup cannot be copied, the old jar gets the backup's name as a second name (a hard
// link) or, where there are no hard links, by an exchange of names: minecraft.jar is never
// missing. The new jar goes to the exchange through a name of its own that tells it from the
// old jar (its inode and size). The log tells of the backup once it stands: after the copy, or
// once the new jar has taken its place.
TEST_F(ForgeTransactionTest, EveryFileIsFlushedBeforeItsRenameAndTheFolderAfter)
{
    struct Case {
        const char* name;
        bool backupCopyFails;
        bool noHardLinks;
    };
    const QString newJar = QStringLiteral(".minecraft.jar.hearthvale-new-") + QString::number(::getpid());
    const QString partial = QStringLiteral(".minecraft-bck.jar.hearthvale-") + QString::number(::getpid());
    const QStringList copied = {QStringLiteral("fsync ") + partial,
                                QStringLiteral("rename ") + partial + QStringLiteral(" minecraft-bck.jar"),
                                QStringLiteral("fsync bin")};
    const QStringList flushed = {QStringLiteral("fsync ") + newJar};
    const QStringList linked = {QStringLiteral("link minecraft.jar minecraft-bck.jar")};
    const QStringList placed = {QStringLiteral("rename ") + newJar + QStringLiteral(" minecraft.jar"),
                                QStringLiteral("fsync bin")};
    // <exchange>: the exchange name of the new jar, known once it is minecraft.jar.
    const QStringList exchanged = {QStringLiteral("rename ") + newJar + QStringLiteral(" <exchange>"),
                                   QStringLiteral("exchange <exchange> minecraft.jar"),
                                   QStringLiteral("rename <exchange> minecraft-bck.jar"),
                                   QStringLiteral("fsync bin")};
    const struct {
        Case c;
        QStringList steps;
    } cases[] = {
        {{"copied backup", false, false}, copied + flushed + placed},
        {{"linked backup", true, false}, flushed + linked + placed},
        {{"exchanged names", true, true}, flushed + linked + exchanged},
    };
    for (const auto& [c, expected] : cases) {
        SCOPED_TRACE(c.name);
        resetBin();
        struct stat before;
        ASSERT_EQ(::stat(jar.nativePath().constData(), &before), 0);
        installtest::Immutables blocked;
        if (c.backupCopyFails) {
            const FileRef blocker = bin.child(partial);
            ASSERT_TRUE(testsupport::writeBytes(blocker, "in the way"));
            if (!blocked.add(blocker))
                GTEST_SKIP() << "cannot make an item immutable (needs root and chattr +i)";
        }
        QStringList steps;
        platform::durable::setHookForTests([&steps, &c](const char* operation, const QByteArray& names) {
            steps << QString::fromLatin1(operation) + u' ' + QString::fromUtf8(names);
            return c.noHardLinks && qstrcmp(operation, "link") == 0 ? EPERM : 0;
        });
        WMain* w = window();
        w->installforge();
        platform::durable::setHookForTests({});
        blocked.clear();
        EXPECT_TRUE(dialogs.messageBoxes.isEmpty()) << dialogs.messageBoxes.join(u'|').toStdString();
        EXPECT_EQ(testsupport::readBytes(backup), oldJar);
        EXPECT_EQ(zipFiles(jar), mergedContent());
        if (c.backupCopyFails) {
            struct stat after;
            ASSERT_EQ(::stat(backup.nativePath().constData(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino) << "the backup is the old jar itself";
        }
        const QStringList afterExtraction = {loc::minecraftextracted(), loc::metainfdeleted(), loc::forgesuccess()};
        QStringList log = afterExtraction;
        log.insert(c.backupCopyFails ? 2 : 1, loc::minecraftbackup());
        EXPECT_EQ(logSinceStart().mid(1), log);

        // Only the steps in bin.
        struct stat placed;
        ASSERT_EQ(::stat(jar.nativePath().constData(), &placed), 0);
        const QString exchangeName = QStringLiteral(".minecraft.jar.hearthvale-exchange-%1-%2")
                                         .arg(qulonglong(placed.st_ino))
                                         .arg(qlonglong(placed.st_size));
        QStringList inBin;
        for (const QString& step : std::as_const(steps))
            if (step.contains(QLatin1String("minecraft")) || step.endsWith(QLatin1String(" bin")))
                inBin << step;
        EXPECT_EQ(inBin, QStringList(expected).replaceInStrings(QStringLiteral("<exchange>"), exchangeName));
        Module1::WaitForDiscards();
        dialogs.messageBoxes.clear();
    }
}

} // namespace
