// FileRef: paths, children, listings (order, links, hostile items, changes during a walk).
#include <QDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "support/fixturehome.h"
#include "platform/filestamp.h"
#include "platform/files.h"
#include "platform/listingcache.h"
#include "platform/platformtestutil.h"

using platform::FileRef;
using platformtest::listing;

namespace {

TEST(FileRefPath, ChildAcceptsOnlyOnePathComponent)
{
    const FileRef folder = FileRef::fromPath(QStringLiteral("/srv/games"));
    const struct {
        QString name;
        bool accepted;
    } cases[] = {
        {QStringLiteral("mods"), true},
        {QStringLiteral(".minecraft"), true},
        {QStringLiteral("..."), true},
        {QStringLiteral(" "), true},
        {QStringLiteral("é"), true},
        {QString(), false},
        {QStringLiteral("."), false},
        {QStringLiteral(".."), false},
        {QStringLiteral("/"), false},
        {QStringLiteral("a/b"), false},
        {QStringLiteral("../etc"), false},
        {QStringLiteral("mods/"), false},
        {QStringLiteral("a") + QChar(0) + QStringLiteral("b"), false},
        {QString(QChar(0)), false},
    };
    // Accepted names are joined to the folder's path as they are; the empty name, ".", "..", any
    // slash and any NUL give a null child.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const FileRef child = folder.child(c.name);
        EXPECT_EQ(!child.isNull(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(child.name(), c.name);
            EXPECT_EQ(child.parent(), folder);
            // The path is the folder's path, a slash and the name untouched, blanks and non-ASCII
            // included.
            EXPECT_EQ(child.absolutePath(), QStringLiteral("/srv/games/") + c.name);
        }
    }
    // A null folder has no children.
    EXPECT_TRUE(FileRef().child(QStringLiteral("mods")).isNull());
}

TEST(FileRefPath, PathsAreCleanedAndAbsolute)
{
    const struct {
        QString given;
        QString path;
    } cases[] = {
        {QStringLiteral("/a/b"), QStringLiteral("/a/b")},
        {QStringLiteral("/a//b/./c/"), QStringLiteral("/a/b/c")},
        {QStringLiteral("/a/../b"), QStringLiteral("/b")},
        {QStringLiteral("/../.."), QStringLiteral("/")},
        {QStringLiteral("/"), QStringLiteral("/")},
        {QStringLiteral("rel/x"), QDir::currentPath() + QStringLiteral("/rel/x")},
    };
    // fromPath folds repeated slashes, "." parts and a trailing slash, resolves ".." against the
    // part before it, never climbing above "/", and puts the current directory before a relative
    // path.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given.toStdString());
        EXPECT_EQ(FileRef::fromPath(c.given).absolutePath(), c.path);
    }
    // An empty path gives a null reference, and a null reference tests false.
    EXPECT_TRUE(FileRef::fromPath(QString()).isNull());
    EXPECT_FALSE(FileRef());

    const FileRef deep = FileRef::fromPath(QStringLiteral("/a/b"));
    EXPECT_EQ(deep.parent().absolutePath(), QStringLiteral("/a"));
    EXPECT_EQ(deep.parent().parent().absolutePath(), QStringLiteral("/"));
    EXPECT_EQ(deep.parent().parent().name(), QString());
    // The root's name is empty and its parent null, so a walk up through parent() ends.
    EXPECT_TRUE(deep.parent().parent().parent().isNull());
}

TEST(FileRefPath, NullReferenceAnswersNothing)
{
    // Every query on a null reference answers false, 0 or null, and every change returns EINVAL.
    FileRef none;
    EXPECT_FALSE(none.exists());
    EXPECT_FALSE(none.isFolder());
    EXPECT_EQ(none.count(), 0);
    EXPECT_TRUE(none.item(1).isNull());
    EXPECT_EQ(none.deleteItem(), EINVAL);
    EXPECT_EQ(none.createAsFolder(), EINVAL);
    EXPECT_EQ(none.rename(QStringLiteral("x")), EINVAL);
    EXPECT_EQ(none.moveInto(FileRef::fromPath(QStringLiteral("/tmp"))), EINVAL);
}

