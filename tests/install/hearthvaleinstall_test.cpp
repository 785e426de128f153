// The Hearthvale installation: confirmations, removal of the old installation, extraction of
// "Put in mods folder" and the configuration edits at the end.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <fcntl.h>
#include <thread>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "install/installationlock.h"
#include "mainwindow/wmain.h"
#include "platform/durable.h"
#include "support/installfixture.h"
#include "support/zipfixture.h"
#include "text/loc.h"

namespace {

using installtest::Report;
using installtest::TreeLayout;
using platform::Dialogs;
using platform::FileRef;

// Every member that is installed lies under this folder of the archive, and its path below it is
// its path in mods; kInstalled is this list with the prefix taken off. The Changes.txt member sits
// outside the folder, and no test expects it in mods.
const QString kTop = QStringLiteral("Hearthvale4.3.2/Put in mods folder/");

// The archive's members in their central-directory order.
std::vector<std::pair<QString, QByteArray>> archiveMembers()
{
    // The order matters: tests insert extra members at begin() + 1, between the first and second
    // entries. The expected log lists the top-level items hearthvale, hearthvale-custom and the
    // readme in the order they first appear here.
    return {
        {kTop + "hearthvale/languages/de/strings.txt", "de"},
        {kTop + "hearthvale/languages/es/strings.txt", "es"},
        {kTop + "hearthvale/blocks/building.txt", "blocks"},
        {kTop + "hearthvale-custom/config-custom.txt", "fallback_language=de\nvillages=on\n"},
        {kTop + "hearthvale4.3.2-readme.txt", "read me"},
        {"Hearthvale4.3.2/Changes.txt", "not installed"},
    };
}

// What "Put in mods folder" puts in mods.
const TreeLayout kInstalled = {
    {"hearthvale/languages/de/strings.txt", "de"},
    {"hearthvale/languages/es/strings.txt", "es"},
    {"hearthvale/blocks/building.txt", "blocks"},
    {"hearthvale-custom/config-custom.txt", "fallback_language=de\nvillages=on\n"},
    {"hearthvale4.3.2-readme.txt", "read me"},
};

// Copies b's entries into a, which is taken by value so the caller's left operand stays as it was.
// This lets an expected tree be written as kInstalled plus the items that a test expects to
// survive.
TreeLayout operator+(TreeLayout a, const TreeLayout& b)
{
    for (auto it = b.begin(); it != b.end(); ++it)
        a.insert(it.key(), it.value());
    return a;
}

class HearthvaleInstallTest : public installtest::InstallFixture {
protected:
    // The outside tree lies beyond mods so that links planted in mods can point at it. Each test
    // that plants links compares it with kOutside afterwards to show that nothing behind a link
    // was touched.
    void SetUp() override
    {
        InstallFixture::SetUp();
        // Only the reference is set here; mods itself is not created, and the fresh-installation
        // test relies on it being absent.
        mods = minecraft().child(QStringLiteral("mods"));
        outside = home().root().child(QStringLiteral("outside"));
        installtest::makeTree(outside, kOutside);
        // A Minecraft folder with Forge, as the Install button needs.
        const FileRef bin = minecraft().child(QStringLiteral("bin"));
        // The jar with mod_MinecraftForge.class in bin stands for an installed Forge, without
        // which the Install button is not usable.
        ASSERT_TRUE(QDir().mkpath(bin.absolutePath()));
        testsupport::ZipFixture jar;
        jar.addFile(QStringLiteral("mod_MinecraftForge.class"), "forge");
        ASSERT_TRUE(jar.write(bin.child(QStringLiteral("minecraft.jar")).absolutePath()));
    }

    // A failed write is reported with EXPECT_TRUE rather than ASSERT_TRUE, because gtest's ASSERT
    // macros can only be used in functions that return void.
    FileRef writeArchive(const QString& name, const std::vector<std::pair<QString, QByteArray>>& members = archiveMembers())
    {
        testsupport::ZipFixture zip;
        for (const auto& [path, data] : members)
            zip.addFile(path, data);
        const FileRef file = archives().child(name);
        EXPECT_TRUE(zip.write(file.absolutePath()));
        return file;
    }

    // An empty installedVersion means no Hearthvale version is known as installed. An empty
    // archive reference makes this write the default Hearthvale4.3.2.zip; a given archive is used
    // as it is.
    WMain* prepare(const QString& installedVersion = QString(), const FileRef& archive = FileRef())
    {
        WMain* w = start();
        w->minecraftfolder = minecraft();
        // The default archive is written only when no archive is passed, so a caller's own archive
        // is never overwritten here.
        w->hearthvalefile = archive ? archive : writeArchive(QStringLiteral("Hearthvale4.3.2.zip"));
        w->hearthvaleversion = installedVersion;
        return w;
    }

    // The log line the installer writes for one top-level item of "Put in mods folder", made by
    // putting the item's name in place of <0>.
    static QString extracted(const QString& name)
    {
        return loc::folderextractioncomplete().replace(QStringLiteral("<0>"), name);
    }
    // The three lines for a run that extracts every item of the default archive, in the archive's
    // order.
    static QStringList extractedAll()
    {
        return {extracted("hearthvale"), extracted("hearthvale-custom"), extracted("hearthvale4.3.2-readme.txt")};
    }
    // Runs the event loop for a while before checking, so that a report sent asynchronously would
    // have time to arrive.
    void expectNoReport()
    {
        testsupport::spinEventLoop(300);
        EXPECT_TRUE(reports().empty());
    }


