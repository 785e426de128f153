// What the player can lose: the jar and its backup in `bin` after every way a Forge
// installation can fail (and after trying again), a backup of any shape that an installation
// finds in place, and config-custom.txt when its edit cannot be written. Every failure is
// real: immutable items, a full or read-only file system, a hostile archive.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sys/stat.h>

#include "hostile/hostilesupport.h"
#include "mainwindow/wmain.h"
#include "text/loc.h"

namespace hostile {
namespace {

// The player's jar: stored members only, so that a jar of other content but the same sizes has
// the same length; one large member makes the jar's size count against a small file system.
QByteArray playersJar(const QByteArray& classData = "vanilla a")
{
    return zipBytes({RawZip::stored("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"),
                     RawZip::stored("META-INF/MOJANG_C.SF", "Signature-Version: 1.0\n"),
                     RawZip::stored("a.class", classData),
                     RawZip::stored("net/minecraft/src/B.class", "vanilla b"),
                     RawZip::stored("sounds/big.ogg", QByteArray(1 << 20, 'o'))});
}

QByteArray forgeArchive()
{
    return zipBytes({fileMember("mod_MinecraftForge.class", "forge entry"), fileMember("forge/ForgeHooks.class", "hooks")});
}

class LossesTest : public HostileFixture {
public:
    // For the tables of failures below, which lay their failures down through the fixture.
    using HostileFixture::bin;
    using HostileFixture::elsewhere;
    using HostileFixture::home;
    using HostileFixture::forgeWork;
    using HostileFixture::immutables;
    using HostileFixture::jar;
    using HostileFixture::jarWork;
    using HostileFixture::mounts;
    FileRef goodForge;
    bool madeReal = true; // a failure laid down while the run goes could be made

protected:
    void SetUp() override
    {
        HostileFixture::SetUp();
        ASSERT_TRUE(QDir().mkpath(bin().absolutePath()));
        goodForge = elsewhere().child(QStringLiteral("forge.zip"));
        ASSERT_TRUE(testsupport::writeBytes(goodForge, forgeArchive()));
    }
    WMain* prepare()
    {
        WMain* w = start();
        w->minecraftfolder = minecraft();
        w->forgefile = goodForge;
        return w;
    }
    size_t reportCount = 0;
};

// ---- The Forge installation's failures ---------------------------------------------------------

struct Failure {
    const char* name;
    // Lays the failure down before the run (the window is open); false when the environment
    // cannot make it real. A hook made here, which lays it down while the run goes, clears
    // `madeReal` when it cannot; hooks live until the end of the test.
    std::function<bool(LossesTest& t, WMain* w, std::vector<std::unique_ptr<LogHook>>& hooks)> make;
    bool afterBackup;   // the run fails once the backup has been made
    const char* result; // the action report's result; nullptr: no report
    // Takes the failure away again; nullptr: the player cannot try again (the jar itself is bad).
    std::function<bool(LossesTest& t, WMain* w)> undo;
};

class ForgeFailureTest : public LossesTest, public ::testing::WithParamInterface<std::tuple<Failure, bool>> {};

void PrintTo(const Failure& f, std::ostream* os)
{
    *os << f.name;
}

const Failure kFailures[] = {
    {"WorkFolderCannotBeMade",
     [](LossesTest& t, WMain*, auto&) { return t.immutables.add(t.home().tmp()); },
     false, "errorextrhv", [](LossesTest& t, WMain*) { t.immutables.clear(); return true; }},
    {"ForgeArchiveWontExtract",
     [](LossesTest& t, WMain* w, auto&) {
         const FileRef hostile = t.elsewhere().child("forge-hostile.zip");
         w->forgefile = hostile;
         return testsupport::writeBytes(hostile, zipBytes({fileMember("../escape.class", "x"),
                                                           fileMember("mod_MinecraftForge.class", "forge")}));
     },
     false, "errorextrhv", [](LossesTest& t, WMain* w) { w->forgefile = t.goodForge; return true; }},
    {"JarWontExtract",
     [](LossesTest& t, WMain*, auto&) {
         QByteArray damaged = playersJar();
         const CentralRecord a = centralRecord(damaged, "a.class");
         put32At(damaged, a.at + 16, a.crc ^ 0x1111);
         return testsupport::writeBytes(t.jar(), damaged);
     },
     false, "errorextrmnjar", nullptr},
    {"MetaInfStuck",
     [](LossesTest& t, WMain* w, auto& hooks) {
         hooks.push_back(std::make_unique<LogHook>(w->EFLog(), loc::minecraftextracted(), [&t] {
             t.madeReal = t.immutables.add(t.jarWork().child("META-INF").child("MANIFEST.MF"));
         }));
         return true;
     },
     true, "errordelmetainf", [](LossesTest& t, WMain*) { t.immutables.clear(); return true; }},
    {"NewJarCannotBeCreated",
     [](LossesTest& t, WMain* w, auto& hooks) {
         hooks.push_back(std::make_unique<LogHook>(w->EFLog(), loc::minecraftbackup(), [&t] { t.madeReal = t.immutables.add(t.bin()); }));
         return true;
     },
     true, "errorcreatemnjar", [](LossesTest& t, WMain*) { t.immutables.clear(); return true; }},
    // A named pipe among the top-level items of the merged folder cannot be stored.
    {"FileCannotBeAdded",
     [](LossesTest& t, WMain* w, auto& hooks) {
         hooks.push_back(std::make_unique<LogHook>(w->EFLog(), loc::metainfdeleted(), [&t] {
             t.madeReal = ::mkfifo(t.jarWork().child("mm-pipe").nativePath().constData(), 0644) == 0;
         }));
         return true;
     },
     true, "erroraddfile", [](LossesTest&, WMain*) { return true; }},
    // bin on a small file system: room for the jar and its backup, not for the new jar.
    {"NewJarCannotBeClosed",
     [](LossesTest& t, WMain*, auto&) {
         const QByteArray jarBytes = *testsupport::readBytes(t.jar());
         const std::optional<QByteArray> earlier = testsupport::readBytes(t.bin().child("minecraft-bck.jar"));
         const qint64 page = 4096;
         const qint64 size = jarBytes.size();
         const qint64 room = ((size + page - 1) / page) * page * 2 + size / 2 + 8 * page;
         auto mount = std::make_unique<TmpfsMount>();
         if (!mount->mount(t.bin(), "size=" + QByteArray::number(room)))
             return false;
         t.mounts.push_back(std::move(mount));
         bool ok = testsupport::writeBytes(t.jar(), jarBytes);
         if (earlier)
             ok = ok && testsupport::writeBytes(t.bin().child("minecraft-bck.jar"), *earlier);
         return ok;
     },
     true, nullptr,
     [](LossesTest& t, WMain*) { return t.mounts.back()->remount("size=64m"); }},
};

TEST_P(ForgeFailureTest, BinKeepsAWorkingJarAndTheBackupIsNeverReplaced)
{
    const auto& [failure, earlierBackup] = GetParam();
    const QByteArray oldJar = playersJar();
    const QByteArray earlier = playersJar("earlier a");
    ASSERT_EQ(oldJar.size(), earlier.size());
    ASSERT_TRUE(testsupport::writeBytes(jar(), oldJar));
    if (earlierBackup) {
        ASSERT_TRUE(testsupport::writeBytes(backup(), earlier));
    }

    WMain* w = prepare();
    std::vector<std::unique_ptr<LogHook>> hooks;
    if (!failure.make(*this, w, hooks))
        GTEST_SKIP() << "cannot make this failure real here (needs root, chattr +i and tmpfs mounts)";
    const QByteArray jarBefore = *testsupport::readBytes(jar());

    w->installforge();
    if (!madeReal)
        GTEST_SKIP() << "cannot make this failure real here (needs root and chattr +i)";

    ASSERT_EQ(dialogs.messageBoxes.size(), 1) << dialogs.messageBoxes.join(u'|').toStdString();
    EXPECT_FALSE(logSinceMark().contains(loc::forgesuccess()));
    if (failure.result) {
        const std::vector<Report> sent = waitForReports(++reportCount);
        ASSERT_EQ(sent.size(), reportCount);
        EXPECT_EQ(sent.back().result, QString::fromLatin1(failure.result));
    } else {
        testsupport::spinEventLoop(200);
        EXPECT_TRUE(reports().empty());
    }
    immutables.clear();
    // bin: the player's jar as it was, its backup (the earlier one, untouched, or the jar's
    // copy once the run got that far) and nothing else.
    const bool backupThere = earlierBackup || failure.afterBackup;
    const QStringList expectedNames =
        backupThere ? QStringList{"minecraft-bck.jar", "minecraft.jar"} : QStringList{"minecraft.jar"};
    EXPECT_EQ(namesIn(bin()), expectedNames);
    EXPECT_EQ(testsupport::readBytes(jar()), jarBefore);
    if (backupThere) {
        EXPECT_EQ(testsupport::readBytes(backup()), earlierBackup ? earlier : oldJar);
    }
    EXPECT_FALSE(w->forgeok);

    if (!failure.undo)
        return;
    // The player tries again once the cause is gone: Forge is installed and the backup is still
    // the one made first.
    ASSERT_TRUE(failure.undo(*this, w));
    dialogs.messageBoxes.clear();
    mark();
    w->installforge();
    EXPECT_TRUE(dialogs.messageBoxes.isEmpty()) << dialogs.messageBoxes.join(u'|').toStdString();
    EXPECT_TRUE(logSinceMark().contains(loc::forgesuccess()));
    const std::vector<Report> sent = waitForReports(++reportCount);
    ASSERT_EQ(sent.size(), reportCount);
    EXPECT_EQ(sent.back(), (Report{"forgeinstall", "success", ""}));
    EXPECT_EQ(namesIn(bin()), (QStringList{"minecraft-bck.jar", "minecraft.jar"}));
    EXPECT_EQ(testsupport::readBytes(backup()), earlierBackup ? earlier : oldJar);
    const QStringList members = zipMembers(jar());
    EXPECT_TRUE(members.contains(QStringLiteral("mod_MinecraftForge.class"))) << members.join(u' ').toStdString();
    EXPECT_TRUE(members.contains(QStringLiteral("a.class")));
    EXPECT_FALSE(members.contains(QStringLiteral("META-INF/MANIFEST.MF")));
}

INSTANTIATE_TEST_SUITE_P(Rows, ForgeFailureTest, ::testing::Combine(::testing::ValuesIn(kFailures), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Failure, bool>>& info) {
                             return std::string(std::get<0>(info.param).name)
                                    + (std::get<1>(info.param) ? "_EarlierBackup" : "_FirstInstall");
                         });

// ---- A backup of any shape stays as it is ---------------------------------------------------

TEST_F(LossesTest, ABackupOfAnyShapeIsNeverWrittenOrReplaced)
{
    struct Shape {
        const char* what;
        Tree backupTree; // "minecraft-bck.jar" in bin; $ELSEWHERE stands for the folder outside
    };
    const Shape shapes[] = {
        {"a file of an earlier day", {{"minecraft-bck.jar", "the jar of an earlier day"}}},
        {"a link to a file outside", {{"minecraft-bck.jar", "link:$ELSEWHERE/victim.txt"}}},
        {"a link to a folder outside", {{"minecraft-bck.jar", "link:$ELSEWHERE/victim"}}},
        {"a dangling link", {{"minecraft-bck.jar", "link:$ELSEWHERE/nothing-here.jar"}}},
        {"a folder", {{"minecraft-bck.jar/inside.txt", "the player's"}}},
    };
    makeTree(elsewhere(), {{"victim.txt", "outside file"}, {"victim/keep.txt", "outside folder"}});
    const Tree outside = readTree(elsewhere());
    WMain* w = prepare();
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.what);
        testsupport::removeTree(bin());
        Tree laid;
        for (auto it = shape.backupTree.begin(); it != shape.backupTree.end(); ++it)
            laid.insert(it.key(), QString(it.value()).replace(QStringLiteral("$ELSEWHERE"), elsewhere().absolutePath()));
        makeTree(bin(), laid);
        ASSERT_TRUE(testsupport::writeBytes(jar(), playersJar()));
        dialogs.messageBoxes.clear();

