// FileRef operations: rename, createAsFolder, deleteItem, moveInto, with their error codes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/fixturehome.h"
#include "platform/files.h"
#include "platform/platformtestutil.h"

using platform::FileRef;
using platformtest::Immutable;
using platformtest::listing;
using testsupport::readBytes;

namespace {

// readlink returns the link's own text without following it and writes no terminating NUL, so the
// byte count n sets the length; a failure gives an empty array.
QByteArray linkTarget(const FileRef& link)
{
    char buffer[4096];
    const ssize_t n = ::readlink(link.nativePath().constData(), buffer, sizeof buffer);
    return n < 0 ? QByteArray() : QByteArray(buffer, n);
}

class FileOps : public ::testing::Test {
protected:
    // A fresh home per test; every path below is relative to it.
    testsupport::FixtureHome fixture;
};

TEST_F(FileOps, Rename)
{
    FileRef file = fixture.writeFile(QStringLiteral("r/old.txt"), "one");
    fixture.writeFile(QStringLiteral("r/taken.txt"), "two");
    fixture.writeFile(QStringLiteral("r/full/x"));
    FileRef emptyFolder = fixture.makeFolder(QStringLiteral("r/empty"));

    // On success rename updates the FileRef itself: its name is the new one and reads go to the
    // renamed file.
    EXPECT_EQ(file.rename(QStringLiteral("new.txt")), 0);
    EXPECT_EQ(file.name(), QStringLiteral("new.txt"));
    EXPECT_EQ(readBytes(file), QByteArray("one"));
    EXPECT_FALSE(fixture.at(QStringLiteral("r/old.txt")).exists());

    // A file of the new name is replaced in one step.
    EXPECT_EQ(file.rename(QStringLiteral("taken.txt")), 0);
    EXPECT_EQ(readBytes(fixture.at(QStringLiteral("r/taken.txt"))), QByteArray("one"));
    // The listing shows old.txt gone and nothing left of the replaced file beside taken.txt.
    EXPECT_EQ(listing(fixture.at(QStringLiteral("r"))),
              (QStringList{"empty", "full", "taken.txt"}));

    // Names with a slash, "..", or nothing are refused with EINVAL; the other rows expect the
    // codes the system gives for the same change.
    const struct {
        const char* what;
        FileRef item;
        QString newName;
        int error;
    } failures[] = {
        {"a slash in the name", file, QStringLiteral("a/b"), EINVAL},
        {"dot-dot", file, QStringLiteral(".."), EINVAL},
        {"empty name", file, QString(), EINVAL},
        {"missing item", fixture.at(QStringLiteral("r/none")), QStringLiteral("x"), ENOENT},
        {"folder onto a folder with items", emptyFolder, QStringLiteral("full"), ENOTEMPTY},
        {"file onto a folder", file, QStringLiteral("empty"), EISDIR},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.what);
        FileRef item = f.item;
        const int result = item.rename(f.newName);
        // POSIX lets rename report a non-empty target folder as either ENOTEMPTY or EEXIST, so
        // both pass.
        if (f.error == ENOTEMPTY)
            EXPECT_TRUE(result == ENOTEMPTY || result == EEXIST) << result;
        else
            EXPECT_EQ(result, f.error);
        // item is a copy, so comparing it with the row's FileRef shows a failed rename leaves the
        // reference pointing where it did.
        EXPECT_EQ(item, f.item);  // unchanged after a failure
    }
}

