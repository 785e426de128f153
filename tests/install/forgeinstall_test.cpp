// The Forge installation on a realistic jar: a few thousand class files in folders several
// levels deep with a signed META-INF, and a Forge archive that replaces some of them.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "install/module1.h"
#include "install/runfolder.h"
#include "mainwindow/wmain.h"
#include "platform/folders.h"
#include "support/installfixture.h"
#include "support/zipfixture.h"
#include "text/loc.h"

namespace {

using installtest::Report;
using installtest::TreeLayout;
using platform::FileRef;
using Files = QMap<QString, QByteArray>;

// Builds distinct names for every n >= 0, like spreadsheet columns with letters a to z. Each pass
// takes the last letter from n % 26, then n / 26 - 1 carries the rest. So 0 gives "a", 25 gives
// "z", 26 gives "aa" (26 % 26 = 0, then 26 / 26 - 1 = 0 gives a second "a"), and 52 gives "ba".
QString base26(int n)
{
    QString name;
    do {
        name.prepend(QChar(u'a' + n % 26));
        n = n / 26 - 1;
    } while (n >= 0);
    return name;
}

// Without META-INF the jar holds 1500 + 700 + 300 + 200 + 300 class files plus two other files,
// 3002 in all. The three META-INF members make it 3005.
Files jarFiles(bool withMetaInf = true)
{
    Files files;
    if (withMetaInf) {
        // The manifest lists a digest, so the jar looks signed; every member under META-INF/ must
        // be left out of the new jar.
        files["META-INF/MANIFEST.MF"] = "Manifest-Version: 1.0\nName: a.class\nSHA1-Digest: x\n";
        files["META-INF/MOJANG_C.SF"] = "Signature-Version: 1.0\n";
        files["META-INF/MOJANG_C.DSA"] = "signature block";
    }
    for (int i = 0; i < 1500; ++i)
        files[base26(i) + ".class"] = "obfuscated class " + QByteArray::number(i) + QByteArray(i % 97, 'x');
    for (int i = 0; i < 700; ++i)
        files[QStringLiteral("net/minecraft/src/C%1.class").arg(i)] = "src class " + QByteArray::number(i);
    for (int i = 0; i < 300; ++i)
        files[QStringLiteral("net/minecraft/client/gui/G%1.class").arg(i)] = "gui class " + QByteArray::number(i);
    for (int i = 0; i < 200; ++i)
        files[QStringLiteral("paulscode/sound/codecs/ogg/deep/Z%1.class").arg(i)] = "codec " + QByteArray::number(i);
    for (int i = 0; i < 300; ++i)
        files[QStringLiteral("com/jcraft/jorbis/J%1.class").arg(i)] = "jorbis " + QByteArray::number(i);
    files["title/splashes.txt"] = "Hello!\nMade of cubes!\n";
    files["terrain.png"] = "not really a png";
    return files;
}

// Four members (a.class, ba.class, C7 and Z3) replace jar members of the same name; base26 gives
// "a" for 0 and "ba" for 52. The other four are new, so the merged jar holds 3002 + 4 = 3006
// files.
Files forgeFiles()
{
    return {
        {"mod_MinecraftForge.class", "forge entry"},
        {"forge/ForgeHooks.class", "hooks"},
        {"forge/client/ForgeHooksClient.class", "client hooks"},
        {"a.class", "patched a"},
        {"ba.class", "patched ba"},
        {"net/minecraft/src/C7.class", "patched C7"},
        {"net/minecraft/src/ForgeAdded.class", "added to src"},
        {"paulscode/sound/codecs/ogg/deep/Z3.class", "patched Z3"},
    };
}

// A failed write is recorded as a test failure but does not stop the test; the returned flag lets
// callers wrap it in EXPECT or ASSERT.
bool writeZip(const FileRef& path, const Files& files)
{
    testsupport::ZipFixture zip;
    for (auto it = files.begin(); it != files.end(); ++it)
        zip.addFile(it.key(), it.value());
    QString error;
    const bool written = zip.write(path.absolutePath(), &error);
    if (!written)
        ADD_FAILURE() << error.toStdString();
    return written;
}

// The files of a folder (one level, hidden ones included, no links followed) and their bytes.
Files filesIn(const FileRef& folder)
{
    Files files;
    QDir dir(folder.absolutePath());
    for (const QString& name : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        QFile file(dir.filePath(name));
        // An entry that cannot be opened for reading still appears in the map, with a marker
        // instead of bytes, so it shows up in any comparison.
        files[name] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }
    return files;
}

class ForgeInstallTest : public installtest::InstallFixture {
protected:
    void SetUp() override
    {
        InstallFixture::SetUp();
        // Every path is fixed per test: the jar and its backup in bin, and the Forge archive among
        // the fixture's archives.
        bin = minecraft().child(QStringLiteral("bin"));
        jar = bin.child(QStringLiteral("minecraft.jar"));
        backup = bin.child(QStringLiteral("minecraft-bck.jar"));
        forge = archives().child(QStringLiteral("minecraftforge-client-1.2.5.zip"));
        // bin must exist before prepare() writes the jar into it.
        QDir().mkpath(bin.absolutePath());
    }