        w->installforge();

        EXPECT_TRUE(dialogs.messageBoxes.isEmpty()) << dialogs.messageBoxes.join(u'|').toStdString();
        const std::vector<Report> sent = waitForReports(++reportCount);
        ASSERT_EQ(sent.size(), reportCount);
        EXPECT_EQ(sent.back(), (Report{"forgeinstall", "success", ""}));
        Tree after = readTree(bin());
        EXPECT_TRUE(after.contains(QStringLiteral("minecraft.jar")));
        after.remove(QStringLiteral("minecraft.jar"));
        EXPECT_EQ(treeDiff(laid, after), QString()) << "the backup and nothing else besides the jar";
        EXPECT_TRUE(zipMembers(jar()).contains(QStringLiteral("mod_MinecraftForge.class")));
        EXPECT_EQ(treeDiff(outside, readTree(elsewhere())), QString());
    }
}

// ---- config-custom.txt when its edit cannot be written --------------------------------------

TEST_F(LossesTest, AConfigurationEditThatCannotBeWrittenLeavesTheFileWhole)
{
    enum class Fault { ImmutableFile, ImmutableFolder, FullFileSystem, ReadOnlyFileSystem };
    struct Case {
        const char* what;
        Fault fault;
    };
    const Case cases[] = {
        {"the file is immutable", Fault::ImmutableFile},
        {"its folder is immutable", Fault::ImmutableFolder},
        {"the file system is full", Fault::FullFileSystem},
        {"the file system is read-only", Fault::ReadOnlyFileSystem},
    };
    const QByteArray config = "// the player's settings\nfallback_language=de\nblock_wood_id=300\nvillages=on\n";
    const FileRef archive = elsewhere().child(QStringLiteral("Hearthvale4.3.2.zip"));
    ASSERT_TRUE(testsupport::writeBytes(
        archive, zipBytes({fileMember("Hearthvale/Put in mods folder/hearthvale/languages/de/strings.txt", "de"),
                           fileMember("Hearthvale/Put in mods folder/hearthvale-custom/config-custom.txt", "shipped\n")})));
    const FileRef custom = mods().child(QStringLiteral("hearthvale-custom"));
    const FileRef file = custom.child(QStringLiteral("config-custom.txt"));
    WMain* w = start();

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        immutables.clear();
        for (auto& mount : mounts)
            mount->unmount();
        mounts.clear();
        testsupport::removeTree(mods());
        ASSERT_TRUE(QDir().mkpath(custom.absolutePath()));
        bool real = true;
        if (c.fault == Fault::FullFileSystem || c.fault == Fault::ReadOnlyFileSystem) {
            auto mount = std::make_unique<TmpfsMount>();
            real = mount->mount(custom, "size=64k");
            if (real)
                mounts.push_back(std::move(mount));
        }
        ASSERT_TRUE(testsupport::writeBytes(file, config));
        if (c.fault == Fault::ImmutableFile)
            real = immutables.add(file);
        else if (c.fault == Fault::ImmutableFolder)
            real = immutables.add(custom);
        else if (c.fault == Fault::FullFileSystem && real) {
            // Fill what is left, so that the new file cannot be written completely.
            QFile filler(custom.child(QStringLiteral("filler")).absolutePath());
            real = filler.open(QIODevice::WriteOnly);
            const QByteArray block(4096, 'f');
            while (real && filler.write(block) == block.size() && filler.flush()) {
            }
        } else if (c.fault == Fault::ReadOnlyFileSystem && real) {
            real = mounts.back()->remount("size=64k", true);
        }
        if (!real)
            GTEST_SKIP() << "cannot make the failure real here (needs root, chattr +i and tmpfs mounts)";

        dialogs.messageBoxes.clear();
        w->minecraftfolder = minecraft();
        w->hearthvalefile = archive;
        w->hearthvaleversion = QString();
        w->CBHearthvaleCustom()->setChecked(true);
        w->PMFallback()->setCurrentIndex(1);
        w->CBOldBlockIds()->setChecked(true);
        mark();

        w->installhearthvale();

        EXPECT_TRUE(dialogs.messageBoxes.isEmpty()) << dialogs.messageBoxes.join(u'|').toStdString();
        EXPECT_TRUE(logSinceMark().contains(loc::hearthvalesuccess())) << "the installation goes on to its end";
        const std::vector<Report> sent = waitForReports(++reportCount);
        ASSERT_EQ(sent.size(), reportCount);
        EXPECT_EQ(sent.back(), (Report{"hearthvaleinstall", "success", ""}));
        EXPECT_EQ(testsupport::readBytes(file), config) << "the player's configuration is whole";
        EXPECT_FALSE(custom.child(QStringLiteral("config-custom-new.txt")).exists()) << "no work file is left";
        EXPECT_TRUE(mods().child(QStringLiteral("hearthvale")).isFolder());
    }
}

} // namespace
} // namespace hostile