TEST_F(FileOps, CreateAsFolder)
{
    fixture.writeFile(QStringLiteral("c/file"));
    fixture.makeFolder(QStringLiteral("c/folder"));
    fixture.makeLink(QStringLiteral("c/linkToFolder"), QStringLiteral("folder"));
    const struct {
        const char* path;
        int result;
        bool folderAfter;
    } cases[] = {
        {"c/new", 0, true},
        {"c/folder", 0, true},
        {"c/file", EEXIST, false},
        {"c/linkToFolder", EEXIST, false},
        {"c/missing/new", ENOENT, false},
        {"c/file/new", ENOTDIR, false},
    };
    // An existing folder counts as success, while a file or a link to a folder in the way gives
    // EEXIST; a missing parent gives ENOENT and a file as parent ENOTDIR.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const FileRef item = fixture.at(QLatin1String(c.path));
        EXPECT_EQ(item.createAsFolder(), c.result);
        // isFolder looks at the entry itself, so the link to a folder reports false here.
        EXPECT_EQ(item.isFolder(), c.folderAfter);
    }
}

TEST_F(FileOps, DeleteItemNeverFollowsALink)
{
    fixture.writeFile(QStringLiteral("d/file"));
    fixture.makeFolder(QStringLiteral("d/empty"));
    fixture.writeFile(QStringLiteral("d/full/keep"));
    fixture.writeFile(QStringLiteral("target/keep"));
    // The link holds an absolute path, so it names target from inside d.
    fixture.makeLink(QStringLiteral("d/linkToFolder"), fixture.at(QStringLiteral("target")).absolutePath());
    fixture.makeLink(QStringLiteral("d/dangling"), QStringLiteral("nowhere"));
    fixture.makeFifo(QStringLiteral("d/pipe"));
    const struct {
        const char* path;
        int result;
    } cases[] = {
        {"d/file", 0},
        {"d/empty", 0},
        {"d/full", ENOTEMPTY},
        {"d/linkToFolder", 0},
        {"d/dangling", 0},
        {"d/pipe", 0},
        {"d/missing", ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const FileRef item = fixture.at(QLatin1String(c.path));
        const int result = item.deleteItem();
        // rmdir may report a folder with items as ENOTEMPTY or EEXIST, so both pass.
        if (c.result == ENOTEMPTY)
            EXPECT_TRUE(result == ENOTEMPTY || result == EEXIST) << result;
        else
            EXPECT_EQ(result, c.result);
        // Only the refused folder is left; every other entry, the missing one included, does not
        // exist afterwards.
        EXPECT_EQ(item.exists(), c.result == ENOTEMPTY);
    }
    // The folder the link named still holds its file: deleting the link did not reach into it.
    EXPECT_TRUE(fixture.at(QStringLiteral("target/keep")).exists());
    EXPECT_EQ(listing(fixture.at(QStringLiteral("d"))), QStringList{"full"});
}

TEST_F(FileOps, MoveInto)
{
    const FileRef into = fixture.makeFolder(QStringLiteral("m/into"));
    FileRef file = fixture.writeFile(QStringLiteral("m/file"), "file");
    FileRef tree = fixture.writeFile(QStringLiteral("m/tree/sub/leaf"), "leaf").parent().parent();
    FileRef link = fixture.makeLink(QStringLiteral("m/link"), QStringLiteral("file"));
    fixture.writeFile(QStringLiteral("m/into/replaced"), "old");
    FileRef replacing = fixture.writeFile(QStringLiteral("m/replaced"), "new");

    EXPECT_EQ(file.moveInto(into), 0);
    // After moveInto the FileRef names the item's new place.
    EXPECT_EQ(file, into.child(QStringLiteral("file")));
    EXPECT_EQ(readBytes(file), QByteArray("file"));
    EXPECT_EQ(tree.moveInto(into), 0);
    EXPECT_EQ(readBytes(into.child(QStringLiteral("tree")).child(QStringLiteral("sub")).child(
                  QStringLiteral("leaf"))),
              QByteArray("leaf"));
    // The link moves as a link, its text unchanged.
    EXPECT_EQ(link.moveInto(into), 0);
    EXPECT_TRUE(link.isLink());
    EXPECT_EQ(linkTarget(link), QByteArray("file"));
    EXPECT_EQ(replacing.moveInto(into), 0);
    EXPECT_EQ(readBytes(into.child(QStringLiteral("replaced"))), QByteArray("new"));
    // Every moved item has left m, replacing included, so only into stays.
    EXPECT_EQ(listing(fixture.at(QStringLiteral("m"))), QStringList{"into"});
    EXPECT_EQ(listing(into), (QStringList{"file", "link", "replaced", "tree"}));

    // Into its own folder: nothing to do.
    FileRef same = into.child(QStringLiteral("file"));
    EXPECT_EQ(same.moveInto(into), 0);

    fixture.writeFile(QStringLiteral("m/busy/x"));
    // busyTwin is other/busy; moved into m it would land on m/busy, which holds x, so it is
    // refused as a non-empty target. intoItself would go into its own sub, which a folder cannot
    // contain, hence EINVAL.
    FileRef busyTwin = fixture.writeFile(QStringLiteral("m/other/busy/y")).parent();
    FileRef intoItself = into.child(QStringLiteral("tree"));
    const struct {
        const char* what;
        FileRef item;
        FileRef folder;
        int error;
    } failures[] = {
        {"missing item", fixture.at(QStringLiteral("m/none")), into, ENOENT},
        {"missing folder", into.child(QStringLiteral("file")), fixture.at(QStringLiteral("m/none")), ENOENT},
        {"folder onto a folder with items", busyTwin, fixture.at(QStringLiteral("m")), ENOTEMPTY},
        {"into itself", intoItself, intoItself.child(QStringLiteral("sub")), EINVAL},
        {"null folder", into.child(QStringLiteral("file")), FileRef(), EINVAL},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.what);
        FileRef item = f.item;
        const int result = item.moveInto(f.folder);
        if (f.error == ENOTEMPTY)
            EXPECT_TRUE(result == ENOTEMPTY || result == EEXIST) << result;
        else
            EXPECT_EQ(result, f.error);
        EXPECT_EQ(item, f.item);
    }
}

