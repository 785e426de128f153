// The verdicts of the archive recognisers, kept while a file is unchanged: every kind of
// change makes the file be judged afresh, and an unchanged file is not read again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <thread>

#include "mainwindow/archiveverdicts.h"
#include "platform/files.h"
#include "support/fixturehome.h"
#include "support/zipfixture.h"

using archivefiles::Question;
using platform::FileRef;
using testsupport::ZipFixture;

namespace {

const QString kForge = QStringLiteral("mod_MinecraftForge.class");
const QString kMods = QStringLiteral("Put in mods folder");

QByteArray forgeZip()
{
    return ZipFixture().addFile(QStringLiteral("a.class"), "a").addFile(kForge, "forge").bytes();
}

// Of the same size as forgeZip(), with the Forge entry's name changed in both headers.
QByteArray sameSizeNoForge()
{
    QByteArray bytes = forgeZip();
    bytes.replace("mod_MinecraftForge.class", "mod_MinecraftForge.clasz");
    return bytes;
}

QByteArray hearthvaleZip()
{
    return ZipFixture().addFile(QStringLiteral("HV/Put in mods folder/x"), "x").bytes();
}

// Stamps older than the clock tick of the next look, so that a verdict can be kept.
void letStampsAge()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

bool forgeIn(const FileRef& file)
{
    return archivefiles::holds(file, Question::RootHolds, kForge);
}

struct Change {
    const char* name;
    std::function<void(testsupport::FixtureHome&, const FileRef&)> apply;
    bool forgeAfter;
    bool judged; // read afresh (false: told by the stat alone, as for a pipe or a missing file)
};

TEST(ArchiveVerdicts, EachChangeIsJudgedAfresh)
{
    const auto writeAt = [](const FileRef& file, const QByteArray& bytes, qint64 offset) {
        const int fd = ::open(file.nativePath().constData(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, bytes.constData(), size_t(bytes.size()), offset), bytes.size());
        ::close(fd);
    };
    const Change changes[] = {
        {"content replaced, same size and modification time",
         [&](testsupport::FixtureHome&, const FileRef& file) {
             struct stat before;
             ASSERT_EQ(::stat(file.nativePath().constData(), &before), 0);
             writeAt(file, sameSizeNoForge(), 0);
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, file.nativePath().constData(), times, 0), 0);
             struct stat after;
             ASSERT_EQ(::stat(file.nativePath().constData(), &after), 0);
             ASSERT_EQ(after.st_size, before.st_size);
             ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
         },
         false, true},
        {"renamed over",
         [](testsupport::FixtureHome& home, const FileRef& file) {
             const FileRef other = home.writeFile(QStringLiteral("Downloads/other.zip"), hearthvaleZip());
             ASSERT_EQ(std::rename(other.nativePath().constData(), file.nativePath().constData()), 0);
         },
         false, true},
        {"truncated",
         [](testsupport::FixtureHome&, const FileRef& file) {
             ASSERT_EQ(::truncate(file.nativePath().constData(), 40), 0);
         },
         false, true},
        {"grown past where an end record is looked for",
         [](testsupport::FixtureHome&, const FileRef& file) {
             const int fd = ::open(file.nativePath().constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             const QByteArray tail(100000, 'x');
             ASSERT_EQ(::write(fd, tail.constData(), size_t(tail.size())), tail.size());
             ::close(fd);
         },
         false, true},
        {"replaced by a link to another archive",
         [](testsupport::FixtureHome& home, const FileRef& file) {
             home.writeFile(QStringLiteral("Downloads/other.zip"), hearthvaleZip());
             ASSERT_EQ(::unlink(file.nativePath().constData()), 0);
             ASSERT_EQ(::symlink("other.zip", file.nativePath().constData()), 0);
         },
         false, true},
        {"replaced by a link to a Forge archive",
         [](testsupport::FixtureHome& home, const FileRef& file) {
             home.writeFile(QStringLiteral("Downloads/copy.zip"), forgeZip());
             ASSERT_EQ(::unlink(file.nativePath().constData()), 0);
             ASSERT_EQ(::symlink("copy.zip", file.nativePath().constData()), 0);
         },
         true, true},
        {"replaced by a pipe",
         [](testsupport::FixtureHome&, const FileRef& file) {
             ASSERT_EQ(::unlink(file.nativePath().constData()), 0);
             ASSERT_EQ(::mkfifo(file.nativePath().constData(), 0600), 0);
         },
         false, false},
        {"vanished", [](testsupport::FixtureHome&, const FileRef& file) { ASSERT_EQ(::unlink(file.nativePath().constData()), 0); },
         false, false},
        {"vanished and back, written anew",
         [](testsupport::FixtureHome& home, const FileRef& file) {
             ASSERT_EQ(::unlink(file.nativePath().constData()), 0);
             EXPECT_FALSE(forgeIn(file));
             home.writeFile(QStringLiteral("Downloads/forge.zip"), forgeZip());
         },
         true, true},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        testsupport::FixtureHome home;
        archivefiles::clearVerdicts();
        const FileRef file = home.writeFile(QStringLiteral("Downloads/forge.zip"), forgeZip());
        letStampsAge();
        ASSERT_TRUE(forgeIn(file));
        const long judged = archivefiles::judgements();
        ASSERT_TRUE(forgeIn(file));
        ASSERT_EQ(archivefiles::judgements(), judged) << "an unchanged file was read again";

        change.apply(home, file);
        if (::testing::Test::HasFatalFailure())
            return;
        letStampsAge();
        const long before = archivefiles::judgements();
        EXPECT_EQ(forgeIn(file), change.forgeAfter);
        EXPECT_EQ(archivefiles::judgements() > before, change.judged);
        // The new verdict is kept in turn.
        const long after = archivefiles::judgements();
        EXPECT_EQ(forgeIn(file), change.forgeAfter);
        EXPECT_EQ(archivefiles::judgements(), after);
    }
}