TEST(FileRefListing, SortedByCodePoint)
{
    testsupport::FixtureHome fixture;
    const FileRef folder = fixture.makeFolder(QStringLiteral("list"));
    for (const char* name : {"b", "B", "a", "_x", "\xC3\xA9", "Z", "hearthvale1", "hearthvale",
                             "hearthvale-custom", ".hidden", "\xF0\x9F\x98\x80", "\xEF\xBC\xA1"})
        ASSERT_TRUE(platformtest::touch(folder.child(QString::fromUtf8(name))));

    // Code-point order: U+FF21 comes before U+1F600 (UTF-16 code-unit order would not).
    const QStringList expected = {
        QStringLiteral(".hidden"), QStringLiteral("B"), QStringLiteral("Z"), QStringLiteral("_x"),
        QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("hearthvale"),
        QStringLiteral("hearthvale-custom"), QStringLiteral("hearthvale1"),
        QString::fromUtf8("\xC3\xA9"), QString::fromUtf8("\xEF\xBC\xA1"),
        QString::fromUtf8("\xF0\x9F\x98\x80")};
    // Code-point order compares character values: "." before "B" before "Z" before "_" before "a";
    // "hearthvale" first as a prefix, then "-custom" before "1" because '-' is below '1'; all
    // non-ASCII names after the ASCII ones.
    EXPECT_EQ(listing(folder), expected);
    // Items are numbered from 1 to count(); 0, count()+1 and negatives give null.
    EXPECT_TRUE(folder.item(0).isNull());
    EXPECT_TRUE(folder.item(expected.size() + 1).isNull());
    EXPECT_TRUE(folder.item(-1).isNull());
}

TEST(FileRefListing, NamesThatAreNotUtf8StillReachTheirItem)
{
    testsupport::FixtureHome fixture;
    const FileRef folder = fixture.makeFolder(QStringLiteral("latin1"));
    // The name is built as raw bytes, one of which is not valid UTF-8, so it cannot come from a
    // QString.
    const QByteArray raw = folder.nativePath() + "/caf\xE9.jar";
    ASSERT_TRUE(platformtest::touch(FileRef::fromNativePath(raw)));

    ASSERT_EQ(folder.count(), 1);
    const FileRef item = folder.item(1);
    EXPECT_EQ(item.nativePath(), raw);
    EXPECT_TRUE(item.exists());
    // name() shows the byte that is not UTF-8 as U+FFFD while nativePath() keeps the raw bytes,
    // which is what lets exists() and deleteItem() reach the file.
    EXPECT_EQ(item.name(), QStringLiteral("caf") + QChar(0xFFFD) + QStringLiteral(".jar"));
    EXPECT_EQ(item.deleteItem(), 0);
    EXPECT_EQ(folder.count(), 0);
}