    // One file at the top and one in a subfolder, so that links to the folder and links to a
    // single file can both be planted.
    const TreeLayout kOutside = {{"target.txt", "outside"}, {"folder/inner.txt", "inner"}};
    FileRef mods, outside;
};

TEST_F(HearthvaleInstallTest, FreshInstallationMakesModsAndExtractsEveryItem)
{
    // With no installed version and no old hearthvale folder in mods, none of the confirmations
    // apply.
    WMain* w = prepare();
    ASSERT_FALSE(mods.exists());
    // Goes through the button's action, unlike the other tests, which call installhearthvale
    // directly.
    w->PBHearthvaleInstall_Action(w->PBHearthvaleInstall());

    EXPECT_TRUE(dialogs.calls.isEmpty()) << dialogs.calls.join(u'\n').toStdString();
    EXPECT_EQ(installtest::readTree(mods), kInstalled);
    // One extraction line per top-level item, then the success line, with nothing in between.
    EXPECT_EQ(logSinceStart(), extractedAll() + QStringList {loc::hearthvalesuccess()});
    EXPECT_EQ(waitForReports(1), (std::vector<Report> {{"hearthvaleinstall", "success", ""}}));
}

// ---- Confirmations -----------------------------------------------------------------------------

struct ConfirmCase {
    const char* name;
    const char* installed;               // hearthvaleversion
    const char* archive;                 // the archive's file name
    bool hearthvalePresent;              // mods holds an old hearthvale folder
    // Queued answers, one taken for each message dialog in the order the dialogs appear.
    std::deque<Dialogs::Button> answers;
    QStringList expectedDialogs;         // "older" / "replace", in order
    // True when an answer of Cancel is expected to stop the run before anything on disk changes.
    bool cancelled;
};

const ConfirmCase kConfirmCases[] = {
    {"NothingInstalledAsksNothing", "", "Hearthvale4.3.2.zip", false, {}, {}, false},
    {"NothingInstalledButAFolderAsksToReplace", "", "Hearthvale4.3.2.zip", true, {Dialogs::Button::Action}, {"replace"}, false},
    {"SameVersionAsksOnlyToReplace", "4.3.2", "Hearthvale4.3.2.zip", true, {Dialogs::Button::Action}, {"replace"}, false},
    {"NewerArchiveAsksNothing", "4.3.1", "Hearthvale4.3.2.zip", false, {}, {}, false},
    {"OlderArchiveAsksBoth", "5.0.0", "Hearthvale4.3.2.zip", true, {Dialogs::Button::Action, Dialogs::Button::Action},
     {"older", "replace"}, false},
    {"OlderArchiveDeclined", "5.0.0", "Hearthvale4.3.2.zip", true, {Dialogs::Button::Cancel}, {"older"}, true},
    {"ReplaceDeclinedAfterOlderAccepted", "5.0.0", "Hearthvale4.3.2.zip", true,
     {Dialogs::Button::Action, Dialogs::Button::Cancel}, {"older", "replace"}, true},
    {"OlderArchiveWithoutFolderDeclined", "5.0.0", "Hearthvale4.3.2.zip", false, {Dialogs::Button::Cancel}, {"older"}, true},
    {"ArchiveWithoutVersionIsOlder", "1.0", "Hearthvale.zip", false, {Dialogs::Button::Cancel}, {"older"}, true},
};

// gtest calls this to print a parameter, so a failure names the case instead of dumping the
// struct's bytes.
void PrintTo(const ConfirmCase& c, std::ostream* os) { *os << c.name; }

class ConfirmationCases : public HearthvaleInstallTest, public ::testing::WithParamInterface<ConfirmCase> {};

TEST_P(ConfirmationCases, AskAndActAsTheCaseSays)
{
    const ConfirmCase& c = GetParam();
    // hearthvale4.1.zip is an old Hearthvale archive, which a completed run removes; other-mod.zip
    // does not begin with "hearthvale" and must survive every run.
    TreeLayout before = {{"other-mod.zip", "other"}, {"hearthvale4.1.zip", "old archive"}};
    if (c.hearthvalePresent)
        before.insert(QStringLiteral("hearthvale/old.txt"), QStringLiteral("old"));
    installtest::makeTree(mods, before);
    WMain* w = prepare(QString::fromUtf8(c.installed), writeArchive(QString::fromUtf8(c.archive)));
    dialogs.messageDialogAnswers = c.answers;

    w->installhearthvale();

    // An ASSERT, so the loop below can index expectedDialogs by the position of each dialog
    // without going out of range.
    ASSERT_EQ(dialogs.messageDialogs.size(), size_t(c.expectedDialogs.size()));
    EXPECT_EQ(dialogs.unansweredCalls, 0);
    // The version is the archive's name between the ten characters of "Hearthvale" and ".zip".
    // "Hearthvale4.3.2.zip" gives "4.3.2", and "Hearthvale.zip" gives an empty string.
    const QString archiveVersion = QString::fromUtf8(c.archive).mid(10).chopped(4);
    for (size_t i = 0; i < dialogs.messageDialogs.size(); ++i) {
        const Dialogs::MessageDialog& d = dialogs.messageDialogs[i];
        EXPECT_EQ(d.icon, Dialogs::Icon::Caution);
        EXPECT_TRUE(d.cancelVisible);
        // An empty caption means the dialog keeps the platform's default Cancel label.
        EXPECT_TRUE(d.cancelCaption.isEmpty()) << "the platform's own caption";
        EXPECT_EQ(d.window, w);
        if (c.expectedDialogs[int(i)] == QLatin1String("older")) {
            EXPECT_EQ(d.actionCaption, loc::installanyway());
            // The older-version message carries the archive's version in <0> and the installed
            // version in <1>.
            EXPECT_EQ(d.message, loc::olderversionconfirm()
                                     .replace(QStringLiteral("<0>"), archiveVersion)
                                     .replace(QStringLiteral("<1>"), QString::fromUtf8(c.installed)));
            EXPECT_EQ(d.explanation, loc::olderversionwarning());
        } else {
            EXPECT_EQ(d.actionCaption, loc::install());
            EXPECT_EQ(d.message, loc::hearthvaleinstallconfirm());
            EXPECT_EQ(d.explanation, loc::hearthvaleinstallwarning());
        }
    }
    // A cancelled run writes only the cancellation line, leaves mods byte for byte as it was and
    // sends no report at all.
    if (c.cancelled) {
        EXPECT_EQ(logSinceStart(), QStringList {loc::hearthvalecancelled()});
        EXPECT_EQ(installtest::readTree(mods), before) << "nothing changes on disk";
        expectNoReport();
    } else {
        EXPECT_EQ(logSinceStart().last(), loc::hearthvalesuccess());
        // The old hearthvale folder and hearthvale4.1.zip have gone, while other-mod.zip stays
        // next to the new items.
        EXPECT_EQ(installtest::readTree(mods), (kInstalled + TreeLayout {{"other-mod.zip", "other"}}));
        EXPECT_EQ(waitForReports(1), (std::vector<Report> {{"hearthvaleinstall", "success", ""}}));
    }
}

// The generator uses each case's name as the test name, so a failure is reported, for example, as
// Versions/ConfirmationCases.AskAndActAsTheCaseSays/OlderArchiveDeclined.
INSTANTIATE_TEST_SUITE_P(Versions, ConfirmationCases, ::testing::ValuesIn(kConfirmCases),
                         [](const ::testing::TestParamInfo<ConfirmCase>& info) { return std::string(info.param.name); });

// ---- Removal of the old installation -----------------------------------------------------------

TEST_F(HearthvaleInstallTest, OldFoldersAndFilesAreRemovedInOrder)
{
    // The items that go are the two folders and every file or link whose name begins with the ten
    // letters of "hearthvale", in any letter case, HearthvaleOld.zip included. The
    // hearthvale-extra folder stays, and so does hearthval.zip, which has only nine of those
    // letters. The link is removed as a link, and its target in outside stays.
    installtest::makeTree(mods, {
        {"hearthvale/old.txt", "old"},
        {"hearthvale-custom/config-custom.txt", "old config"},
        {"hearthvale4.2.zip", "a"},
        {"hearthvale4.3.zip", "b"},
        {"HearthvaleOld.zip", "c"},
        {"hearthvale-extra/keep.txt", "a folder stays"},
        {"hearthval.zip", "not ten characters of the prefix"},
        {"other-mod.zip", "other"},
        {"hearthvale-link", "link:" + outside.child("target.txt").absolutePath()},
    });
    WMain* w = prepare();
    // A cleared box means the old hearthvale-custom is deleted as well, rather than kept.
    w->CBHearthvaleCustom()->setChecked(false);

    w->installhearthvale();

    // Only the replace question appears: no version is recorded as installed, so the older-version
    // question does not arise.
    EXPECT_EQ(dialogs.messageDialogs.size(), 1u) << "the replace confirmation";
    // The two folders are logged first, then the files in byte order of their names.
    // "HearthvaleOld.zip" comes first because 'H' sorts before 'h', and "hearthvale-link" comes
    // before "hearthvale4.2.zip" because '-' sorts before '4'.
    EXPECT_EQ(logSinceStart(), QStringList({loc::hearthvaledeleted(), loc::hearthvalecustomdeleted(),
                                            loc::hearthvalearchivedeleted() + "HearthvaleOld.zip",
                                            loc::hearthvalearchivedeleted() + "hearthvale-link",
                                            loc::hearthvalearchivedeleted() + "hearthvale4.2.zip",
                                            loc::hearthvalearchivedeleted() + "hearthvale4.3.zip"})
                                   + extractedAll() + QStringList {loc::hearthvalesuccess()});
    EXPECT_EQ(installtest::readTree(mods), kInstalled + TreeLayout({{"hearthvale-extra/keep.txt", "a folder stays"},
                                                                  {"hearthval.zip", "not ten characters of the prefix"},
                                                                  {"other-mod.zip", "other"}}));
    // Deleting the link must not have reached the file it pointed at.
    EXPECT_EQ(installtest::readTree(outside), kOutside);
    EXPECT_EQ(waitForReports(1), (std::vector<Report> {{"hearthvaleinstall", "success", ""}}));
}

TEST_F(HearthvaleInstallTest, KeptCustomFolderAndPresentItemsAreSkippedSilently)
{
    // villagenames.txt does not begin with "hearthvale", so it is not removed as an old file, yet
    // the archive also brings an item of that name.
    installtest::makeTree(mods, {{"hearthvale-custom/config-custom.txt", "my config"},
                                 {"villagenames.txt", "my own names"}});
    auto members = archiveMembers();
    members.emplace_back(kTop + "villagenames.txt", "names of the archive");
    WMain* w = prepare(QString(), writeArchive(QStringLiteral("Hearthvale4.3.2.zip"), members));
    // The keep box starts checked, so the existing hearthvale-custom is kept and the archive's
    // copy of it is not extracted.
    ASSERT_TRUE(w->CBHearthvaleCustom()->isChecked()) << "checked when the window opens";

    w->installhearthvale();

    // Neither confirmation applies: no version is installed and mods holds no hearthvale folder.
    EXPECT_TRUE(dialogs.calls.isEmpty());
    // Items that are kept or already present are skipped without a log line, so only hearthvale
    // and the readme are logged. The extra villagenames.txt member gets no line either.
    EXPECT_EQ(logSinceStart(), QStringList({extracted("hearthvale"), extracted("hearthvale4.3.2-readme.txt"),
                                            loc::hearthvalesuccess()}));
    EXPECT_EQ(installtest::readTree(mods.child("hearthvale-custom")), (TreeLayout {{"config-custom.txt", "my config"}}));
    // The player's own villagenames.txt is not overwritten by the archive's copy.
    EXPECT_EQ(installtest::readTree(mods).value("villagenames.txt"), QStringLiteral("my own names"));
    EXPECT_EQ(waitForReports(1), (std::vector<Report> {{"hearthvaleinstall", "success", ""}}));
}

TEST_F(HearthvaleInstallTest, LinksInModsAreNeverFollowed)
{
    // An old "hearthvale" that is a link to a folder elsewhere, and a "hearthvale-custom" link.
    installtest::makeTree(mods, {{"hearthvale", "link:" + outside.child("folder").absolutePath()},
                                 {"hearthvale-custom", "link:" + outside.absolutePath()}});
    // Both old names are links, one to a folder and one to the outside tree's root. Deleting them
    // must remove only the links.
    WMain* w = prepare();
    w->CBHearthvaleCustom()->setChecked(false);
    w->installhearthvale();

    EXPECT_EQ(installtest::readTree(outside), kOutside) << "what the links pointed at is untouched";
    EXPECT_EQ(installtest::readTree(mods), kInstalled);
    // The links are logged as the deleted folders, just as real folders would be.
    EXPECT_EQ(logSinceStart(), QStringList({loc::hearthvaledeleted(), loc::hearthvalecustomdeleted()}) + extractedAll()
                                   + QStringList {loc::hearthvalesuccess()});
}

// An old hearthvale, or hearthvale-custom while the box that keeps it is cleared, that could not
// be deleted (it is immutable itself, or a file or folder in it is) ends the run before anything
// changes, with the deletion's message box and report. A hearthvale-custom that is kept is not
// looked at.
TEST_F(HearthvaleInstallTest, FoldersThatCannotBeDeleted)
{
    // One run with one item made immutable.
    struct Case {
        const char* stuck; // made immutable
        bool keepCustom;
        // An empty message means the run is expected to succeed; otherwise it is the message box
        // text before the error number that is appended to it.
        QString shown;     // the message box, without the code; empty: the run succeeds
        const char* result;
    };
    // The immutable item may be the hearthvale folder itself, a folder inside it or a file inside
    // it, and the result is the same. The same holds for hearthvale-custom while it is to be
    // deleted. In the last row the custom folder is kept, so its stuck file is never looked at and
    // the run succeeds.
    const Case cases[] = {
        {"hearthvale", false, loc::errorhearthvaledelete(), "errordelhearth"},
        {"hearthvale/deep", true, loc::errorhearthvaledelete(), "errordelhearth"},
        {"hearthvale/deep/stuck.txt", true, loc::errorhearthvaledelete(), "errordelhearth"},
        {"hearthvale-custom", false, loc::errorhearthvalecustomdelete(), "errordelhearthcust"},
        {"hearthvale-custom/stuck.txt", false, loc::errorhearthvalecustomdelete(), "errordelhearthcust"},
        {"hearthvale-custom/stuck.txt", true, QString(), "success"},
    };
    const TreeLayout before = {{"hearthvale/a.txt", "a"},
                               {"hearthvale/deep/stuck.txt", "stuck"},
                               {"hearthvale-custom/config-custom.txt", "cfg"},
                               {"hearthvale-custom/stuck.txt", "stuck"},
                               {"hearthvale4.1.zip", "old"}};
    // Reports build up across the cases in one fixture, so each case waits for one more report
    // than the one before.
    size_t reportCount = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stuck) + (c.keepCustom ? ", hearthvale-custom kept" : ""));
        installtest::makeTree(mods, before);
        // Skips the whole test where the flag cannot be set, since without it no deletion can
        // fail.
        if (!immutables.add(FileRef::fromPath(mods.absolutePath() + u'/' + QString::fromUtf8(c.stuck))))
            GTEST_SKIP() << "cannot make an item immutable (needs root and a file system with chattr +i)";
        // Message boxes build up across cases, so each case starts from an empty list.
        dialogs.messageBoxes.clear();
        WMain* w = prepare();
        w->CBHearthvaleCustom()->setChecked(c.keepCustom);
        // Log lines are read from this mark, so earlier cases' lines do not count.
        mark();

        w->installhearthvale();

        const QStringList logged = logSinceMark();
        const std::vector<Report> sent = waitForReports(++reportCount);
        ASSERT_EQ(sent.size(), reportCount);
        if (c.shown.isEmpty()) {
            EXPECT_TRUE(dialogs.messageBoxes.isEmpty()) << dialogs.messageBoxes.join(u'|').toStdString();
            ASSERT_FALSE(logged.isEmpty());
            EXPECT_EQ(logged.last(), loc::hearthvalesuccess());
            EXPECT_EQ(sent.back(), (Report {"hearthvaleinstall", "success", ""}));
        } else {
            // The box shows the message followed by EPERM's number, the error that the immutable
            // flag causes, and the report carries the same number as its detail.
            EXPECT_EQ(dialogs.messageBoxes, QStringList {c.shown + QString::number(EPERM)});
            // No "deleted" line at all: the deletions are checked before the first one is made.
            EXPECT_EQ(logged, QStringList()) << "nothing was deleted";
            EXPECT_EQ(sent.back(), (Report {"hearthvaleinstall", c.result, QString::number(EPERM)}));
            EXPECT_EQ(installtest::readTree(mods), before) << "mods is as it was, with no hidden leftover";
        }
        // The flags must be lifted before removeTree, which would otherwise fail on the immutable
        // item.
        immutables.clear();
        ASSERT_EQ(testsupport::removeTree(mods), 0);
    }
}