TEST_F(FileOps, ImmutableItemsFailWithTheSystemsCode)
{
    const FileRef folder = fixture.makeFolder(QStringLiteral("locked"));
    FileRef file = fixture.writeFile(QStringLiteral("locked/file"), "x");
    const FileRef elsewhere = fixture.makeFolder(QStringLiteral("elsewhere"));
    Immutable guard(folder);
    SKIP_UNLESS_IMMUTABLE(guard);

    // All four changes touch the locked folder and each returns EPERM, the system's code for it.
    EXPECT_EQ(file.deleteItem(), EPERM);
    EXPECT_EQ(file.rename(QStringLiteral("y")), EPERM);
    EXPECT_EQ(file.moveInto(elsewhere), EPERM);
    EXPECT_EQ(folder.child(QStringLiteral("new")).createAsFolder(), EPERM);
    // After the failures the file keeps its name and place, the locked folder its one item, and
    // elsewhere stays empty.
    EXPECT_EQ(file, folder.child(QStringLiteral("file")));
    EXPECT_EQ(listing(folder), QStringList{"file"});
    EXPECT_EQ(listing(elsewhere), QStringList{});
}

// A folder on another file system than the fixture's, or null.
FileRef otherFileSystem(const FileRef& near)
{
    // Compares the device numbers of the fixture and /dev/shm; a failing stat or the same device
    // gives a null reference, which makes the caller skip.
    struct stat here;
    struct stat there;
    if (::stat(near.nativePath().constData(), &here) != 0
        || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev)
        return {};
    // mkdtemp replaces the trailing XXXXXX in place with a unique suffix and creates the folder,
    // which is why the name is a writable array.
    char name[] = "/dev/shm/hearthvale-move-XXXXXX";
    if (!::mkdtemp(name))
        return {};
    return FileRef::fromNativePath(name);
}

