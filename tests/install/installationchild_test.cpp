/*
 * Tests InstallationLock, a lock on a folder that an InstallationLock object holds from its
 * construction until it is destroyed. The tests check that a second holder is refused in the same
 * process and in another process, that a folder reached through a symbolic link counts as the
 * folder it resolves to, and that alsoLock extends one lock to more folders. For the cross-process
 * cases, testsupport::ChildProcess reruns this test binary on a single named test, and that test
 * skips unless it runs inside such a child. Parent and child share a folder through an environment
 * variable and signal each other with a "ready" file in it.
 */
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <memory>

#include "install/installationlock.h"
#include "support/childprocess.h"
#include "support/installchild.h"
#include "support/installfixture.h"
#include "support/zipfixture.h"
#include "text/loc.h"
#include <QDir>

using Module1::InstallationLock;
using platform::FileRef;

TEST(InstallationLock, OneHolderPerFolderUntilItGoes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const FileRef folder = FileRef::fromPath(dir.path());
    const FileRef other = folder.child(QStringLiteral("other"));
    ASSERT_EQ(other.createAsFolder(), 0);

    auto first = std::make_unique<InstallationLock>(folder);
    EXPECT_TRUE(first->held());
    {
        InstallationLock second(folder);
        EXPECT_FALSE(second.held());
        // A folder that is already held is refused at once with EWOULDBLOCK rather than waited
        // for, and error() reports that code.
        EXPECT_EQ(second.error(), EWOULDBLOCK);
        // A lock on a different folder does not conflict with the one held on its parent.
        InstallationLock elsewhere(other);
        EXPECT_TRUE(elsewhere.held());
    }
    // Destroying the first holder releases the folder, so a lock taken afterwards succeeds.
    first.reset();
    InstallationLock third(folder);
    EXPECT_TRUE(third.held());
}

TEST(InstallationLock, AFolderReachedThroughALinkIsOneFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const FileRef folder = FileRef::fromPath(dir.path()).child(QStringLiteral("real"));
    ASSERT_EQ(folder.createAsFolder(), 0);
    const FileRef link = FileRef::fromPath(dir.path()).child(QStringLiteral("link"));
    // The relative target "real" resolves against the link's own directory, so the link names the
    // sibling folder.
    ASSERT_EQ(::symlink("real", link.nativePath().constData()), 0);

    InstallationLock throughLink(link);
    EXPECT_TRUE(throughLink.held());
    // Since the lock taken through the link holds the resolved folder, the folder named directly
    // cannot be locked.
    EXPECT_FALSE(InstallationLock(folder).held());
}

// The folders an installation changes are locked as they resolve: two Minecraft folders whose
// mods is one folder (through a link) cannot both hold it; one lock may name it twice.
TEST(InstallationLock, AFolderSharedThroughALinkIsLockedOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const FileRef root = FileRef::fromPath(dir.path());
    const FileRef first = root.child(QStringLiteral("first"));
    const FileRef second = root.child(QStringLiteral("second"));
    ASSERT_EQ(first.createAsFolder(), 0);
    ASSERT_EQ(second.createAsFolder(), 0);
    ASSERT_EQ(first.child(QStringLiteral("mods")).createAsFolder(), 0);
    ASSERT_EQ(::symlink("../first/mods", second.child(QStringLiteral("mods")).nativePath().constData()), 0);

    auto a = std::make_unique<InstallationLock>(first);
    ASSERT_TRUE(a->held());
    EXPECT_EQ(a->alsoLock(first.child(QStringLiteral("mods"))), 0);
    // second/mods resolves to first/mods, which this lock already holds, so alsoLock returns 0
    // instead of blocking on itself.
    EXPECT_EQ(a->alsoLock(second.child(QStringLiteral("mods"))), 0) << "the same folder, already held here";
    EXPECT_EQ(a->alsoLock(first), 0);
    // A folder that does not exist cannot be added and gives ENOENT.
    EXPECT_EQ(a->alsoLock(first.child(QStringLiteral("missing"))), ENOENT);
    {
        InstallationLock b(second);
        ASSERT_TRUE(b.held());
        // b holds its own folder, but its mods resolves to first/mods, which a still holds.
        EXPECT_EQ(b.alsoLock(second.child(QStringLiteral("mods"))), EWOULDBLOCK);
        EXPECT_FALSE(InstallationLock(first.child(QStringLiteral("mods"))).held());
    }
    a.reset();
    InstallationLock b(second);
    EXPECT_EQ(b.alsoLock(second.child(QStringLiteral("mods"))), 0);
}