// An old folder that becomes undeletable once it has left its name (a file in it made
// immutable meanwhile) does not undo the installation, which stands: the log says where the
// old folder stays instead of "Deleted", and a later run takes it away once it can go.
TEST_F(HearthvaleInstallTest, AnOldFolderThatCannotGoAfterTheCommitIsNamedWhereItStays)
{
    // a.txt can be deleted, while stuck.txt is made immutable only once the run has passed its
    // deletion check.
    installtest::makeTree(mods, {{"hearthvale/a.txt", "a"}, {"hearthvale/stuck.txt", "stuck"}});
    const FileRef stuck = mods.child("hearthvale").child("stuck.txt");
    // Sets the flag once only to learn whether this system allows it, then lifts it at once so the
    // check inside the run passes.
    if (!immutables.add(stuck))
        GTEST_SKIP() << "cannot make a file immutable (needs root and a file system with chattr +i)";
    immutables.clear();
    WMain* w = prepare();
    bool made = false;
    // The durable layer calls this hook at each of its steps. A non-zero return is taken as an
    // error for that step, as the EBUSY hook in a later test shows, and 0 lets the step go on.
    // Here the first call makes stuck.txt immutable and every call returns 0.
    platform::durable::setHookForTests([&](const char*, const QByteArray&) {
        if (!made)
            made = immutables.add(stuck); // at the first durable step, after the deletion was checked
        return 0;
    });
    mark();
    w->installhearthvale();
    // Clears the hook, so later steps and other tests run without it.
    platform::durable::setHookForTests({});
    // Without this the file never became immutable, and the rest of the test would show nothing.
    ASSERT_TRUE(made);
    const QStringList logged = logSinceMark();

    EXPECT_TRUE(dialogs.messageBoxes.isEmpty()) << dialogs.messageBoxes.join(u'|').toStdString();
    EXPECT_EQ(waitForReports(1), (std::vector<Report> {{"hearthvaleinstall", "success", ""}}));
    // What remains in mods beyond the new installation is the old folder's immutable file, and
    // nothing else.
    TreeLayout hidden = installtest::readTree(mods);
    for (auto it = kInstalled.begin(); it != kInstalled.end(); ++it)
        hidden.remove(it.key());
    ASSERT_EQ(hidden.size(), 1);
    // Exchanged with the new hearthvale, the old one lies where that one was unpacked.
    const QString keeps = hidden.firstKey().section(u'/', 0, 2);
    EXPECT_TRUE(keeps.startsWith(QStringLiteral(".hearthvale-staging-"))) << keeps.toStdString();
    EXPECT_TRUE(keeps.endsWith(QStringLiteral("/hearthvale"))) << keeps.toStdString();
    // The log line gives the absolute path where the old folder stays, in place of the usual
    // "deleted" line, and the installation still ends with success.
    EXPECT_EQ(logged, QStringList {loc::hearthvalekeptin().replace(QStringLiteral("<0>"), mods.absolutePath() + u'/' + keeps)}
                          + extractedAll() + QStringList {loc::hearthvalesuccess()});

    // Once it can go, the next start takes it away.
    ASSERT_TRUE(immutables.add(FileRef::fromPath(mods.absolutePath() + u'/' + hidden.firstKey())));
    immutables.clear();
    // Checkstatus stands in for the next start. It removes the leftover staging folder and finds
    // the installation in place.
    w->Checkstatus();
    EXPECT_EQ(installtest::readTree(mods), kInstalled);
    EXPECT_TRUE(w->hearthvaleok);
}