    // The jar and the Forge archive on disk, then the window with both known.
    WMain* prepare(const Files& jarContent = jarFiles())
    {
        // A jar already in place is kept, so a test can put its own jar there first, for example
        // on a mounted file system.
        if (!jar.exists()) {
            EXPECT_TRUE(writeZip(jar, jarContent));
        }
        // The Forge archive is rewritten on every call, so a test that deletes it after a run gets
        // it back with the next prepare().
        EXPECT_TRUE(writeZip(forge, forgeFiles()));
        // oldJar holds the jar's bytes as they were before the run, for comparing the jar and the
        // backup afterwards; it stays empty when there is no jar.
        oldJar = testsupport::readBytes(jar).value_or(QByteArray());
        WMain* w = start();
        w->minecraftfolder = minecraft();
        w->forgefile = forge;
        return w;
    }

    // Gives the expected content of the new jar. Members under META-INF/ are dropped, then Forge's
    // members are written over the jar's. For example, "a.class" ends up as "patched a", and the
    // result holds 3006 files.
    static Files merged(const Files& jarContent = jarFiles())
    {
        Files files;
        for (auto it = jarContent.begin(); it != jarContent.end(); ++it)
            if (!it.key().startsWith(QLatin1String("META-INF/")))
                files[it.key()] = it.value();
        const Files forgeContent = forgeFiles();
        for (auto it = forgeContent.begin(); it != forgeContent.end(); ++it)
            files[it.key()] = it.value();
        return files;
    }