TEST(InstallationLock, MissingFolderIsNotHeld)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    InstallationLock lock(FileRef::fromPath(dir.path()).child(QStringLiteral("missing")));
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(lock.error(), ENOENT);
    // A default-constructed FileRef yields an unheld lock; its error code is not checked here.
    EXPECT_FALSE(InstallationLock(FileRef()).held());
}

// A child that takes the lock of HEARTHVALE_TEST_LOCK_FOLDER and keeps it until it is killed.
TEST(InstallationLock, ChildHoldsTheLock)
{
    // Run directly, this test only skips; it does its work only when
    // AnotherProcessHoldsItUntilKilled starts it as a child.
    if (!testsupport::ChildProcess::inChild())
        GTEST_SKIP() << "runs only as the child of AnotherProcessHoldsItUntilKilled";
    InstallationLock lock(FileRef::fromNativePath(qgetenv("HEARTHVALE_TEST_LOCK_FOLDER")));
    ASSERT_TRUE(lock.held());
    // The ready file is created only after held() is true, so the parent never tests the lock
    // before the child has it.
    QFile ready(QString::fromLocal8Bit(qgetenv("HEARTHVALE_TEST_LOCK_FOLDER")) + QStringLiteral("/ready"));
    ASSERT_TRUE(ready.open(QIODevice::WriteOnly));
    ready.close();
    // The child never returns on its own, so the lock is released only when the process dies.
    for (;;)
        ::pause();
}

TEST(InstallationLock, AnotherProcessHoldsItUntilKilled)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const FileRef folder = FileRef::fromPath(dir.path());
    testsupport::ChildProcess child("InstallationLock.ChildHoldsTheLock",
                                    {{"HEARTHVALE_TEST_LOCK_FOLDER", folder.nativePath()}});
    ASSERT_TRUE(child.started());
    // Polls up to 1000 times at 10 ms each, so it waits about 10 s at most for the child to report
    // ready.
    for (int i = 0; i < 1000 && !folder.child(QStringLiteral("ready")).exists(); ++i)
        ::usleep(10000);
    ASSERT_TRUE(folder.child(QStringLiteral("ready")).exists());
    EXPECT_FALSE(InstallationLock(folder).held());
    // The status must show a death by SIGKILL, and the lock must then be free: the lock does not
    // outlive the process that held it.
    const int status = child.killAfter(0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(InstallationLock(folder).held());
}

// The entry point of installations run by child processes.
TEST(InstallChild, Run)
{
    // The next test starts this test by its name, InstallChild.Run, inside a child process.
    testsupport::runInstallationInChild();
}

class InstallationLockWindowTest : public installtest::InstallFixture {};

TEST_F(InstallationLockWindowTest, ChildRunsAHearthvaleInstallationToItsEnd)
{
    const FileRef mc = minecraft();
    ASSERT_EQ(QDir().mkpath(mc.child(QStringLiteral("bin")).absolutePath()), true);
    testsupport::ZipFixture jar;
    jar.addFile(QStringLiteral("mod_MinecraftForge.class"), "forge");
    ASSERT_TRUE(jar.write(mc.child(QStringLiteral("bin")).child(QStringLiteral("minecraft.jar")).absolutePath()));
    testsupport::ZipFixture zip;
    // This entry under "Put in mods folder" is expected to end up as mods/hearthvale/a.txt once
    // the installation finishes, as the last check reads.
    zip.addFile(QStringLiteral("Hearthvale4.3.2/Put in mods folder/hearthvale/a.txt"), "a");
    const FileRef archive = archives().child(QStringLiteral("Hearthvale4.3.2.zip"));
    ASSERT_TRUE(zip.write(archive.absolutePath()));
    const FileRef result = home().root().child(QStringLiteral("result.txt"));

    testsupport::ChildProcess child("InstallChild.Run",
                                    testsupport::installChildEnvironment("hearthvale", archive, mc, result));
    ASSERT_TRUE(testsupport::ChildProcess::succeeded(child.wait()));
    // The child's result holds exactly two log lines: the extraction message, with its <0>
    // placeholder replaced by "hearthvale", then the success message.
    EXPECT_EQ(testsupport::readInstallationResult(result),
              (QStringList {QStringLiteral("log: ") + loc::folderextractioncomplete().replace(QStringLiteral("<0>"), QStringLiteral("hearthvale")),
                            QStringLiteral("log: ") + loc::hearthvalesuccess()}));
    EXPECT_EQ(testsupport::readBytes(mc.child(QStringLiteral("mods")).child(QStringLiteral("hearthvale")).child(QStringLiteral("a.txt"))),
              QByteArray("a"));
}