TEST(ArchiveVerdicts, QuestionsAndFreshFiles)
{
    testsupport::FixtureHome home;
    archivefiles::clearVerdicts();
    const FileRef file = home.writeFile(QStringLiteral("Downloads/Hearthvale1.0.zip"), hearthvaleZip());

    // Written in this clock tick: judged, but not kept (a change later in the tick would not show).
    const long start = archivefiles::judgements();
    EXPECT_TRUE(archivefiles::holds(file, Question::FirstItemHolds, kMods));
    EXPECT_TRUE(archivefiles::holds(file, Question::FirstItemHolds, kMods));
    EXPECT_GE(archivefiles::judgements() - start, 1);

    letStampsAge();
    EXPECT_TRUE(archivefiles::holds(file, Question::FirstItemHolds, kMods));
    const long judged = archivefiles::judgements();
    // The questions of the searches are answered together; the name is compared as the tree
    // compares it.
    EXPECT_FALSE(archivefiles::holds(file, Question::FirstItemHolds, QStringLiteral("Put in minecraft folder")));
    EXPECT_FALSE(archivefiles::holds(file, Question::RootHolds, kForge));
    EXPECT_EQ(archivefiles::judgements(), judged);
    // Another question about the same version is judged, and then kept beside the others.
    EXPECT_TRUE(archivefiles::holds(file, Question::RootHolds, QStringLiteral("hv")));
    EXPECT_TRUE(archivefiles::holds(file, Question::RootHolds, QStringLiteral("hv")));
    EXPECT_TRUE(archivefiles::holds(file, Question::FirstItemHolds, kMods));
    EXPECT_EQ(archivefiles::judgements(), judged + 1);

    // A folder, a missing file and a null reference are no archive; nothing of them is read.
    EXPECT_FALSE(archivefiles::holds(home.makeFolder(QStringLiteral("Downloads/folder.zip")), Question::RootHolds, kForge));
    EXPECT_FALSE(archivefiles::holds(home.at(QStringLiteral("Downloads/missing.zip")), Question::RootHolds, kForge));
    EXPECT_FALSE(archivefiles::holds(FileRef(), Question::RootHolds, kForge));
    EXPECT_EQ(archivefiles::judgements(), judged + 1);
}

} // namespace