// While another installation holds the Minecraft folder, the run only says so: no dialog, no
// change, no log line, no report.
TEST_F(HearthvaleInstallTest, AnotherInstallationRunningChangesNothing)
{
    const TreeLayout before = {{"hearthvale/old.txt", "old"}, {"hearthvale4.1.zip", "old archive"}};
    installtest::makeTree(mods, before);
    // Version 5.0 is above the archive's 4.3.2, so an unlocked run would ask the older-version
    // question. That no dialog appears shows the lock is checked before anything else.
    WMain* w = prepare(QStringLiteral("5.0"));
    {
        // The lock is held only inside this block and is released when other goes out of scope.
        const Module1::InstallationLock other(minecraft());
        ASSERT_TRUE(other.held());
        w->installhearthvale();
    }
    // The only sign of the refused run is this message box.
    EXPECT_EQ(dialogs.messageBoxes, QStringList {loc::installationrunning()});
    EXPECT_TRUE(dialogs.messageDialogs.empty()) << "asked before anything else";
    EXPECT_EQ(logSinceStart(), QStringList());
    EXPECT_EQ(installtest::readTree(mods), before);
    expectNoReport();

    // Once it has ended, the installation runs.
    dialogs.messageBoxes.clear();
    // The lock is free now, so the same window installs to the end.
    w->installhearthvale();
    EXPECT_EQ(logSinceStart().last(), loc::hearthvalesuccess());
}

// A run begins by removing the staging folders that killed runs left in mods, and nothing else:
// a folder without a record that holds anything the installer does not put there stays.
TEST_F(HearthvaleInstallTest, LeftoversOfKilledRunsAreRemoved)
{
    // Each of these stays. One has no suffix, one is another hidden folder and one is not hidden.
    // One differs from the prefix in letter case. One holds the player's notes.txt, and one has a
    // new that is a link out of mods. None may be removed.
    const TreeLayout others = {{".hearthvale-staging", "not one of ours: no suffix"},
                               {".other-hidden/keep.txt", "keep"},
                               {"hearthvale-staging-abc/keep.txt", "not hidden"},
                               {".Hearthvale-Staging-abcdef/new/x", "another letter case"},
                               {".hearthvale-staging-notes1/new/x", "x"},
                               {".hearthvale-staging-notes1/notes.txt", "the player's"},
                               {".hearthvale-staging-newlnk/new", "link:" + outside.absolutePath()}};
    // Two folders go. Ab12Cd holds only what a killed run leaves: new, old, commit.new and edited.
    // In zz9999 the only item is a link to outside, and it is removed as a link.
    installtest::makeTree(mods, others + TreeLayout({{".hearthvale-staging-Ab12Cd/new/hearthvale/a.txt", "half"},
                                                     {".hearthvale-staging-Ab12Cd/old/hearthvale4.1.zip", "old"},
                                                     {".hearthvale-staging-Ab12Cd/commit.new", "hearthvale commit 2\n"},
                                                     {".hearthvale-staging-Ab12Cd/edited", "edited 1 -\n"},
                                                     {".hearthvale-staging-zz9999/new/x", "link:" + outside.absolutePath()}}));
    WMain* w = prepare();
    w->installhearthvale();

    // Apart from the new installation, mods holds exactly the folders that are not the
    // installer's.
    EXPECT_EQ(installtest::readTree(mods), kInstalled + others);
    // Removing zz9999's link left its target untouched.
    EXPECT_EQ(installtest::readTree(outside), kOutside);
}

// A step of a planted commit record: the item `item` leaving the name `name` of mods ("old"),
// or coming into it ("new").
QString stepLine(const char* kind, const QByteArray& name, const FileRef& item)
{
    // The step's identity is the item's inode and size as lstat gives them, so a link is described
    // as the link itself and not as its target.
    struct stat st {};
    ::lstat(item.nativePath().constData(), &st);
    // The identity reads inode, "f", size and "-", separated by colons.
    const QString id = QStringLiteral("%1:f:%2:-").arg(qulonglong(st.st_ino)).arg(qint64(st.st_size));
    // The name is hex encoded, "ab" becoming "6162". An old step has its identity before a "-",
    // and a new step after one.
    return std::string(kind) == "old" ? QStringLiteral("step 2 %1 %2 -\n").arg(QString::fromLatin1(name.toHex()), id)
                                      : QStringLiteral("step 3 %1 - %2\n").arg(QString::fromLatin1(name.toHex()), id);
}

QString recordOf(const QStringList& steps, bool whole = true)
{
    // Every record starts with the two header lines. The steps follow with no separator, since
    // each one already ends in a newline.
    QString text = QStringLiteral("hearthvale commit 2\nchoices - 0\n") + steps.join(QString());
    // A whole record ends with "end" and the number of steps, for example "end 1" after one step.
    // Without that line the record is short.
    return whole ? text + QStringLiteral("end %1\n").arg(steps.size()) : text;
}