TEST(FileRefListing, LinksAndHostileItems)
{
    testsupport::FixtureHome fixture;
    const FileRef folder = fixture.makeFolder(QStringLiteral("hostile"));
    fixture.writeFile(QStringLiteral("hostile/file"), "data");
    fixture.writeFile(QStringLiteral("hostile/sub/inner"), "x");
    fixture.makeLink(QStringLiteral("hostile/linkToFile"), QStringLiteral("file"));
    fixture.makeLink(QStringLiteral("hostile/linkToSub"), QStringLiteral("../hostile/sub"));
    fixture.makeLink(QStringLiteral("hostile/linkToLink"), QStringLiteral("linkToSub"));
    fixture.makeLink(QStringLiteral("hostile/dangling"), QStringLiteral("missing"));
    fixture.makeLink(QStringLiteral("hostile/loop1"), QStringLiteral("loop2"));
    fixture.makeLink(QStringLiteral("hostile/loop2"), QStringLiteral("loop1"));
    fixture.makeFifo(QStringLiteral("hostile/pipe"));

    // The expected resolved paths are built on the folder's canonical path, so item() is expected
    // to give fully resolved paths.
    const QString base = platformtest::canonical(folder);
    ASSERT_FALSE(base.isEmpty());
    // trueItem(i) is the entry as listed, a link staying a link; item(i) follows links, and
    // resolved gives the path it should end at.
    const struct {
        QString name;
        bool link;
        QString resolved;  // item()'s path; empty: the same as trueItem()
        bool resolvedExists;
        bool resolvedIsFolder;
    } cases[] = {
        {QStringLiteral("dangling"), true, base + QStringLiteral("/missing"), false, false},
        {QStringLiteral("file"), false, {}, true, false},
        {QStringLiteral("linkToFile"), true, base + QStringLiteral("/file"), true, false},
        {QStringLiteral("linkToLink"), true, base + QStringLiteral("/sub"), true, true},
        {QStringLiteral("linkToSub"), true, base + QStringLiteral("/sub"), true, true},
        {QStringLiteral("loop1"), true, {}, true, false},
        {QStringLiteral("loop2"), true, {}, true, false},
        {QStringLiteral("pipe"), false, {}, true, false},
        {QStringLiteral("sub"), false, {}, true, true},
    };
    // Rows are in code-point order, the order of the listing, so row i-1 matches item i.
    ASSERT_EQ(folder.count(), int(std::size(cases)));
    for (int i = 1; i <= folder.count(); ++i) {
        const auto& c = cases[i - 1];
        SCOPED_TRACE(c.name.toStdString());
        const FileRef trueItem = folder.trueItem(i);
        EXPECT_EQ(trueItem, folder.child(c.name));
        EXPECT_EQ(trueItem.isLink(), c.link);
        // exists() on trueItem checks the entry itself, so the dangling link and the loops exist.
        EXPECT_TRUE(trueItem.exists());
        EXPECT_EQ(trueItem.isFolder(), c.name == QStringLiteral("sub"));

        const FileRef item = folder.item(i);
        ASSERT_FALSE(item.isNull());
        if (c.name.startsWith(QStringLiteral("loop"))) {
            // A loop resolves to one of its links; what matters is that nothing hangs.
            EXPECT_TRUE(item.isLink());
        } else {
            EXPECT_EQ(item.absolutePath(), c.resolved.isEmpty() ? trueItem.absolutePath()
                                                                : c.resolved);
        }
        EXPECT_EQ(item.exists(), c.resolvedExists);
        EXPECT_EQ(item.isFolder(), c.resolvedIsFolder);
        // Only sub, and the links reaching it, list an item (inner); a file, a pipe, a missing
        // target or a loop list nothing.
        EXPECT_EQ(item.count(), c.resolvedIsFolder ? 1 : 0);  // a pipe lists as nothing
    }
    // A link to a folder is not a folder, but lists as the folder it names.
    EXPECT_FALSE(folder.child(QStringLiteral("linkToSub")).isFolder());
    EXPECT_EQ(listing(folder.child(QStringLiteral("linkToSub"))), QStringList{"inner"});
    EXPECT_EQ(folder.child(QStringLiteral("file")).count(), 0);
    EXPECT_EQ(folder.child(QStringLiteral("missing")).count(), 0);
}