    // The file members of the new jar; folder members are checked to be folders of files.
    Files newJarFiles()
    {
        QString error;
        const TreeLayout members = installtest::readZip(jar.absolutePath(), &error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        Files files;
        for (auto it = members.begin(); it != members.end(); ++it) {
            // Only entries marked "dir" whose name ends in a slash are skipped. Any other kind of
            // entry stays in the map, and then its comparison with merged() fails.
            if (it.value() == QLatin1String("dir") && it.key().endsWith(u'/'))
                continue;
            files[it.key()] = it.value().toUtf8();
        }
        return files;
    }

    // The work folders of the run that goes or went last (while it has not removed them).
    FileRef forgeWork() { return installtest::runWorkFolder(home().tmp(), QStringLiteral("Hearthvale_Forge")); }
    FileRef jarWork() { return installtest::runWorkFolder(home().tmp(), QStringLiteral("Hearthvale_MN")); }
    // The line after the Forge archive's extraction names the run's own Hearthvale_Forge: the
    // log's line when it does, else the form it should have.
    QString forgeExtractedLine()
    {
        // This is the line expected after extraction. The run folder's random part is written as
        // six Xs, to be matched as a pattern below.
        const QString line = loc::forgeextracted() + QStringLiteral(" ") + home().tmp().absolutePath()
                             + QStringLiteral("/hearthvale-run-XXXXXX/Hearthvale_Forge");
        const QStringList log = logSinceStart();
        // escape() leaves letters alone, so the six Xs survive escaping and are replaced by a
        // pattern of six letters or digits, anchored at both ends.
        const QRegularExpression form(QStringLiteral("^") + QRegularExpression::escape(line).replace(
                                          QStringLiteral("XXXXXX"), QStringLiteral("[A-Za-z0-9]{6}")) + QStringLiteral("$"));
        // A matching first log line is returned as it is, so exact list comparisons can pass.
        // Otherwise the template is returned, and it shows in the failure message.
        return !log.isEmpty() && form.match(log.first()).hasMatch() ? log.first() : line;
    }
    // These are the progress lines of a successful run, in order. A failure after step n logs
    // exactly stepsUpTo(n); a jar without META-INF stops at 3 before the success line.
    QStringList stepsUpTo(int count)
    {
        const QStringList all = {forgeExtractedLine(), loc::minecraftextracted(), loc::minecraftbackup(),
                                 loc::metainfdeleted()};
        return all.mid(0, count);
    }
    // bin after a failure once the backup was made: the old jar in place and its backup.
    void expectOldJarAndBackup()
    {
        // The map must hold exactly these two entries, so any hidden file the run left in bin also
        // fails this check.
        EXPECT_EQ(filesIn(bin), (Files {{"minecraft.jar", oldJar}, {"minecraft-bck.jar", oldJar}}));
    }
    void expectNoReport()
    {
        // Spinning the event loop for 300 ms gives a report that is on its way time to arrive
        // before the absence of reports is checked.
        testsupport::spinEventLoop(300);
        EXPECT_TRUE(reports().empty());
    }


    FileRef bin, jar, backup, forge;
    QByteArray oldJar;
};

TEST_F(ForgeInstallTest, FirstInstallationMergesBacksUpAndReportsSuccess)
{
    WMain* w = prepare();
    // The vanilla jar has no Forge members, so the status starts false.
    EXPECT_FALSE(w->forgeok);

    // The install is started through the button's action, with the button passed in, as a click
    // would start it.
    w->PBForgeInstall_Action(w->PBForgeInstall());

    EXPECT_EQ(logSinceStart(), stepsUpTo(4) + QStringList {loc::forgesuccess()});
    EXPECT_TRUE(dialogs.calls.isEmpty()) << dialogs.calls.join(u'\n').toStdString();
    EXPECT_EQ(waitForReports(1), (std::vector<Report> {{"forgeinstall", "success", ""}}));

    const Files files = newJarFiles();
    // Comparing the counts first gives a readable number when the maps differ.
    EXPECT_EQ(files.size(), merged().size());
    EXPECT_TRUE(files == merged()) << "the new jar holds exactly the merged files";
    // readZip also lists folder members, so a bare "META-INF/" entry is caught here too, which
    // newJarFiles() would skip.
    for (const QString& name : installtest::readZip(jar.absolutePath()).keys())
        EXPECT_FALSE(name.startsWith(QLatin1String("META-INF"))) << name.toStdString();
    EXPECT_EQ(testsupport::readBytes(backup), oldJar);
    // Without QDir::System in the filter, this listing compares the visible and hidden names in
    // bin: only the jar and its backup.
    EXPECT_EQ(QDir(bin.absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList {"minecraft-bck.jar", "minecraft.jar"}));
    EXPECT_FALSE(forgeWork().exists());
    EXPECT_FALSE(jarWork().exists());
    // forgeok turns true after the run without being set by the test.
    EXPECT_TRUE(w->forgeok) << "the status is detected again";
}

TEST_F(ForgeInstallTest, JarWithoutMetaInfHasNoMetaInfLine)
{
    WMain* w = prepare(jarFiles(false));
    w->installforge();
    // The run logs no META-INF line when there was none to delete: three steps, then success.
    EXPECT_EQ(logSinceStart(), stepsUpTo(3) + QStringList {loc::forgesuccess()});
    EXPECT_TRUE(newJarFiles() == merged(jarFiles(false)));
    EXPECT_EQ(waitForReports(1), (std::vector<Report> {{"forgeinstall", "success", ""}}));
}

TEST_F(ForgeInstallTest, AnExistingBackupIsNeverReplaced)
{
    // A backup from before the run must come through the run byte for byte.
    ASSERT_TRUE(testsupport::writeBytes(backup, "the vanilla jar of an earlier day"));
    WMain* w = prepare();
    w->installforge();

    EXPECT_EQ(testsupport::readBytes(backup), QByteArray("the vanilla jar of an earlier day"));
    EXPECT_TRUE(newJarFiles() == merged()) << "the new jar is made from the work folder alone";
    EXPECT_EQ(logSinceStart(), stepsUpTo(4) + QStringList {loc::forgesuccess()});
    EXPECT_EQ(waitForReports(1), (std::vector<Report> {{"forgeinstall", "success", ""}}));

    // Installing again works on the jar just written; the backup still stays.
    const Files once = newJarFiles();
    // The jar just written has no META-INF and already holds Forge's members, so merging again
    // gives the same files.
    w->installforge();
    EXPECT_TRUE(newJarFiles() == once);
    EXPECT_EQ(testsupport::readBytes(backup), QByteArray("the vanilla jar of an earlier day"));
}

// What killed or failed runs left is removed first, without a log line: their run folders
// (unless another installer still works in one), the trees of deletions cut short, and the
// hidden new jars and backup copies in bin. A run folder that is a link goes nowhere.
TEST_F(ForgeInstallTest, LeftoversOfEarlierRunsAreRemovedSilently)
{
    const FileRef tmp = home().tmp();
    // Two old run folders and two discarded trees are expected to go. The link named like a run
    // folder stays, and so does a Hearthvale_MN lying directly in tmp, outside any run folder.
    installtest::makeTree(tmp, {{"hearthvale-run-old111/Hearthvale_Forge/stale.class", "stale"},
                                {"hearthvale-run-old111/Hearthvale_MN/a.class", "stale"},
                                {".Hearthvale_MN.discarded-77-1/x/y.class", "stale"},
                                {".hearthvale-run-old222.discarded-77-2/Hearthvale_MN/z.class", "stale"},
                                {"hearthvale-run-linked", "link:../elsewhere"},
                                {"Hearthvale_MN/theirs.class", "not ours to remove"}});
    // The link's target lies outside tmp; its file must survive, which shows that the cleanup did
    // not follow the link.
    installtest::makeTree(home().root().child(QStringLiteral("elsewhere")), {{"precious.txt", "keep me"}});
    // The hidden partial new jars and the partial backup copy must go. The fourth name starts like
    // them but fits none of their forms, so it stays.
    installtest::makeTree(bin, {{".minecraft.jar.hearthvale-new-77", "partial"},
                                {".minecraft.jar.hearthvale-new-77.a1b2c3", "partial"},
                                {".minecraft-bck.jar.hearthvale-77", "partial copy"},
                                {".minecraft.jar.player-note", "not ours"}});
    // Another installer (of another Minecraft folder) at work.
    Module1::RunFolder busy(tmp);
    ASSERT_TRUE(busy.made());
    installtest::makeTree(busy.folder(), {{"Hearthvale_MN/busy.class", "in use"}});

    WMain* w = prepare();
    w->installforge();
    // Leftovers are removed in the background, so the test waits for that before reading the
    // folder.
    Module1::WaitForDiscards();

    EXPECT_EQ(logSinceStart(), stepsUpTo(4) + QStringList {loc::forgesuccess()});
    EXPECT_TRUE(newJarFiles() == merged()) << "nothing of the old work folders reaches the jar";
    // The fixture's "runtime-root" entry is left out of the comparison; only the link, the
    // unrelated folder and the busy run folder may remain.
    EXPECT_EQ(installtest::readTreeExcept(tmp, {QStringLiteral("runtime-root")}),
              (TreeLayout {{"hearthvale-run-linked", "link:../elsewhere"},
                           {"Hearthvale_MN/theirs.class", "not ours to remove"},
                           {busy.folder().name() + QStringLiteral("/Hearthvale_MN/busy.class"), "in use"}}));
    EXPECT_EQ(installtest::readTree(home().root().child(QStringLiteral("elsewhere"))),
              (TreeLayout {{"precious.txt", "keep me"}}));
    // QMap keys are sorted, and the leading dot puts the player's note before the two jars.
    EXPECT_EQ(filesIn(bin).keys(), (QStringList {QStringLiteral(".minecraft.jar.player-note"), QStringLiteral("minecraft-bck.jar"),
                                                 QStringLiteral("minecraft.jar")}));
}

// A run killed during an exchange of names leaves ".minecraft.jar.hearthvale-exchange-<inode>-
// <size>", named after its new jar. The new jar itself (that inode and size) is removed; the
// old jar (another size) becomes the backup when that name is free and stays otherwise; a file
// of the named size under another inode could be either and stays.
TEST_F(ForgeInstallTest, WhatAnExchangeOfNamesLeftIsSettledByInodeAndSize)
{
    struct Case {
        const char* name;
        // Whether the leftover's name records the real inode of its file; otherwise the inode plus
        // one.
        bool sameInode;
        // Whether the name records the file's real size; otherwise the size plus one.
        bool sameSize;
        // Whether minecraft-bck.jar already exists before the run.
        bool backupTaken;
        // Whether the leftover is expected to remain under its exchange name.
        bool stays;
        // Whether the leftover is expected to be renamed to minecraft-bck.jar.
        bool becomesBackup;
    };
    const Case cases[] = {
        {"the new jar that never took its place", true, true, false, false, false},
        {"the old jar, the backup's name free", false, false, false, false, true},
        {"the old jar, the backup's name taken", false, false, true, true, false},
        {"the old jar, an inode that is the new jar's", true, false, false, false, true},
        {"the size of the new jar under another inode", false, true, false, true, false},
    };
    const QByteArray left = "what the killed run left";
    const QByteArray earlierBackup = "the backup of an earlier day";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty bin; prepare() then writes a fresh jar because none is
        // left.
        for (const QString& name : filesIn(bin).keys())
            ASSERT_EQ(::unlink(bin.child(name).nativePath().constData()), 0);
        // The file is written under a plain name first, so that its inode and size can be read and
        // put into its final name.
        const FileRef written = bin.child(QStringLiteral(".minecraft.jar.hearthvale-exchange-written"));
        ASSERT_TRUE(testsupport::writeBytes(written, left));
        struct stat st;
        ASSERT_EQ(::stat(written.nativePath().constData(), &st), 0);
        // The content is 24 bytes. With inode 1234 and sameSize false, the name ends in
        // "-1234-25": the size no longer matches, so the file counts as the old jar.
        const QString name = QStringLiteral(".minecraft.jar.hearthvale-exchange-%1-%2")
                                 .arg(qulonglong(st.st_ino) + (c.sameInode ? 0 : 1))
                                 .arg(qlonglong(st.st_size) + (c.sameSize ? 0 : 1));
        // A rename keeps the inode, so the name can record the file's own inode.
        ASSERT_EQ(::rename(written.nativePath().constData(), bin.child(name).nativePath().constData()), 0);
        if (c.backupTaken) {
            ASSERT_TRUE(testsupport::writeBytes(backup, earlierBackup));
        }

        WMain* w = prepare();
        w->installforge();

        EXPECT_TRUE(logSinceStart().contains(loc::forgesuccess()));
        EXPECT_TRUE(newJarFiles() == merged());
        // The backup is the leftover when it becomes the backup. Otherwise it is the earlier
        // backup when one was there, or else a copy of the jar that prepare() wrote.
        Files expected = {{"minecraft-bck.jar", c.becomesBackup ? left : c.backupTaken ? earlierBackup : oldJar}};
        if (c.stays)
            expected[name] = left;
        Files found = filesIn(bin);
        // The new jar's content is already checked by newJarFiles(), so it is left out of this
        // comparison.
        found.remove(QStringLiteral("minecraft.jar"));
        EXPECT_EQ(found, expected);
    }
}

TEST_F(ForgeInstallTest, ALinkInTheJarWorkFolderIsStoredAsTheLink)
{
    installtest::makeTree(home().root().child(QStringLiteral("elsewhere")), {{"secret.txt", "not for the jar"}});
    WMain* w = prepare();
    // The jar work folder gets a link to a folder outside it right after the jar was unpacked.
    installtest::LogHook hook(w->EFLog(), loc::minecraftextracted(), [&] {
        home().makeLink(jarWork().child(QStringLiteral("outside-link")).absolutePath(),
                        home().root().child(QStringLiteral("elsewhere")).absolutePath());
    });
    w->installforge();
    ASSERT_TRUE(hook.fired());
    const TreeLayout members = installtest::readZip(jar.absolutePath());
    // The link itself is stored as a member of the jar.
    EXPECT_TRUE(members.contains(QStringLiteral("outside-link")));
    // No member name contains "secret", which shows that the folder the link points to was not
    // packed.
    for (const QString& name : members.keys())
        EXPECT_FALSE(name.contains(QLatin1String("secret"))) << name.toStdString();
}

// ---- The failure rows --------------------------------------------------------------------------

// The run's work folder cannot be made (the temporary folder does not take new items): the
// Forge archive cannot be unpacked, and the run ends as that failure, with the real cause.
TEST_F(ForgeInstallTest, WorkFolderThatCannotBeMade)
{
    // Making tmp immutable needs root; without it the test is skipped rather than failing.
    if (!immutables.add(home().tmp()))
        GTEST_SKIP() << "cannot make an item immutable (needs root and a file system with chattr +i)";
    WMain* w = prepare();
    w->installforge();

    // The expected cause names the temporary folder and the system's text for EPERM, the error
    // that an immutable folder gives.
    const QString reason = QStringLiteral("File ") + home().tmp().absolutePath()
                           + QStringLiteral(": cannot make a work folder: ") + qt_error_string(EPERM);
    EXPECT_EQ(dialogs.messageBoxes, QStringList {loc::errorforgearchiveopen() + reason});
    // The failure comes before the first progress step, so the log stays empty.
    EXPECT_TRUE(logSinceStart().isEmpty());
    EXPECT_EQ(waitForReports(1), (std::vector<Report> {{"forgeinstall", "errorextrhv", reason + zlibSuffix()}}));
    // The run stopped before any backup, so bin holds only the untouched jar.
    EXPECT_EQ(filesIn(bin), (Files {{"minecraft.jar", oldJar}}));
}

TEST_F(ForgeInstallTest, ForgeArchiveThatCannotBeExtracted)
{
    WMain* w = prepare();
    // The archive is deleted after prepare() wrote it and before the run, so extraction finds
    // nothing to open.
    ASSERT_EQ(::unlink(forge.nativePath().constData()), 0);
    w->installforge();

    ASSERT_EQ(dialogs.messageBoxes.size(), 1);
    const QString prefix = loc::errorforgearchiveopen() + QStringLiteral("File ") + forge.absolutePath() + QStringLiteral(": ");
    EXPECT_TRUE(dialogs.messageBoxes[0].startsWith(prefix)) << dialogs.messageBoxes[0].toStdString();
    // The box text past the localized prefix is the cause, and the report must carry the same
    // text.
    const QString errorText = dialogs.messageBoxes[0].mid(loc::errorforgearchiveopen().size());
    EXPECT_TRUE(logSinceStart().isEmpty());
    EXPECT_EQ(waitForReports(1), (std::vector<Report> {{"forgeinstall", "errorextrhv", errorText + zlibSuffix()}}));
    EXPECT_EQ(filesIn(bin), (Files {{"minecraft.jar", oldJar}}));
}

TEST_F(ForgeInstallTest, JarThatCannotBeExtracted)
{
    struct Case {
        const char* name;
        QByteArray jarBytes; // empty: no jar at all
    };
    // The first case has no jar at all; the second has bytes that do not open as a zip.
    const Case cases[] = {{"missing", {}}, {"not a zip", "PK\x03\x04 but nothing more"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture lives through both cases, so message boxes and the report count are reset
        // for each case.
        dialogs.messageBoxes.clear();
        const size_t reportsBefore = reports().size();
        // prepare() writes a fresh jar because the previous case's jar was unlinked at the end of
        // its loop.
        WMain* w = prepare();
        if (c.jarBytes.isEmpty())
            ASSERT_EQ(::unlink(jar.nativePath().constData()), 0);
        else
            ASSERT_TRUE(testsupport::writeBytes(jar, c.jarBytes));
        w->installforge();

        ASSERT_EQ(dialogs.messageBoxes.size(), 1);
        const QString prefix = loc::errorminecraftopening() + QStringLiteral("File ") + jar.absolutePath();
        EXPECT_TRUE(dialogs.messageBoxes[0].startsWith(prefix)) << dialogs.messageBoxes[0].toStdString();
        // Only the Forge archive was extracted; the run stopped before any later step.
        EXPECT_EQ(logSinceStart(), stepsUpTo(1));
        const QString errorText = dialogs.messageBoxes[0].mid(loc::errorminecraftopening().size());
        const std::vector<Report> sent = waitForReports(reportsBefore + 1);
        ASSERT_EQ(sent.size(), reportsBefore + 1);
        EXPECT_EQ(sent.back(), (Report {"forgeinstall", "errorextrmnjar", errorText + zlibSuffix()}));
        // No backup is made before this failure, so bin holds only what the case put there.
        EXPECT_EQ(filesIn(bin), c.jarBytes.isEmpty() ? Files {} : (Files {{"minecraft.jar", c.jarBytes}}));
        ::unlink(jar.nativePath().constData());
    }
}

TEST_F(ForgeInstallTest, MetaInfThatCannotBeDeleted)
{
    WMain* w = prepare();
    bool immutable = false;
    installtest::LogHook hook(w->EFLog(), loc::minecraftextracted(), [&] {
        // The hook only records whether the flag could be set; the skip decision is made after the
        // run, once the hook has run.
        immutable = immutables.add(jarWork().child(QStringLiteral("META-INF")).child(QStringLiteral("MANIFEST.MF")));
    });
    w->installforge();
    if (!immutable)
        GTEST_SKIP() << "cannot make META-INF/MANIFEST.MF immutable (needs root and chattr +i)";

    // This box shows only the errno number, not the system's error text.
    EXPECT_EQ(dialogs.messageBoxes, QStringList {loc::errormetainfdelete() + QString::number(EPERM)});
    // Three steps show that the backup exists before META-INF is deleted.
    EXPECT_EQ(logSinceStart(), stepsUpTo(3));
    EXPECT_EQ(waitForReports(1), (std::vector<Report> {{"forgeinstall", "errordelmetainf", QString::number(EPERM)}}));
    expectOldJarAndBackup();
    EXPECT_TRUE(forgeWork().exists());
    // Forge's entry class is already in the jar work folder, so the merge has happened before the
    // failed deletion.
    EXPECT_TRUE(jarWork().child(QStringLiteral("mod_MinecraftForge.class")).exists()) << "merged";
}

TEST_F(ForgeInstallTest, NewJarThatCannotBeCreated)
{
    WMain* w = prepare();
    bool immutable = false;
    // Once the backup line is logged, bin is made immutable, so the new jar cannot be created
    // there.
    installtest::LogHook hook(w->EFLog(), loc::minecraftbackup(), [&] { immutable = immutables.add(bin); });
    w->installforge();
    if (!immutable)
        GTEST_SKIP() << "cannot make bin immutable (needs root and chattr +i)";

    ASSERT_EQ(dialogs.messageBoxes.size(), 1);
    const QString prefix = loc::errornewminecraftjar() + QStringLiteral("File ") + jar.absolutePath() + QStringLiteral(": ");
    EXPECT_TRUE(dialogs.messageBoxes[0].startsWith(prefix)) << dialogs.messageBoxes[0].toStdString();
    const QString errorText = dialogs.messageBoxes[0].mid(loc::errornewminecraftjar().size());
    // All four steps are logged before the new jar fails.
    EXPECT_EQ(logSinceStart(), stepsUpTo(4));
    EXPECT_EQ(waitForReports(1), (std::vector<Report> {{"forgeinstall", "errorcreatemnjar", errorText + zlibSuffix()}}));
    // The immutable flag is taken off bin before its contents are checked.
    immutables.clear();
    expectOldJarAndBackup();
    // META-INF was deleted from the work folder before the failure.
    EXPECT_FALSE(jarWork().child(QStringLiteral("META-INF")).exists());
}

TEST_F(ForgeInstallTest, ItemThatCannotBeStored)
{
    WMain* w = prepare();
    // A named pipe among the top-level items of the merged folder: the store refuses it.
    installtest::LogHook hook(w->EFLog(), loc::metainfdeleted(),
                              [&] { home().makeFifo(jarWork().child(QStringLiteral("mm-pipe")).absolutePath()); });
    w->installforge();
    ASSERT_TRUE(hook.fired());

    ASSERT_EQ(dialogs.messageBoxes.size(), 1);
    // The localized text names the item by replacing the "<0>" placeholder, here with "mm-pipe".
    const QString shown = loc::erroraddingfile().replace(QStringLiteral("<0>"), QStringLiteral("mm-pipe"));
    const QString prefix = shown + QStringLiteral("File ") + jarWork().child(QStringLiteral("mm-pipe")).absolutePath() + QStringLiteral(": ");
    EXPECT_TRUE(dialogs.messageBoxes[0].startsWith(prefix)) << dialogs.messageBoxes[0].toStdString();
    const QString errorText = dialogs.messageBoxes[0].mid(shown.size());
    EXPECT_EQ(logSinceStart(), stepsUpTo(4));
    EXPECT_EQ(waitForReports(1), (std::vector<Report> {{"forgeinstall", "erroraddfile", errorText + zlibSuffix()}}));
    expectOldJarAndBackup();
    // Both work folders remain after this failure.
    EXPECT_TRUE(forgeWork().exists());
    EXPECT_TRUE(jarWork().exists());
}

TEST_F(ForgeInstallTest, NewJarThatCannotBeCompacted)
{
    GTEST_SKIP() << "the zip component writes archives compactly when it closes them: compact() cannot "
                    "fail while the archive is open, so this row cannot be made real";
}

TEST_F(ForgeInstallTest, NewJarThatCannotBeClosed)
{
    // bin on a small file system: room for the jar and its backup, not for a third copy.
    const FileRef staging = archives().child(QStringLiteral("staging.jar"));
    ASSERT_TRUE(writeZip(staging, jarFiles()));
    const qint64 size = QFileInfo(staging.absolutePath()).size();
    const qint64 page = 4096;
    // The room is the jar rounded up to whole pages, twice, plus half a jar and 8 pages. For a
    // 100000-byte jar that is 204800 + 50000 + 32768 = 287568 bytes: room for the jar and its
    // backup, but not for another full copy.
    const qint64 room = ((size + page - 1) / page) * page * 2 + size / 2 + 8 * page;
    auto mount = std::make_unique<installtest::TmpfsMount>();
    if (!mount->mount(bin, "size=" + QByteArray::number(room)))
        GTEST_SKIP() << "cannot mount a tmpfs on bin (needs root)";
    // The fixture keeps the mount, so it outlives this test body.
    mounts.push_back(std::move(mount));
    // Mounting changed what bin holds, so listings cached by the platform layer before the mount
    // are dropped.
    platform::clearListingCache();
    // The jar is copied onto the new file system; prepare() then finds it and keeps it.
    ASSERT_TRUE(QFile::copy(staging.absolutePath(), jar.absolutePath()));

    WMain* w = prepare();
    w->installforge();

    ASSERT_EQ(dialogs.messageBoxes.size(), 1);
    const QString prefix = loc::errorminecraftclosure() + QStringLiteral("File ") + jar.absolutePath() + QStringLiteral(": ");
    EXPECT_TRUE(dialogs.messageBoxes[0].startsWith(prefix)) << dialogs.messageBoxes[0].toStdString();
    EXPECT_EQ(logSinceStart(), stepsUpTo(4));
    // This failure sends no report.
    expectNoReport();
    expectOldJarAndBackup();
    EXPECT_TRUE(forgeWork().exists());
    EXPECT_TRUE(jarWork().exists());
    EXPECT_FALSE(w->forgeok) << "the status is not refreshed";
}

// When the backup cannot be copied beside the jar, the old jar itself gets the backup's name as
// a second name just before the new jar takes its place; the log tells of the backup then.
TEST_F(ForgeInstallTest, BackupThatCannotBeCopiedIsTheOldJarUnderASecondName)
{
    // The copy is written under this hidden name first; an immutable item there stops it.
    const FileRef blocker = bin.child(QStringLiteral(".minecraft-bck.jar.hearthvale-") + QString::number(::getpid()));
    ASSERT_TRUE(testsupport::writeBytes(blocker, "in the way"));
    if (!immutables.add(blocker))
        GTEST_SKIP() << "cannot make an item immutable (needs root and a file system with chattr +i)";
    WMain* w = prepare();
    struct stat before;
    // The jar's inode before the run, to compare with the backup's inode afterwards.
    ASSERT_EQ(::stat(jar.nativePath().constData(), &before), 0);
    w->installforge();

    // The backup line comes after the META-INF line here, because the backup stands only once the
    // new jar has taken its place.
    EXPECT_EQ(logSinceStart(),
              stepsUpTo(2) + (QStringList {loc::metainfdeleted(), loc::minecraftbackup(), loc::forgesuccess()}));
    EXPECT_EQ(testsupport::readBytes(backup), oldJar);
    struct stat after;
    ASSERT_EQ(::stat(backup.nativePath().constData(), &after), 0);
    // The same inode means the backup is the old jar's own file, not a copy.
    EXPECT_EQ(after.st_ino, before.st_ino) << "the backup is the old jar itself";
    EXPECT_TRUE(newJarFiles() == merged());
    EXPECT_EQ(waitForReports(1), (std::vector<Report> {{"forgeinstall", "success", ""}}));
}

} // namespace