// Staging folders that the installer did not leave, or whose record it cannot take whole, are
// left as they are by the next start and by an installation: nothing is moved into, out of or
// within mods by them, and nothing is deleted. Those that may be ours keep Hearthvale from being
// shown as installed, and the log says so.
TEST_F(HearthvaleInstallTest, PlantedStagingFoldersAreLeftAsTheyAre)
{
    const FileRef target = outside.child(QStringLiteral("target.txt"));
    const FileRef elsewhere = home().root().child(QStringLiteral("elsewhere"));
    // A lambda rather than a value: mods is rebuilt for each case, and the step must carry the
    // inode of the file that exists when the case is planted.
    const auto modsFile = [this] { return mods.child(QStringLiteral("hearthvale4.1.zip")); };
    struct Case {
        const char* what;
        std::function<void(const FileRef& folder)> plant;
        // True for folders the installer may have left. A start then logs that the installation
        // was not completed and shows Hearthvale as not installed, and an installation sets the
        // folder aside.
        bool mayBeOurs;
    };
    // The usual shape of a staging folder: a commit record and empty new and old folders.
    const auto folderWith = [](const FileRef& folder, const QString& record) {
        installtest::makeTree(folder, {{"commit", record}, {"new/.keep", ""}, {"old/.keep", ""}});
    };
    const std::vector<Case> cases = {
        {"new is a link out of mods, the record names a file there",
         [&](const FileRef& folder) {
             // The record names target.txt as arriving through new, which is a link into outside.
             installtest::makeTree(folder, {{"commit", recordOf({stepLine("new", "target.txt", target)})},
                                            {"new", "link:" + outside.absolutePath()}, {"old/.keep", ""}});
         },
         true},
        {"old is a link out of mods, the record names a file of mods",
         [&](const FileRef& folder) {
             installtest::makeTree(folder, {{"commit", recordOf({stepLine("old", "hearthvale4.1.zip", modsFile())})},
                                            {"new/.keep", ""}, {"old", "link:" + outside.absolutePath()}});
         },
         true},
        {"the staging folder is a link",
         [&](const FileRef& folder) {
             folderWith(elsewhere, recordOf({stepLine("old", "hearthvale4.1.zip", modsFile())}));
             // The staging name is a link to a folder outside mods that holds a valid-looking
             // record.
             ASSERT_EQ(::symlink(elsewhere.nativePath().constData(), folder.nativePath().constData()), 0);
         },
         false},
        {"a folder of another user",
         [&](const FileRef& folder) {
             folderWith(folder, recordOf({stepLine("old", "hearthvale4.1.zip", modsFile())}));
             // Changing the owner needs root; the ASSERT ends this case where it is not possible.
             ASSERT_EQ(::chown(folder.nativePath().constData(), 4242, 4242), 0);
         },
         false},
        {"a short record",
         [&](const FileRef& folder) { folderWith(folder, recordOf({stepLine("old", "hearthvale4.1.zip", modsFile())}, false)); },
         true},
        {"a record that names one name twice",
         [&](const FileRef& folder) {
             const QString step = stepLine("old", "hearthvale4.1.zip", modsFile());
             folderWith(folder, recordOf({step, step}));
         },
         true},
        {"a record that names one item twice",
         [&](const FileRef& folder) {
             folderWith(folder, recordOf({stepLine("old", "hearthvale4.1.zip", modsFile()), stepLine("old", "other.zip", modsFile())}));
         },
         true},
        {"a record that names \"..\"",
         [&](const FileRef& folder) { folderWith(folder, recordOf({stepLine("old", "..", mods)})); },
         true},
        {"a record that names a path",
         [&](const FileRef& folder) { folderWith(folder, recordOf({stepLine("old", "../outside/target.txt", target)})); },
         true},
        {"a record that names another staging folder",
         [&](const FileRef& folder) {
             // A second staging folder, owned by another user, that the record names as its item.
             const FileRef other = mods.child(QStringLiteral(".hearthvale-staging-other"));
             installtest::makeTree(other, {{"new/x", "x"}});
             ASSERT_EQ(::chown(other.nativePath().constData(), 4242, 4242), 0); // not ours: left alone
             folderWith(folder, recordOf({stepLine("old", ".hearthvale-staging-other", mods.child(QStringLiteral(".hearthvale-staging-other")))}));
         },
         true},
        {"a line that cannot be read", [&](const FileRef& folder) { folderWith(folder, QStringLiteral("garbage\n")); }, true},
        {"a named pipe for a record",
         [&](const FileRef& folder) {
             installtest::makeTree(folder, {{"new/.keep", ""}, {"old/.keep", ""}});
             // A pipe in place of the commit record. Reading it would block, so it must not be
             // opened for reading as a record.
             ASSERT_EQ(::mkfifo(folder.child(QStringLiteral("commit")).nativePath().constData(), 0600), 0);
         },
         true},
    };
    WMain* w = prepare();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with fresh mods and elsewhere trees, holding the same two plain files.
        ASSERT_EQ(testsupport::removeTree(mods), 0);
        ASSERT_EQ(testsupport::removeTree(elsewhere), 0);
        installtest::makeTree(mods, {{"hearthvale4.1.zip", "old archive"}, {"other.zip", "other"}});
        // A new suffix for each case, case1, case2 and so on, so that the superseded name of one
        // case never meets another's.
        const FileRef folder = mods.child(QStringLiteral(".hearthvale-staging-case%1").arg(++n));
        c.plant(folder);
        // An ASSERT inside the plant lambda returns only from the lambda, so the fatal failure is
        // checked here.
        if (HasFatalFailure())
            return;
        const TreeLayout modsBefore = installtest::readTree(mods);
        const TreeLayout elsewhereBefore = installtest::readTree(elsewhere);
        // The expected log line names the folder by its absolute path.
        const QString notCompleted = loc::installationnotcompleted().replace(QStringLiteral("<0>"), folder.absolutePath());

        // The next start.
        mark();
        // Reset first, so the value seen afterwards is the one this Checkstatus set.
        w->hearthvaleok = false;
        w->Checkstatus();
        EXPECT_EQ(installtest::readTree(mods), modsBefore);
        EXPECT_EQ(installtest::readTree(outside), kOutside);
        EXPECT_EQ(installtest::readTree(elsewhere), elsewhereBefore);
        // The status is shown as installed only when the folder cannot be the installer's.
        EXPECT_EQ(w->hearthvaleok, !c.mayBeOurs);
        EXPECT_EQ(logSinceMark(), c.mayBeOurs ? QStringList {notCompleted} : QStringList());

        // An installation goes on and leaves what the folder holds as it is: one that may be
        // ours is set aside under a name that no start looks at. Hearthvale is then shown as
        // installed, by the status check that closes the installation as by the next start.
        w->hearthvalefile = writeArchive(QStringLiteral("Hearthvale4.3.2.zip"));
        w->installhearthvale();
        EXPECT_EQ(logSinceMark().last(), loc::hearthvalesuccess());
        EXPECT_TRUE(w->hearthvaleok);
        // Setting aside keeps the folder's suffix and swaps "staging" for "superseded", so
        // .hearthvale-staging-case5 becomes .hearthvale-superseded-case5.
        const FileRef aside = mods.child(QStringLiteral(".hearthvale-superseded-case%1").arg(n));
        EXPECT_EQ(aside.exists(), c.mayBeOurs);
        // A folder that cannot be ours stays under its own name, a link staying as a link, while
        // one that may be ours has moved away.
        EXPECT_EQ(folder.exists() || folder.isLink(), !c.mayBeOurs);
        // A link's contents are read where it leads, a folder that may be ours where it was set
        // aside, and any other folder where it lies.
        const TreeLayout left = installtest::readTree(folder.isLink() ? elsewhere : c.mayBeOurs ? aside : folder);
        TreeLayout expected;
        // The expected contents are the entries under the folder's prefix, with that prefix taken
        // off. ".hearthvale-staging-case5/commit" becomes "commit". A linked folder's expectation
        // is the whole of elsewhere.
        const TreeLayout before = folder.isLink() ? elsewhereBefore : modsBefore;
        const QString prefix = folder.isLink() ? QString() : folder.name() + QStringLiteral("/");
        for (auto it = before.begin(); it != before.end(); ++it)
            if (it.key().startsWith(prefix))
                expected.insert(it.key().mid(prefix.size()), it.value());
        EXPECT_EQ(left, expected);
        EXPECT_EQ(installtest::readTree(outside), kOutside);
        // A second status check, as at the next start, must agree with the one the installation
        // ended with.
        w->hearthvaleok = false;
        w->Checkstatus();
        EXPECT_TRUE(w->hearthvaleok);
    }
}