TEST(FileRefListing, WalkSeesChangesMadeMeanwhile)
{
    testsupport::FixtureHome fixture;
    const FileRef folder = fixture.makeFolder(QStringLiteral("walk"));
    for (const char* name : {"a", "c", "e"})
        fixture.writeFile(QStringLiteral("walk/") + QLatin1String(name));

    // At once (the listing was read in the folder's last clock tick) ...
    QStringList seen;
    // count() is asked at each step, so the loop follows the folder as it changes: from a, c, e
    // the listing becomes a, b, c after the first item, and the walk reads b and c.
    for (int i = 1; i <= folder.count(); ++i) {
        seen << folder.item(i).name();
        if (i == 1) {
            ASSERT_TRUE(platformtest::touch(folder.child(QStringLiteral("b"))));
            ASSERT_EQ(::unlink(folder.child(QStringLiteral("e")).nativePath().constData()), 0);
        }
    }
    EXPECT_EQ(seen, (QStringList{"a", "b", "c"}));

    // ... and after the folder has been left alone for a while, when the kept listing is
    // trusted as long as the folder's stamp stays the same.
    EXPECT_EQ(folder.count(), 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(folder.count(), 3);
    EXPECT_EQ(folder.count(), 3);
    seen.clear();
    for (int i = 1; i <= folder.count(); ++i) {
        seen << folder.item(i).name();
        // Adding 0 and z changes the folder's stamp, so the kept listing is read again: 0 shifts
        // every name one place, item 3 is b once more and the walk goes on to c and z.
        if (i == 2) {
            ASSERT_EQ(::mkdir(folder.child(QStringLiteral("0")).nativePath().constData(), 0755), 0);
            ASSERT_TRUE(platformtest::touch(folder.child(QStringLiteral("z"))));
        }
    }
    EXPECT_EQ(seen, (QStringList{"a", "b", "b", "c", "z"}));
    EXPECT_EQ(listing(folder), (QStringList{"0", "a", "b", "c", "z"}));
}

TEST(FileRefListing, OwnChangesKeepTheListingRight)
{
    testsupport::FixtureHome fixture;
    const FileRef folder = fixture.makeFolder(QStringLiteral("own"));
    const FileRef other = fixture.makeFolder(QStringLiteral("other"));
    for (int i = 0; i < 40; ++i)
        fixture.writeFile(QStringLiteral("own/f%1").arg(i, 2, 10, QLatin1Char('0')));
    // The wait makes the listing counted here one the cache trusts, so the four changes below have
    // to keep it right themselves.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(folder.count(), 40);

    FileRef renamed = folder.child(QStringLiteral("f05"));
    EXPECT_EQ(renamed.rename(QStringLiteral("g")), 0);
    EXPECT_EQ(folder.child(QStringLiteral("n")).createAsFolder(), 0);
    FileRef moved = folder.child(QStringLiteral("f06"));
    EXPECT_EQ(moved.moveInto(other), 0);
    EXPECT_EQ(folder.child(QStringLiteral("f07")).deleteItem(), 0);
    QStringList expected = listing(folder);
    // 40, less f06 moved out and f07 deleted, plus the new folder n, with g replacing f05: 39.
    EXPECT_EQ(expected.size(), 39);
    EXPECT_TRUE(expected.contains(QStringLiteral("g")));
    EXPECT_TRUE(expected.contains(QStringLiteral("n")));
    EXPECT_FALSE(expected.contains(QStringLiteral("f06")));
    EXPECT_EQ(listing(other), QStringList{"f06"});

    // The listing as a fresh read gives it.
    platform::clearListingCache();
    // After clearing the cache the folder is read afresh and must agree with the list the changes
    // produced.
    EXPECT_EQ(listing(folder), expected);

    // Deleting every item while walking: the walk ends with an empty folder.
    int steps = 0;
    // steps caps the loop at 100 in case count() never reaches 0; 39 steps means one delete per
    // item.
    while (folder.count() > 0 && steps++ < 100) {
        const FileRef first = folder.trueItem(1);
        ASSERT_EQ(first.deleteItem(), 0) << first.absolutePath().toStdString();
    }
    EXPECT_EQ(steps, 39);
    // rmdir succeeds only on an empty folder, so this checks the disk too, not just the listing.
    EXPECT_EQ(::rmdir(folder.nativePath().constData()), 0);
}

TEST(FileRefListing, WalksReuseTheKeptListing)
{
    testsupport::FixtureHome fixture;
    const FileRef folder = fixture.makeFolder(QStringLiteral("big"));
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(platformtest::touch(folder.child(QStringLiteral("item%1").arg(i))));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    const long before = platform::detail::listingReads();
    int visited = 0;
    for (int i = 1; i <= folder.count(); ++i)
        visited += folder.item(i).exists() ? 1 : 0;
    EXPECT_EQ(visited, 300);
    // The whole walk of 300 items costs a single read of the folder.
    EXPECT_EQ(platform::detail::listingReads() - before, 1);

    // Deleting through FileRef while walking updates the kept listing instead of reading the
    // folder again at every step: an edited listing is only trusted in the clock tick of the
    // edit, so the folder is read again once or twice per tick that the walk spans (a tick
    // may end between the read and the next edit). The bound counts those ticks; nothing is
    // timed. Reading at every step would take some 300 reads.
    const timespec start = platform::coarseNow();
    while (folder.count() > 0)
        ASSERT_EQ(folder.trueItem(folder.count()).deleteItem(), 0);
    const timespec end = platform::coarseNow();
    timespec resolution {};
    clock_getres(CLOCK_REALTIME_COARSE, &resolution);
    // Resolution and elapsed time both in nanoseconds, in 64 bits.
    const qint64 tick = qint64(resolution.tv_sec) * 1000000000 + resolution.tv_nsec;
    const qint64 elapsed = (qint64(end.tv_sec) - start.tv_sec) * 1000000000 + (end.tv_nsec - start.tv_nsec);
    // Say the tick is 4 ms and the deletions take 10 ms: elapsed / tick is 2, so at most 1 + 2 * 3
    // = 7 reads are allowed.
    EXPECT_LE(platform::detail::listingReads() - before, 1 + 2 * (1 + elapsed / tick));
}

// Waits until the coarse clock, which stamps files, has moved on.
void nextTick()
{
    const timespec start = platform::coarseNow();
    for (;;) {
        const timespec now = platform::coarseNow();
        // Both fields are compared, since a tick may change only the nanoseconds; the short sleep
        // keeps the wait from spinning.
        if (now.tv_sec != start.tv_sec || now.tv_nsec != start.tv_nsec)
            return;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Another program adds a file while the installer renames one in the same folder (as the
// direct download's final rename does): the folder's new stamp covers both changes, and the
// listing must not take it with only the installer's own change in it.
TEST(FileRefListing, AFileAddedDuringOwnRenameIsListed)
{
    testsupport::FixtureHome fixture;
    const FileRef folder = fixture.makeFolder(QStringLiteral("Downloads"));
    ASSERT_TRUE(platformtest::touch(folder.child(QStringLiteral("a.txt"))));
    ASSERT_TRUE(platformtest::touch(folder.child(QStringLiteral("Hearthvale4.3.2.zip.dl"))));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(listing(folder), (QStringList {"Hearthvale4.3.2.zip.dl", "a.txt"}));

    int added = 0;
    // The hook runs before the installer's own change to the folder; on its first call it adds
    // other.zip, so both changes land together.
    platform::detail::beforeChangeHook() = [&](const QByteArray&) {
        if (added++ == 0) {
            ASSERT_TRUE(platformtest::touch(folder.child(QStringLiteral("other.zip"))));
        }
    };
    FileRef download = folder.child(QStringLiteral("Hearthvale4.3.2.zip.dl"));
    const int renamed = download.rename(QStringLiteral("Hearthvale4.3.2.zip"));
    // Cleared before the asserts, so a failing one cannot leave the hook set for later tests.
    platform::detail::beforeChangeHook() = nullptr;
    ASSERT_EQ(renamed, 0);
    // Exactly one change went through the hook, the rename.
    ASSERT_EQ(added, 1);

    nextTick();
    // After the tick has moved on, the listing must show other.zip, which a listing edited with
    // the rename alone would lack.
    EXPECT_EQ(listing(folder), (QStringList {"Hearthvale4.3.2.zip", "a.txt", "other.zip"}));
    // And it stays listed.
    nextTick();
    // One more tick, when a kept listing would be trusted, and other.zip must still be there.
    EXPECT_EQ(listing(folder), (QStringList {"Hearthvale4.3.2.zip", "a.txt", "other.zip"}));
}

TEST(FileRefListing, ManyFoldersAndReplacedFolders)
{
    testsupport::FixtureHome fixture;
    // More folders than the cache keeps, asked in turn.
    for (int round = 0; round < 2; ++round) {
        // Round 0 creates d0 to d23 and lists each; round 1 lists them again after the others have
        // gone through the cache, and each must still be right.
        for (int i = 0; i < 24; ++i) {
            const QString name = QStringLiteral("many/d%1").arg(i);
            if (round == 0)
                fixture.writeFile(name + QStringLiteral("/x%1").arg(i));
            EXPECT_EQ(listing(fixture.at(name)), QStringList{QStringLiteral("x%1").arg(i)});
        }
    }
    // A folder replaced by another under the same path is listed anew.
    const FileRef place = fixture.writeFile(QStringLiteral("swap/one/a")).parent();
    fixture.writeFile(QStringLiteral("swap/two/b"));
    // The wait lets the listing of swap/one be kept and trusted before the swap.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(listing(place), QStringList{"a"});
    FileRef two = fixture.at(QStringLiteral("swap/two"));
    // unlink removes a outside FileRef, then the rename replaces the now empty folder with two;
    // place still names swap/one but it is another folder, which must be listed anew: b.
    ASSERT_EQ(::unlink(place.child(QStringLiteral("a")).nativePath().constData()), 0);
    ASSERT_EQ(two.rename(QStringLiteral("one")), 0);
    EXPECT_EQ(listing(place), QStringList{"b"});
}

} // namespace
