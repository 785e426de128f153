// Module1::DeleteFolder and WMain::mergefolders on real trees.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include "install/module1.h"
#include "mainwindow/wmain.h"
#include "support/installtestsupport.h"
#include "support/wmainfixture.h"

namespace {

using installtest::TreeLayout;
using platform::FileRef;

// The folder next to every case's tree that links point at; it must never change.
const TreeLayout kOutside = {{"keep.txt", "outside"}, {"sub/deep.txt", "deep"}};

// A fixture that builds the untouchable "outside" tree before each test and gives paths under the
// "case" folder next to it. A link such as "../../outside" placed in case/victim therefore
// resolves to home/outside.
class FolderTreesTest : public testsupport::WMainFixture {
protected:
    void SetUp() override
    {
        WMainFixture::SetUp();
        installtest::makeTree(outside(), kOutside);
    }
    void TearDown() override
    {
        // Immutable flags and mounts are undone before the base fixture's teardown, so every item
        // they held is an ordinary file or folder again by then.
        immutables.clear();
        mount.unmount();
        WMainFixture::TearDown();
    }

    FileRef at(const QString& relative) { return home().root().child(QStringLiteral("case")).child(relative); }
    FileRef outside() { return home().root().child(QStringLiteral("outside")); }
    // Makes the items immutable, or skips the test when this system cannot.
    bool makeImmutable(const FileRef& folder, const QStringList& relativePaths)
    {
        // Each relative path is walked one slash-separated part at a time through child(). The
        // first item that cannot be made immutable returns false; items already flagged stay
        // flagged until TearDown clears them.
        for (const QString& relative : relativePaths) {
            FileRef item = folder;
            for (const QString& part : relative.split(u'/'))
                item = item.child(part);
            if (!immutables.add(item))
                return false;
        }
        return true;
    }