// An archive cannot bring an item that would pass for a staging folder at the next start: it
// fails before mods changes, naming the item.
TEST_F(HearthvaleInstallTest, AnArchiveItemNamedLikeAStagingFolderIsRefused)
{
    // The hearthvale folder and hearthvale4.1.zip would be removed by a run that went further.
    installtest::makeTree(mods, {{"hearthvale/old.txt", "old"}, {"hearthvale4.1.zip", "old archive"}});
    const TreeLayout before = installtest::readTree(mods);
    auto members = archiveMembers();
    // The reserved item comes second in the archive, after a hearthvale member, so the refusal
    // must come before the first item is placed in mods.
    members.insert(members.begin() + 1, {kTop + ".hearthvale-staging-zz/commit", "step"});
    WMain* w = prepare(QString(), writeArchive(QStringLiteral("Hearthvale4.3.2.zip"), members));
    w->installhearthvale();

    ASSERT_EQ(dialogs.messageBoxes.size(), 1);
    const QString shown =
        loc::errorfolderextraction().replace(QStringLiteral("<0>"), QStringLiteral(".hearthvale-staging-zz"));
    EXPECT_TRUE(dialogs.messageBoxes[0].startsWith(shown + QStringLiteral("File ")))
        << dialogs.messageBoxes[0].toStdString();
    EXPECT_TRUE(dialogs.messageBoxes[0].contains(QStringLiteral("reserved"))) << dialogs.messageBoxes[0].toStdString();
    const std::vector<Report> sent = waitForReports(1);
    ASSERT_EQ(sent.size(), 1u);
    // The refusal is reported with the same result as other extraction failures.
    EXPECT_EQ(sent[0].result, QStringLiteral("errorextrhearthcust"));
    EXPECT_EQ(installtest::readTree(mods), before);
    // The run ends without the success line, and mods keeps its old installation.
    EXPECT_FALSE(logSinceStart().contains(loc::hearthvalesuccess()));
}

// The chosen archive lies in mods under a name that begins with "hearthvale": it is read before
// anything is deleted, so the installation completes; as an old Hearthvale file it then goes
// with the others.
TEST_F(HearthvaleInstallTest, AnArchiveLyingInModsIsReadBeforeTheOldFilesGo)
{
    // An old hearthvale folder, so there is something to delete after the archive has been read.
    installtest::makeTree(mods, {{"hearthvale/old.txt", "old"}});
    const FileRef inMods = mods.child(QStringLiteral("hearthvale4.3.2.zip"));
    // The archive is moved into mods under a name that counts as an old Hearthvale file.
    ASSERT_TRUE(QFile::rename(writeArchive(QStringLiteral("Hearthvale4.3.2.zip")).absolutePath(), inMods.absolutePath()));
    WMain* w = prepare(QString(), inMods);

    w->installhearthvale();

    EXPECT_TRUE(dialogs.messageBoxes.isEmpty()) << dialogs.messageBoxes.join(u'|').toStdString();
    // The archive is removed as an old Hearthvale file only after its contents are extracted, and
    // it is logged like any other such file.
    EXPECT_EQ(logSinceStart(), QStringList({loc::hearthvaledeleted(), loc::hearthvalearchivedeleted() + "hearthvale4.3.2.zip"})
                                   + extractedAll() + QStringList {loc::hearthvalesuccess()});
    EXPECT_EQ(installtest::readTree(mods), kInstalled);
    EXPECT_EQ(waitForReports(1), (std::vector<Report> {{"hearthvaleinstall", "success", ""}}));
}

// ---- Extraction failures -----------------------------------------------------------------------

// An item that cannot be unpacked (its member is encrypted) ends the run before anything in mods
// has changed: no edits, no success line, the status is not refreshed.
TEST_F(HearthvaleInstallTest, AFailingItemEndsTheRunBeforeAnyChange)
{
    // The old installation that must remain intact when the run fails.
    const TreeLayout before = {{"hearthvale/old.txt", "old"}, {"hearthvale4.1.zip", "old archive"}};
    installtest::makeTree(mods, before);
    testsupport::ZipFixture zip;
    zip.addFile(kTop + "hearthvale/languages/de/strings.txt", "de");
    // hearthvale-custom's member is encrypted, so that item, and so the run, fails.
    zip.addEncryptedFile(kTop + "hearthvale-custom/config-custom.txt", "fallback_language=de\n");
    zip.addFile(kTop + "hearthvale4.3.2-readme.txt", "read me");
    const FileRef archive = archives().child(QStringLiteral("Hearthvale4.3.2.zip"));
    ASSERT_TRUE(zip.write(archive.absolutePath()));
    WMain* w = prepare(QString(), archive);
    // A fallback language and the old block ids are chosen, so a configuration edit would follow
    // if the run went on; the unchanged tree shows that none happened.
    w->PMFallback()->setCurrentIndex(1);
    w->CBOldBlockIds()->setChecked(true);
    const bool okBefore = w->hearthvaleok;

    w->installhearthvale();

    // The replace question was answered before the extraction failed.
    EXPECT_EQ(dialogs.messageDialogs.size(), 1u) << "the replace confirmation";
    ASSERT_EQ(dialogs.messageBoxes.size(), 1);
    const QString shown = loc::errorfolderextraction().replace(QStringLiteral("<0>"), QStringLiteral("hearthvale-custom"));
    EXPECT_TRUE(dialogs.messageBoxes[0].startsWith(shown)) << dialogs.messageBoxes[0].toStdString();
    // The error detail that follows the message is sent again in the report, with zlibSuffix()
    // appended.
    const QString errorText = dialogs.messageBoxes[0].mid(shown.size());
    EXPECT_EQ(logSinceStart(), QStringList());
    EXPECT_EQ(waitForReports(1), (std::vector<Report> {{"hearthvaleinstall", "errorextrhearthcust", errorText + zlibSuffix()}}));
    EXPECT_EQ(installtest::readTree(mods), before) << "mods is as it was, with no hidden leftover";
    EXPECT_EQ(w->hearthvaleok, okBefore) << "the status is not refreshed";
}

struct UnusableArchiveCase {
    const char* name;
    // Members for a zip archive, ignored when raw is set.
    std::vector<std::pair<QString, QByteArray>> members; // written as a zip unless `raw` is set
    QByteArray raw;
    // When set, no archive file is written at all.
    bool missing;
};