TEST_F(FileOps, MoveIntoAnotherFileSystemCopiesWithoutFollowingLinks)
{
    const FileRef away = otherFileSystem(fixture.root());
    if (!away)
        GTEST_SKIP() << "no second file system (/dev/shm) beside the fixture's";
    // Removes the temporary folder however the test leaves, an ASSERT returning early included.
    struct Cleanup {
        FileRef folder;
        ~Cleanup() { testsupport::removeTree(folder); }
    } cleanup {away};

    FileRef tree = fixture.makeFolder(QStringLiteral("x/tree"));
    fixture.writeFile(QStringLiteral("x/tree/run.sh"), "#!/bin/sh\n");
    // Mode 0750 is checked after the move to show the copy keeps permission bits.
    ASSERT_EQ(::chmod(fixture.at(QStringLiteral("x/tree/run.sh")).nativePath().constData(), 0750), 0);
    fixture.writeFile(QStringLiteral("x/tree/sub/leaf"), QByteArray(200000, 'L'));
    fixture.writeFile(QStringLiteral("x/outside/secret"), "secret");
    // A link pointing out of the tree: a copy that followed it would bring outside's secret along.
    fixture.makeLink(QStringLiteral("x/tree/toOutside"), QStringLiteral("../outside"));
    fixture.makeLink(QStringLiteral("x/tree/dangling"), QStringLiteral("nowhere"));
    fixture.writeFile(QStringLiteral("x/tree/.hidden"), "h");

    // A rename cannot cross file systems, so this move has to copy the tree over and remove the
    // source, as the checks below show.
    ASSERT_EQ(tree.moveInto(away), 0);
    EXPECT_EQ(tree, away.child(QStringLiteral("tree")));
    EXPECT_FALSE(fixture.at(QStringLiteral("x/tree")).exists());
    EXPECT_EQ(listing(fixture.at(QStringLiteral("x"))), QStringList{"outside"});
    EXPECT_EQ(listing(tree), (QStringList{".hidden", "dangling", "run.sh", "sub", "toOutside"}));
    EXPECT_EQ(readBytes(tree.child(QStringLiteral("sub")).child(QStringLiteral("leaf"))),
              QByteArray(200000, 'L'));
    struct stat st;
    ASSERT_EQ(::stat(tree.child(QStringLiteral("run.sh")).nativePath().constData(), &st), 0);
    // Only the permission bits are compared, masked with 07777, since st_mode also carries the
    // file type.
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_TRUE(tree.child(QStringLiteral("toOutside")).isLink());
    EXPECT_EQ(linkTarget(tree.child(QStringLiteral("toOutside"))), QByteArray("../outside"));
    // Both link texts are copied as they stand, the dangling one included.
    EXPECT_EQ(linkTarget(tree.child(QStringLiteral("dangling"))), QByteArray("nowhere"));
    EXPECT_TRUE(fixture.at(QStringLiteral("x/outside/secret")).exists());
    EXPECT_EQ(listing(away), QStringList{"tree"});  // no copy left under a temporary name

    // A file replaces one of the same name over there.
    testsupport::writeBytes(away.child(QStringLiteral("note")), "old");
    FileRef note = fixture.writeFile(QStringLiteral("x/note"), "new");
    EXPECT_EQ(note.moveInto(away), 0);
    EXPECT_EQ(readBytes(away.child(QStringLiteral("note"))), QByteArray("new"));

    // A named pipe cannot be copied: the move fails, the source stays, nothing is left over.
    FileRef withPipe = fixture.makeFolder(QStringLiteral("x/withPipe"));
    fixture.writeFile(QStringLiteral("x/withPipe/a"), "a");
    fixture.makeFifo(QStringLiteral("x/withPipe/pipe"));
    // The pipe makes the whole move fail and be undone: the source keeps both items and away holds
    // only what was there before.
    EXPECT_EQ(withPipe.moveInto(away), EOPNOTSUPP);
    EXPECT_EQ(withPipe, fixture.at(QStringLiteral("x/withPipe")));
    EXPECT_EQ(listing(withPipe), (QStringList{"a", "pipe"}));
    EXPECT_EQ(listing(away), (QStringList{"note", "tree"}));
}

} // namespace