    installtest::Immutables immutables;
    installtest::TmpfsMount mount;
};

// ---- Module1::DeleteFolder ---------------------------------------------------------------------

struct DeleteCase {
    const char* name;
    TreeLayout tree;              // the folder's content ("victim")
    QStringList immutable;      // items inside it that cannot be deleted
    // Whether DeleteFolder goes on past a failing item or stops at the first one.
    bool continueOnError;
    int code;                   // expected result
    bool gone;                  // the folder itself is gone
    TreeLayout remaining;         // what is left inside it when it is not gone
};

// The cases trace the two modes. With "b" immutable and no going on, "a" is deleted and then the
// run stops, so b, c, d/x and e/y remain. With going on, everything deletable goes and only "b"
// remains, inside the victim that cannot itself be removed. A failure deep in "d/e" also ends
// every folder above it when the run does not go on.
const DeleteCase kDeleteCases[] = {
    {"EmptyFolder", {}, {}, false, 0, true, {}},
    {"FilesAndTwoLevelsOfFolders",
     {{"a.txt", "a"}, {"b.txt", "b"}, {".hidden", "h"}, {"d/x.txt", "x"}, {"d/e/y.txt", "y"}, {"d/e/f", "dir"}, {"g", "dir"}},
     {}, false, 0, true, {}},
    {"LinksAreDeletedNotFollowed",
     {{"to-folder", "link:../../outside"}, {"to-file", "link:../../outside/keep.txt"}, {"d/deep", "link:../../../outside/sub"},
      {"dangling", "link:nowhere"}, {"loop", "link:loop"}},
     {}, false, 0, true, {}},
    {"FailingFileStopsAtOnce",
     {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d/x", "4"}, {"e/y", "5"}},
     {"b"}, false, EPERM, false,
     {{"b", "2"}, {"c", "3"}, {"d/x", "4"}, {"e/y", "5"}}},
    {"FailingFileGoesOnWhenAsked",
     {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d/x", "4"}, {"e/y", "5"}},
     {"b"}, true, EPERM, false,
     {{"b", "2"}}},
    {"FailingDeepFileEndsTheParentToo",
     {{"a", "1"}, {"d/e/x", "2"}, {"d/e/y", "3"}, {"f/z", "4"}},
     {"d/e/x"}, false, EPERM, false,
     {{"d/e/x", "2"}, {"d/e/y", "3"}, {"f/z", "4"}}},
    {"FailingDeepFileWithGoOnKeepsOnlyItsFolders",
     {{"a", "1"}, {"d/e/x", "2"}, {"d/e/y", "3"}, {"f/z", "4"}},
     {"d/e/x"}, true, EPERM, false,
     {{"d/e/x", "2"}}},
    {"ImmutableSubFolderStaysWithItsContent",
     {{"a", "1"}, {"d/x", "2"}},
     {"d"}, true, EPERM, false,
     {{"d/x", "2"}}},
};

// gtest prints a failing parameter through this function, which shows the case name instead of the
// raw bytes of the struct.
void PrintTo(const DeleteCase& c, std::ostream* os) { *os << c.name; }

class DeleteFolderCases : public FolderTreesTest, public ::testing::WithParamInterface<DeleteCase> {};

// The check on a parent descriptor and a name must predict DeleteFolder's code without changing
// the tree. Then the real deletion must give the same code and leave exactly the listed remains.
// The outside tree staying identical proves that no link was followed.
TEST_P(DeleteFolderCases, LeavesWhatTheCaseSays)
{
    const DeleteCase& c = GetParam();
    const FileRef victim = at(QStringLiteral("victim"));
    installtest::makeTree(victim, c.tree);
    if (!makeImmutable(victim, c.immutable))
        GTEST_SKIP() << "cannot make items immutable here (needs root and a file system with chattr +i)";

    // The check foretells the deletion's outcome and changes nothing.
    {
        const TreeLayout before = installtest::readTree(victim);
        // CheckFolderDeletable works relative to an open parent folder, so the test opens one with
        // O_DIRECTORY and closes it straight after the check.
        const int parent = ::open(victim.parent().nativePath().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(parent, 0);
        EXPECT_EQ(Module1::CheckFolderDeletable(parent, victim.nativeName()), c.code);
        ::close(parent);
        EXPECT_EQ(installtest::readTree(victim), before);
    }
    EXPECT_EQ(Module1::DeleteFolder(victim, c.continueOnError), c.code);

    EXPECT_EQ(victim.exists(), !c.gone);
    if (!c.gone) {
        EXPECT_EQ(installtest::readTree(victim), c.remaining);
    }
    EXPECT_EQ(installtest::readTree(outside()), kOutside);
}

INSTANTIATE_TEST_SUITE_P(Trees, DeleteFolderCases, ::testing::ValuesIn(kDeleteCases),
                         [](const ::testing::TestParamInfo<DeleteCase>& info) { return std::string(info.param.name); });

// A folder mounted inside the tree, a file system of its own or a bind mount of the same one,
// cannot go: the check says so, and neither the tree nor what the mount shows changes.
TEST_F(FolderTreesTest, AMountPointInTheTreeCannotBeDeleted)
{
    // Both kinds of mount are tried on a fresh victim each time. The bind mount shows the outside
    // tree inside the victim, so a deletion that went into it would damage the outside tree.
    for (const bool bind : {true, false}) {
        SCOPED_TRACE(bind ? "bind mount" : "tmpfs");
        const FileRef victim = at(QStringLiteral("victim"));
        installtest::makeTree(victim, {{"a.txt", "a"}, {"mounted", "dir"}});
        const FileRef mounted = victim.child(QStringLiteral("mounted"));
        if (bind) {
            if (::mount(outside().nativePath().constData(), mounted.nativePath().constData(), nullptr, MS_BIND, nullptr) != 0)
                GTEST_SKIP() << "cannot bind-mount here (needs root)";
        } else if (!mount.mount(mounted, "size=64k")) {
            GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
        }
        const TreeLayout before = installtest::readTree(victim);
        const int parent = ::open(victim.parent().nativePath().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(parent, 0);
        // EBUSY is expected for a mount point whatever the mount holds.
        EXPECT_EQ(Module1::CheckFolderDeletable(parent, victim.nativeName()), EBUSY);
        ::close(parent);
        EXPECT_EQ(installtest::readTree(victim), before);
        // The mount is detached first, so the final DeleteFolder can remove the now plain folder
        // and return 0.
        if (bind)
            ::umount2(mounted.nativePath().constData(), MNT_DETACH);
        else
            mount.unmount();
        EXPECT_EQ(installtest::readTree(outside()), kOutside);
        ASSERT_EQ(Module1::DeleteFolder(victim, false), 0);
    }
}

// A null FileRef and a path that does not exist both count as success in either mode, and nothing
// is created as a side effect.
TEST_F(FolderTreesTest, NothingToDeleteIsSuccess)
{
    EXPECT_EQ(Module1::DeleteFolder(FileRef(), false), 0);
    EXPECT_EQ(Module1::DeleteFolder(FileRef(), true), 0);
    EXPECT_EQ(Module1::DeleteFolder(at(QStringLiteral("missing")), false), 0);
    EXPECT_FALSE(at(QStringLiteral("missing")).exists());
}

TEST_F(FolderTreesTest, AFolderThatIsALinkIsDeletedAsTheLink)
{
    // at("x").parent() is the case folder itself, so both links sit directly in it, and
    // "../outside" resolves to the outside tree.
    installtest::makeTree(at(QStringLiteral("x")).parent(), {{"work", "link:../outside"}, {"file-link", "link:../outside/keep.txt"}});
    EXPECT_EQ(Module1::DeleteFolder(at(QStringLiteral("work")), false), 0);
    EXPECT_EQ(Module1::DeleteFolder(at(QStringLiteral("file-link")), true), 0);
    EXPECT_FALSE(at(QStringLiteral("work")).exists());
    EXPECT_FALSE(at(QStringLiteral("file-link")).exists());
    EXPECT_EQ(installtest::readTree(outside()), kOutside);
}

TEST_F(FolderTreesTest, NamesThatAreNoUtf8AreDeleted)
{
    const FileRef victim = at(QStringLiteral("victim"));
    installtest::makeTree(victim, {{"sub/ok", "1"}});
    // These names are not valid UTF-8. They are made with raw system calls on native bytes, so
    // DeleteFolder must handle names that cannot be turned into strings.
    const QByteArray odd = victim.nativePath() + "/\xff\xfe-name";
    const QByteArray oddFolder = victim.nativePath() + "/sub/\xfe";
    ASSERT_EQ(::close(::open(odd.constData(), O_CREAT | O_WRONLY, 0644)), 0);
    ASSERT_EQ(::mkdir(oddFolder.constData(), 0755), 0);
    EXPECT_EQ(Module1::DeleteFolder(victim, false), 0);
    EXPECT_FALSE(victim.exists());
}

// A file that fails (immutable, EPERM) after a sub-folder that fails (a read-only mount, EROFS)
// in the listing: files are tried first, so the file's code is the one kept.
TEST_F(FolderTreesTest, AFailingFileWinsOverAFailingSubFolderListedBeforeIt)
{
    const FileRef victim = at(QStringLiteral("victim"));
    // "a-mounted" sorts before "m-other" and "z-file", so the failing sub-folder comes first in
    // the listing.
    installtest::makeTree(victim, {{"a-mounted", "dir"}, {"m-other/x", "1"}, {"z-file", "z"}});
    if (!mount.mount(victim.child(QStringLiteral("a-mounted")), "size=64k"))
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    installtest::makeTree(victim.child(QStringLiteral("a-mounted")), {{"inside", "i"}});
    // After this remount, deleting "inside" fails with EROFS while the mount point stays busy.
    ASSERT_TRUE(mount.remountReadOnly());
    platform::clearListingCache();
    if (!makeImmutable(victim, {QStringLiteral("z-file")}))
        GTEST_SKIP() << "cannot make items immutable here (needs root and chattr +i)";

    // Going on: "m-other" goes, "z-file" fails with EPERM, "a-mounted" fails with EROFS, and the
    // returned code is EPERM.
    EXPECT_EQ(Module1::DeleteFolder(victim, true), EPERM);
    EXPECT_EQ(installtest::readTree(victim), (TreeLayout {{"a-mounted/inside", "i"}, {"z-file", "z"}}));

    immutables.clear();
    // With "z-file" deletable again and no going on, files are handled first, so "z-file" goes
    // before "a-mounted" ends the run with EROFS.
    EXPECT_EQ(Module1::DeleteFolder(victim, false), EROFS) << "a sub-folder's code ends its parent";
    EXPECT_EQ(installtest::readTree(victim), (TreeLayout {{"a-mounted/inside", "i"}}));
}

// A chain of folders far deeper than the path limit, a file and a link on every level, as an
// extraction relative to open folders can leave it. Made one level at a time from open folders.
void makeDeepChain(const FileRef& top, int depth)
{
    // Each level adds a file "f", a link "l" and a folder "d". Every call is relative to the open
    // descriptor of the level above, so no full path is ever built, and at most two descriptors
    // are open at once.
    ASSERT_EQ(top.createAsFolder(), 0);
    int fd = ::open(top.nativePath().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int level = 0; level < depth; ++level) {
        const int file = ::openat(fd, "f", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(file, 0);
        ::close(file);
        ASSERT_EQ(::symlinkat("../../../outside", fd, "l"), 0);
        ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(next, 0);
        ::close(fd);
        fd = next;
    }
    ::close(fd);
}

// Sets the limit of open files for a scope.
class FileLimit {
public:
    // Only the soft limit changes; the hard limit is kept. The saved limits come back in the
    // destructor when the scope ends.
    explicit FileLimit(rlim_t soft)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        struct rlimit low = m_saved;
        low.rlim_cur = soft;
        ::setrlimit(RLIMIT_NOFILE, &low);
    }
    ~FileLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }

private:
    struct rlimit m_saved;
};

// Deeper than PATH_MAX (2 bytes a level), and with few descriptors to spare: the tree goes all
// the same, by DeleteFolder and by DiscardFolder, and nothing outside it changes.
TEST_F(FolderTreesTest, TreesDeeperThanThePathLimitAreDeletedWithFewOpenFolders)
{
    // 2100 levels of "d/" make 4200 bytes, more than Linux's PATH_MAX of 4096, so neither deletion
    // can rely on full paths.
    constexpr int kDepth = 2100;
    for (const bool discard : {false, true}) {
        SCOPED_TRACE(discard ? "DiscardFolder" : "DeleteFolder");
        const FileRef victim = at(QStringLiteral("victim"));
        ASSERT_EQ(victim.parent().createAsFolder(), 0);
        makeDeepChain(victim, kDepth);
        {
            // With 64 descriptors, a deletion that kept one open per level would run out long
            // before level 2100. The limit is lifted before the checks below.
            const FileLimit limit(64);
            if (discard) {
                Module1::DiscardFolder(victim);
                // DiscardFolder finishes its deletion in the background; the wait makes the checks
                // below see the end state.
                Module1::WaitForDiscards();
            } else {
                EXPECT_EQ(Module1::DeleteFolder(victim, false), 0);
            }
        }
        EXPECT_FALSE(victim.exists());
        // An empty parent shows that nothing was left behind, not even a renamed copy of the tree.
        EXPECT_EQ(installtest::readTree(victim.parent()), TreeLayout {});
        EXPECT_EQ(installtest::readTree(outside()), kOutside);
    }
}

// ---- Another deletion of the same tree running meanwhile ----------------------------------------

// The path of an existing item with every link resolved, as the deletion names its folders.
QByteArray canonicalPath(const FileRef& item)
{
    // realpath needs a buffer of PATH_MAX bytes. It fails for an item that does not exist, which
    // gives an empty result.
    char resolved[PATH_MAX];
    return ::realpath(item.nativePath().constData(), resolved) ? QByteArray(resolved) : QByteArray();
}

// Runs `action` once with the folder's path, just before a deletion opens the first folder
// that `matches`: what another deletion of the same tree does between two steps of this one.
class BeforeOpen {
public:
    // The hook captures this object, so it must outlive every deletion that runs while it is
    // installed; the destructor removes the hook. m_ran is set before the action runs, so a
    // DeleteFolder called from inside the action does not fire the action again.
    BeforeOpen(std::function<bool(const QByteArray&)> matches, std::function<void(const QByteArray&)> action)
    {
        Module1::setBeforeOpenHookForTests([this, matches, action](const QByteArray& path) {
            if (m_ran || !matches(path))
                return;
            m_ran = true;
            action(path);
        });
    }
    ~BeforeOpen() { Module1::setBeforeOpenHookForTests({}); }
    bool ran() const { return m_ran; }

private:
    bool m_ran = false;
};

struct RaceCase {
    const char* name;
    const char* openOf;  // the folder (relative to the tree, "" for the tree itself) about to be opened
    const char* removed; // what the other deletion takes away then ("" for the whole tree)
};

const TreeLayout kRaceTree = {{"a.txt", "a"},
                              {"d/x.txt", "x"},
                              {"d/l", "link:../../../outside"},
                              {"d/e/y.txt", "y"},
                              {"d/e/f/z.txt", "z"},
                              {"g/w.txt", "w"}};

// In "AnAncestorBeforeADeepSubFolder", for example, the main deletion is about to open d/e/f when
// the other deletion removes all of "d" under it.
const RaceCase kRaceCases[] = {
    {"TheFolderBeforeItIsOpened", "", ""},
    {"ASubFolderBeforeItIsOpened", "d/e", "d/e"},
    {"TheWholeTreeBeforeTheFirstSubFolder", "d", ""},
    {"TheWholeTreeBeforeADeepSubFolder", "d/e/f", ""},
    {"TheWholeTreeBeforeTheLastSubFolder", "g", ""},
    {"AnAncestorBeforeADeepSubFolder", "d/e/f", "d"},
};

void PrintTo(const RaceCase& c, std::ostream* os) { *os << c.name; }

class DeleteFolderRaces : public FolderTreesTest, public ::testing::WithParamInterface<RaceCase> {};

// Both deletions report success and the tree is gone, whichever of its steps the other one
// falls between: what one of them finds gone (before its open, at its rmdir) is deleted.
TEST_P(DeleteFolderRaces, BothDeletionsSucceed)
{
    const RaceCase& c = GetParam();
    for (const bool continueOnError : {false, true}) {
        SCOPED_TRACE(continueOnError ? "continueOnError" : "stop at the first error");
        const FileRef victim = at(QStringLiteral("victim"));
        installtest::makeTree(victim, kRaceTree);
        const QString openOf = QString::fromUtf8(c.openOf);
        const QString removed = QString::fromUtf8(c.removed);
        // The trigger is built from the canonical path because the hook reports folders by their
        // resolved paths.
        const QByteArray trigger = canonicalPath(victim) + (openOf.isEmpty() ? QByteArray() : '/' + openOf.toUtf8());
        const FileRef taken = removed.isEmpty() ? victim : FileRef::fromNativePath(victim.nativePath() + '/' + removed.toUtf8());
        // INT_MIN can never be a deletion's result, so a value left at INT_MIN shows that the call
        // never ran.
        int other = INT_MIN;
        int code = INT_MIN;
        {
            const BeforeOpen race([&](const QByteArray& path) { return path == trigger; },
                                  [&](const QByteArray&) { other = Module1::DeleteFolder(taken, continueOnError); });
            code = Module1::DeleteFolder(victim, continueOnError);
            // Without the hook firing, no race took place, and the checks below would prove
            // nothing.
            ASSERT_TRUE(race.ran()) << "the folder " << trigger.constData() << " was never opened";
        }
        EXPECT_EQ(other, 0);
        EXPECT_EQ(code, 0);
        EXPECT_FALSE(victim.exists());
        EXPECT_EQ(installtest::readTree(victim.parent()), TreeLayout {});
        EXPECT_EQ(installtest::readTree(outside()), kOutside);
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, DeleteFolderRaces, ::testing::ValuesIn(kRaceCases),
                         [](const ::testing::TestParamInfo<RaceCase>& info) { return std::string(info.param.name); });

// ---- WMain::mergefolders -----------------------------------------------------------------------

struct MergeCase {
    const char* name;
    TreeLayout destination;
    TreeLayout source;
    QStringList immutableInDestination;
    TreeLayout expectedDestination;
    TreeLayout expectedSource;
};

// A file never replaces a folder that holds items, and an immutable destination file cannot be
// replaced. In both cases the source item stays where it is. In the folder merge, source d/e ends
// up as an empty folder left behind in the source.
const MergeCase kMergeCases[] = {
    {"IntoAnEmptyDestination", {},
     {{"a", "1"}, {"b/c", "2"}, {"b/d/e", "3"}, {".hidden", "h"}, {"l", "link:../../outside"}}, {},
     {{"a", "1"}, {"b/c", "2"}, {"b/d/e", "3"}, {".hidden", "h"}, {"l", "link:../../outside"}}, {}},
    {"AFileOnBothSidesIsReplaced", {{"f", "old"}, {"keep", "k"}}, {{"f", "new"}}, {},
     {{"f", "new"}, {"keep", "k"}}, {}},
    {"FoldersOnBothSidesAreMerged", {{"d/x", "1"}, {"d/same", "old"}, {"d/e/deep", "d"}},
     {{"d/y", "2"}, {"d/same", "new"}, {"d/e/more", "m"}, {"top", "t"}}, {},
     {{"d/x", "1"}, {"d/y", "2"}, {"d/same", "new"}, {"d/e/deep", "d"}, {"d/e/more", "m"}, {"top", "t"}},
     {{"d/e", "dir"}}},
    {"ASourceFolderReplacesADestinationFile", {{"d", "a file"}}, {{"d/y", "2"}, {"d/z/w", "3"}}, {},
     {{"d/y", "2"}, {"d/z/w", "3"}}, {}},
    {"ASourceFileStaysBeforeAFolderThatHoldsItems", {{"d/x", "1"}}, {{"d", "a file"}}, {},
     {{"d/x", "1"}}, {{"d", "a file"}}},
    {"ASourceFileReplacesAnEmptyFolder", {{"d", "dir"}}, {{"d", "a file"}}, {},
     {{"d", "a file"}}, {}},
    {"AnEmptySourceChangesNothing", {{"a", "1"}}, {}, {}, {{"a", "1"}}, {}},
    {"ASourceLinkIsMovedAsTheLink", {}, {{"d/l", "link:../../../outside"}, {"f", "link:../../outside/keep.txt"}}, {},
     {{"d/l", "link:../../../outside"}, {"f", "link:../../outside/keep.txt"}}, {}},
    {"ADestinationLinkIsNeverEntered", {{"d", "link:../../outside"}}, {{"d/y", "2"}}, {},
     {{"d/y", "2"}}, {}},
    {"ASourceLinkFacingAFolderStays", {{"d/x", "1"}}, {{"d", "link:../../outside"}}, {},
     {{"d/x", "1"}}, {{"d", "link:../../outside"}}},
    {"AFailedDeleteKeepsBothItems", {{"f", "old"}, {"g", "g-old"}}, {{"f", "new"}, {"g", "g-new"}}, {"f"},
     {{"f", "old"}, {"g", "g-new"}}, {{"f", "new"}}},
};

void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

class MergeFoldersCases : public FolderTreesTest, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(MergeFoldersCases, LeavesWhatTheCaseSays)
{
    const MergeCase& c = GetParam();
    // mergefolders is a member of WMain, so a window is opened first.
    WMain* w = openWindow();
    const FileRef destination = at(QStringLiteral("dst"));
    const FileRef source = at(QStringLiteral("src"));
    installtest::makeTree(destination, c.destination);
    installtest::makeTree(source, c.source);
    if (!makeImmutable(destination, c.immutableInDestination))
        GTEST_SKIP() << "cannot make items immutable here (needs root and chattr +i)";

    w->mergefolders(destination, source);

    EXPECT_EQ(installtest::readTree(destination), c.expectedDestination);
    EXPECT_EQ(installtest::readTree(source), c.expectedSource);
    // The outside tree staying identical proves that neither side's links were entered.
    EXPECT_EQ(installtest::readTree(outside()), kOutside);
}

INSTANTIATE_TEST_SUITE_P(Trees, MergeFoldersCases, ::testing::ValuesIn(kMergeCases),
                         [](const ::testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.name); });

TEST_F(FolderTreesTest, MergeMovesNamesThatAreNoUtf8)
{
    WMain* w = openWindow();
    const FileRef destination = at(QStringLiteral("dst"));
    const FileRef source = at(QStringLiteral("src"));
    installtest::makeTree(destination, {{"d/keep", "k"}});
    installtest::makeTree(source, {{"d", "dir"}});
    // The name is not valid UTF-8, so it is written and read back with raw system calls.
    const QByteArray odd = "\xff-odd";
    for (const QByteArray& folder : {source.nativePath(), source.nativePath() + "/d"}) {
        const int fd = ::open((folder + '/' + odd).constData(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "new", 3), 3);
        ::close(fd);
    }
    // The destination already holds one of them: it is replaced.
    ASSERT_EQ(::close(::open((destination.nativePath() + "/d/" + odd).constData(), O_CREAT | O_WRONLY, 0644)), 0);

    w->mergefolders(destination, source);

    for (const QByteArray& path : {destination.nativePath() + '/' + odd, destination.nativePath() + "/d/" + odd}) {
        const int fd = ::open(path.constData(), O_RDONLY);
        ASSERT_GE(fd, 0) << path.constData();
        char data[16] = {};
        const ssize_t n = ::read(fd, data, sizeof data);
        ::close(fd);
        EXPECT_EQ(QByteArray(data, int(n)), QByteArray("new"));
    }
    // Both odd files moved out, which leaves the source with only its empty "d".
    EXPECT_EQ(installtest::readTree(source), (TreeLayout {{"d", "dir"}}));
}

} // namespace

// ---- Module1::DiscardFolder --------------------------------------------------------------------

namespace {

TEST_F(FolderTreesTest, ADiscardedFolderGoesAtOnceAndItsTreeIsDeletedWithoutFollowingLinks)
{
    installtest::makeTree(at(QStringLiteral("work")),
                          {{"a.class", "a"},
                           {"net/minecraft/b.class", "b"},
                           {"net/out", "link:../../../outside"},
                           {"keep", "link:../../outside/keep.txt"}});
    const FileRef work = at(QStringLiteral("work"));
    // The folder leaves its path before DiscardFolder returns; its content is deleted later.
    Module1::DiscardFolder(work);
    EXPECT_FALSE(work.exists());
    Module1::WaitForDiscards();
    // After the wait, no hidden copy is left next to where the folder was.
    EXPECT_EQ(installtest::readTree(at(QStringLiteral("work")).parent()), TreeLayout{});
    EXPECT_EQ(installtest::readTree(outside()), kOutside);

    // A link given as the folder goes as the link.
    installtest::makeTree(at(QStringLiteral("x")).parent(), {{"linked", "link:../outside"}});
    Module1::DiscardFolder(at(QStringLiteral("linked")));
    Module1::WaitForDiscards();
    EXPECT_FALSE(at(QStringLiteral("linked")).exists());
    EXPECT_EQ(installtest::readTree(outside()), kOutside);
    // A path that does not exist is accepted and changes nothing.
    Module1::DiscardFolder(at(QStringLiteral("missing"))); // nothing there: nothing happens
}

// The hidden tree that the worker deletes is taken by another deletion just before the worker
// opens it: the worker finds nothing to do (and goes on living), and nothing is left behind.
TEST_F(FolderTreesTest, ADiscardedFolderTakenByAnotherDeletionBeforeItIsOpened)
{
    const FileRef work = at(QStringLiteral("work"));
    installtest::makeTree(work, {{"a.class", "a"}, {"net/b.class", "b"}});
    // The worker opens the discarded tree under a hidden sibling whose canonical path starts with
    // this prefix.
    const QByteArray hidden = canonicalPath(work.parent()) + "/.work.discarded-";
    int other = INT_MIN;
    QByteArray taken;
    {
        const BeforeOpen race([&](const QByteArray& path) { return path.startsWith(hidden); },
                              [&](const QByteArray& path) {
                                  taken = path;
                                  // The other deletion removes the whole hidden tree before the
                                  // worker opens it, so the worker finds nothing and must still
                                  // end cleanly.
                                  other = Module1::DeleteFolder(FileRef::fromNativePath(path), false);
                              });
        Module1::DiscardFolder(work);
        Module1::WaitForDiscards();
        EXPECT_TRUE(race.ran());
    }
    EXPECT_EQ(other, 0) << taken.constData();
    EXPECT_EQ(installtest::readTree(work.parent()), TreeLayout {});
    EXPECT_EQ(installtest::readTree(outside()), kOutside);
}

} // namespace