// An archive that cannot give "Put in mods folder" ends the run like a failed extraction: a
// message box and the report "errorextrhearthcust", no edits, no success line, and the old
// installation as it was.
TEST_F(HearthvaleInstallTest, AnArchiveWithNothingToInstallIsAFailure)
{
    // The archive may be missing, not a zip, or a zip with no members. Its first member's top
    // folder may have no "Put in mods folder", even when a later member has one. Or "Put in mods
    // folder" may be a file rather than a folder.
    const UnusableArchiveCase cases[] = {
        {"Missing", {}, {}, true},
        {"NotAZip", {}, "this is not a zip archive at all", false},
        {"NoMember", {}, {}, false},
        {"NoModsFolderInTheFirstItem", {{"Hearthvale4.3.2/Put in minecraft folder/x.txt", "x"},
                                        {"Other/Put in mods folder/hearthvale/a.txt", "a"}}, {}, false},
        {"ModsFolderIsAFile", {{"Hearthvale4.3.2/Put in mods folder", "a file, not a folder"}}, {}, false},
    };
    size_t reportCount = 0;
    for (const UnusableArchiveCase& c : cases) {
        SCOPED_TRACE(c.name);
        installtest::makeTree(mods, {{"hearthvale4.1.zip", "old"}, {"hearthvale-custom/config-custom.txt", "cfg"}});
        FileRef archive = archives().child(QStringLiteral("Hearthvale4.3.2.zip"));
        ::unlink(archive.nativePath().constData());
        if (!c.raw.isEmpty())
            ASSERT_TRUE(testsupport::writeBytes(archive, c.raw));
        else if (!c.missing)
            archive = writeArchive(QStringLiteral("Hearthvale4.3.2.zip"), c.members);
        dialogs.messageBoxes.clear();
        WMain* w = prepare(QString(), archive);
        w->CBOldBlockIds()->setChecked(true);

        w->installhearthvale();

        ASSERT_EQ(dialogs.messageBoxes.size(), 1);
        const QString shown = loc::errorfolderextraction().replace(QStringLiteral("<0>"), QStringLiteral("Put in mods folder"));
        // The error text after the message begins with "File ", the archive's absolute path and ":
        // ".
        const QString prefix = shown + QStringLiteral("File ") + archive.absolutePath() + QStringLiteral(": ");
        EXPECT_TRUE(dialogs.messageBoxes[0].startsWith(prefix)) << dialogs.messageBoxes[0].toStdString();
        const QString errorText = dialogs.messageBoxes[0].mid(shown.size());
        EXPECT_EQ(logSinceStart(), QStringList());
        const std::vector<Report> sent = waitForReports(++reportCount);
        ASSERT_EQ(sent.size(), reportCount);
        EXPECT_EQ(sent.back(), (Report {"hearthvaleinstall", "errorextrhearthcust", errorText + zlibSuffix()}));
        // The old archive and the custom configuration are as they were, even with the old block
        // ids box checked.
        EXPECT_EQ(installtest::readTree(mods), (TreeLayout {{"hearthvale4.1.zip", "old"}, {"hearthvale-custom/config-custom.txt", "cfg"}}))
            << "nothing in mods changes, and the configuration is not edited";
        ASSERT_EQ(testsupport::removeTree(mods), 0);
    }
}

// ---- The end -----------------------------------------------------------------------------------

TEST_F(HearthvaleInstallTest, ConfigurationIsEditedAfterTheExtractionAndBeforeTheSuccessLine)
{
    WMain* w = prepare();
    w->PMFallback()->setCurrentIndex(1); // English
    // Checking this box makes the configuration gain a block_building_id line.
    w->CBOldBlockIds()->setChecked(true);

    w->installhearthvale();

    // Both edits are logged with the same line, after all the extraction lines and before the
    // success line.
    EXPECT_EQ(logSinceStart(), extractedAll() + QStringList({loc::updatedlanguages(), loc::updatedlanguages(),
                                                             loc::hearthvalesuccess()}));
    const QString config = installtest::readTree(mods).value("hearthvale-custom/config-custom.txt");
    // The fallback language changes from de to en, and the villages line after it is kept as it
    // was.
    EXPECT_TRUE(config.startsWith(QStringLiteral("fallback_language=en\nvillages=on\n"))) << config.toStdString();
    EXPECT_TRUE(config.contains(QStringLiteral("block_building_id=180\n"))) << config.toStdString();
    EXPECT_EQ(waitForReports(1), (std::vector<Report> {{"hearthvaleinstall", "success", ""}}));
}

} // namespace

// Old Hearthvale items that are one item under two names (hard links, of a file or of a link):
// each name goes like any old file's, also the one that a new item of the same name replaces,
// and each is logged; what a link leads to stays.
TEST_F(HearthvaleInstallTest, OldFilesThatAreOneFileBothGo)
{
    // Each link pair makes the second name a hard link to the item of the first name.
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> links; // (existing name, new name)
    };
    // The first case joins two old archives and also two links. The second gives the file that the
    // new item replaces a second name. The third makes the replaced file one file with an older
    // archive.
    const Case cases[] = {
        {"two old files and two links", {{"hearthvale4.1.zip", "hearthvale4.0.zip"}, {"hearthvale-link", "hearthvale-link2"}}},
        {"the replaced file and its backup", {{"hearthvale4.3.2.zip", "hearthvale4.3.2-backup.zip"}}},
        {"the replaced file, one with an older one", {{"hearthvale4.1.zip", "hearthvale4.3.2.zip"}}},
    };
    // The archive brings a file hearthvale4.3.2.zip of its own.
    auto members = archiveMembers();
    // Inserted second, so the archive brings its own hearthvale4.3.2.zip, which takes the name of
    // an old file.
    members.insert(members.begin() + 1, {kTop + "hearthvale4.3.2.zip", "new archive"});
    const TreeLayout installed = kInstalled + TreeLayout {{"hearthvale4.3.2.zip", "new archive"}};
    const FileRef archive = writeArchive(QStringLiteral("Hearthvale4.3.2.zip"), members);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        installtest::makeTree(mods, {{"hearthvale/old.txt", "old"},
                                     {"hearthvale4.1.zip", "old archive"},
                                     {"hearthvale4.3.2.zip", "old 4.3.2"},
                                     {"hearthvale-link", "link:" + outside.child(QStringLiteral("target.txt")).absolutePath()}});
        // Every name expected to be logged as a deleted old file, including the names that the
        // links add.
        QStringList names = {"hearthvale4.1.zip", "hearthvale4.3.2.zip", "hearthvale-link"};
        for (const auto& [from, to] : c.links) {
            // The unlink runs first because linkat does not replace an existing name; in the third
            // case that name is the existing hearthvale4.3.2.zip.
            const QByteArray target = mods.child(QString::fromLatin1(to)).nativePath();
            ::unlink(target.constData());
            // With flags 0, linkat does not follow a symlink, so for hearthvale-link the new name
            // is a second link to the symlink itself.
            ASSERT_EQ(::linkat(AT_FDCWD, mods.child(QString::fromLatin1(from)).nativePath().constData(), AT_FDCWD,
                               target.constData(), 0), 0);
            if (!names.contains(QString::fromLatin1(to)))
                names << QString::fromLatin1(to);
        }
        dialogs.messageBoxes.clear();
        WMain* w = prepare(QString(), archive);
        mark();
        w->installhearthvale();

        EXPECT_TRUE(dialogs.messageBoxes.isEmpty()) << dialogs.messageBoxes.join(u'|').toStdString();
        const QStringList logged = logSinceMark();
        ASSERT_FALSE(logged.isEmpty());
        EXPECT_EQ(logged.last(), loc::hearthvalesuccess());
        for (const QString& name : names)
            EXPECT_TRUE(logged.contains(loc::hearthvalearchivedeleted() + name)) << name.toStdString();
        // Only the new installation remains, the archive's own hearthvale4.3.2.zip with it.
        EXPECT_EQ(installtest::readTree(mods), installed);
        // Even with two names for the symlink, the file it leads to stays.
        EXPECT_EQ(installtest::readTree(outside), kOutside);
        ASSERT_EQ(testsupport::removeTree(mods), 0);
    }
}

// A folder that an earlier installation could neither complete nor undo: the status that each
// installation ends with, Forge's as well as Hearthvale's, is the one the next start shows.
TEST_F(HearthvaleInstallTest, EachInstallationEndsWithTheStatusOfTheNextStart)
{
    // A staging folder holding a kept mark, a new item and an old folder. According to this test's
    // comment, it is the kind of folder an earlier run could neither complete nor undo.
    installtest::makeTree(mods, {{"hearthvale/old.txt", "old"},
                                 {"hearthvale4.1.zip", "old archive"},
                                 {".hearthvale-staging-keptAA/kept", "hearthvale commit 2\n"},
                                 {".hearthvale-staging-keptAA/new/x", "x"},
                                 {".hearthvale-staging-keptAA/old/.keep", ""}});
    WMain* w = prepare();
    // Stands in for a fresh start. It clears the window's Hearthvale state and lets Checkstatus
    // derive both values again.
    const auto nextStart = [w] {
        w->hearthvaleok = false;
        w->hearthvaleversion.clear();
        w->Checkstatus();
        return std::make_pair(w->hearthvaleok, w->hearthvaleversion);
    };
    // The leftover staging folder keeps Hearthvale from being shown as installed, even though the
    // hearthvale folder exists.
    ASSERT_EQ(nextStart(), std::make_pair(false, QString()));

    testsupport::ZipFixture forge;
    forge.addFile(QStringLiteral("mod_MinecraftForge.class"), "forge");
    forge.addFile(QStringLiteral("forge/Extra.class"), "extra");
    const FileRef forgeArchive = archives().child(QStringLiteral("minecraftforge-client-1.2.5.zip"));
    ASSERT_TRUE(forge.write(forgeArchive.absolutePath()));
    w->forgefile = forgeArchive;
    w->installforge();
    ASSERT_TRUE(logSinceStart().contains(loc::forgesuccess())) << logSinceStart().join(u'|').toStdString();
    const auto afterForge = std::make_pair(w->hearthvaleok, w->hearthvaleversion);
    // A Forge installation leaves Hearthvale's status not installed, because the staging folder is
    // still there.
    EXPECT_EQ(afterForge, std::make_pair(false, QString()));
    EXPECT_EQ(nextStart(), afterForge);

    w->installhearthvale();
    ASSERT_EQ(logSinceStart().last(), loc::hearthvalesuccess());
    const auto afterHearthvale = std::make_pair(w->hearthvaleok, w->hearthvaleversion);
    // The version the status check reads after this installation is "4.3.2-readme".
    EXPECT_EQ(afterHearthvale, std::make_pair(true, QStringLiteral("4.3.2-readme")));
    EXPECT_EQ(nextStart(), afterHearthvale);
    // The leftover folder is set aside under its superseded name with all its contents, the kept
    // mark, new/x and old/.keep.
    EXPECT_EQ(installtest::readTree(mods.child(QStringLiteral(".hearthvale-superseded-keptAA"))),
              (TreeLayout {{"kept", "hearthvale commit 2\n"}, {"new/x", "x"}, {"old/.keep", ""}}));
}

// Named pipes that bear the names of a staging folder's marks or record never make a start or
// an installation wait: a finished commit sets aside the folder it names, whatever that folder
// holds, and where the folder cannot be renamed its mark counts as the pipe that is there.
TEST_F(HearthvaleInstallTest, NamedPipesInStagingFoldersAreNeverWaitedOn)
{
    const QByteArray named = ".hearthvale-staging-pipeBB";
    // The record names the pipe folder, hex encoded, as the folder its commit supersedes, and it
    // has no steps, so it ends with "end 0".
    const QString record = QStringLiteral("hearthvale commit 2\nchoices - 0\nsupersedes %1\nend 0\n")
                               .arg(QString::fromLatin1(named.toHex()));
    WMain* w = prepare();
    // The pipe takes the name of each of the three marks or the record in turn. Each is tried with
    // the rename to the superseded name working and with it failing.
    for (const char* pipe : {"superseded", "kept", "commit"}) {
        for (const bool renameFails : {false, true}) {
            SCOPED_TRACE(std::string(pipe) + (renameFails ? ", the folder cannot be renamed" : ""));
            ASSERT_EQ(testsupport::removeTree(mods), 0);
            // recAAA holds the finished commit. pipeBB is the folder the commit supersedes and
            // gets one pipe per pass.
            installtest::makeTree(mods, {{"hearthvale4.1.zip", "old archive"},
                                         {".hearthvale-staging-recAAA/commit", record},
                                         {".hearthvale-staging-recAAA/new/.keep", ""},
                                         {".hearthvale-staging-recAAA/old/.keep", ""},
                                         {".hearthvale-staging-pipeBB/new/.keep", ""},
                                         {".hearthvale-staging-pipeBB/old/.keep", ""}});
            const FileRef fifo = mods.child(QString::fromLatin1(named)).child(QString::fromLatin1(pipe));
            ASSERT_EQ(::mkfifo(fifo.nativePath().constData(), 0600), 0);
            // A watchdog that only acts on a real hang: opening the reading end lets a writer
            // that waits on the pipe go on.
            std::atomic<bool> done = false, hung = false;
            std::thread watchdog([&] {
                // Waits up to 600 tenths of a second, 60 seconds, and stops early once done is
                // set.
                for (int tenths = 0; tenths < 600 && !done; ++tenths)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (!done) {
                    hung = true;
                    // Opening the reading end without blocking lets a writer that waits on the
                    // pipe's other end go on. The five-second sleep holds the pipe open long
                    // enough for the run to finish.
                    const int fd = ::open(fifo.nativePath().constData(), O_RDONLY | O_NONBLOCK);
                    std::this_thread::sleep_for(std::chrono::seconds(5));
                    if (fd >= 0)
                        ::close(fd);
                }
            });
            if (renameFails)
                platform::durable::setHookForTests([](const char* operation, const QByteArray& names) {
                    // Injects EBUSY into every rename whose names include the superseded prefix,
                    // so that setting the folder aside fails.
                    return std::string(operation) == "rename" && names.contains(".hearthvale-superseded-") ? EBUSY : 0;
                });
            w->hearthvaleok = false;
            // The start finishes the recorded commit, so the installation after it sees no
            // unfinished record.
            w->Checkstatus(); // finishes the recorded commit, which names the folder
            w->installhearthvale();
            platform::durable::setHookForTests({});
            done = true;
            watchdog.join();
            EXPECT_FALSE(hung) << "waited on the pipe";
            EXPECT_EQ(logSinceStart().last(), loc::hearthvalesuccess());
            // The record's folder is gone after the commit finishes, whichever way the pass went.
            EXPECT_FALSE(mods.child(QStringLiteral(".hearthvale-staging-recAAA")).exists());
            const FileRef aside = mods.child(QStringLiteral(".hearthvale-superseded-pipeBB"));
            EXPECT_EQ(aside.exists(), !renameFails);
            // The pipe is looked for wherever the folder ended up: under its superseded name, or
            // under its staging name when the rename failed.
            const FileRef folder = renameFails ? mods.child(QString::fromLatin1(named)) : aside;
            struct stat st {};
            EXPECT_EQ(::lstat(folder.child(QString::fromLatin1(pipe)).nativePath().constData(), &st), 0);
            EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe stays as it was";
            EXPECT_TRUE(w->hearthvaleok);
        }
    }
}

// The names of the installer's own folders begin with one prefix, byte for byte: an archive
// item that begins so is refused (above), one that differs from it in letter case installs.
TEST_F(HearthvaleInstallTest, AnArchiveItemThatOnlyLooksLikeAStagingFolderInstalls)
{
    auto members = archiveMembers();
    // The name differs from the reserved prefix only in letter case, and byte for byte it is a
    // different name.
    members.insert(members.begin() + 1, {kTop + ".Hearthvale-Staging-notes.txt", "notes"});
    WMain* w = prepare(QString(), writeArchive(QStringLiteral("Hearthvale4.3.2.zip"), members));
    w->installhearthvale();

    EXPECT_TRUE(dialogs.messageBoxes.isEmpty()) << dialogs.messageBoxes.join(u'|').toStdString();
    EXPECT_EQ(logSinceStart().last(), loc::hearthvalesuccess());
    EXPECT_EQ(installtest::readTree(mods), kInstalled + TreeLayout({{".Hearthvale-Staging-notes.txt", "notes"}}));
    // A later start must not take the installed item for a staging folder: the status stays
    // installed and the tree is unchanged.
    w->hearthvaleok = false;
    w->Checkstatus();
    EXPECT_TRUE(w->hearthvaleok);
    EXPECT_EQ(installtest::readTree(mods), kInstalled + TreeLayout({{".Hearthvale-Staging-notes.txt", "notes"}}));
}
