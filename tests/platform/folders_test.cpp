// Special folders, read from a fixture environment.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "support/fixturehome.h"
#include "platform/folders.h"
#include "platform/platformtestutil.h"

using platform::FileRef;
namespace folders = platform::folders;

namespace {

// Every folder must match the path the fixture set up in the environment, and library() must be
// null here.
TEST(Folders, FollowTheFixtureEnvironment)
{
    testsupport::FixtureHome fixture;
    EXPECT_TRUE(folders::library().isNull());
    EXPECT_EQ(folders::home(), fixture.home());
    EXPECT_EQ(folders::applicationData(), fixture.dataHome());
    EXPECT_EQ(folders::sharedApplicationData(), fixture.shared());
    EXPECT_EQ(folders::desktop(), fixture.desktop());
    EXPECT_EQ(folders::temporary(), fixture.tmp());
    // desktop() must name an existing folder, not only a path.
    EXPECT_TRUE(folders::desktop().isFolder());

    // Asked afresh at every call.
    {
        // A nested fixture replaces the environment for its scope, so these checks fail if home()
        // or desktop() kept the value from their first call.
        testsupport::FixtureHome inner;
        EXPECT_EQ(folders::home(), inner.home());
        EXPECT_EQ(folders::desktop(), inner.desktop());
    }
    // Once the inner fixture is gone, the outer paths must come back, so the inner fixture
    // restores what it replaced.
    EXPECT_EQ(folders::home(), fixture.home());
    EXPECT_EQ(folders::desktop(), fixture.desktop());
}

TEST(Folders, FallBacksWhenVariablesAreMissing)
{
    testsupport::FixtureHome fixture;
    const QString home = fixture.home().absolutePath();
    // Each case sets one variable, or unsets it with nullopt, and names the folder function to
    // ask. A relative value counts as missing. For XDG_DATA_DIRS the first absolute entry is used,
    // so "relative:/opt/share:/usr/share" gives /opt/share. A config home without a user-dirs file
    // leaves the desktop at home/Desktop.
    const struct {
        const char* variable;
        std::optional<QByteArray> value;
        FileRef (*folder)();
        QString expected;
    } cases[] = {
        {"XDG_DATA_HOME", std::nullopt, folders::applicationData, home + "/.local/share"},
        {"XDG_DATA_HOME", QByteArray("relative/data"), folders::applicationData,
         home + "/.local/share"},
        {"XDG_DATA_DIRS", std::nullopt, folders::sharedApplicationData, "/usr/local/share"},
        {"XDG_DATA_DIRS", QByteArray("relative:/opt/share:/usr/share"),
         folders::sharedApplicationData, "/opt/share"},
        {"XDG_CONFIG_HOME", std::nullopt, folders::desktop, home + "/Desktop"},
        {"XDG_CONFIG_HOME", QByteArray("/nonexistent/config"), folders::desktop,
         home + "/Desktop"},
    };
    for (const auto& c : cases) {
        // The trace names the variable and its value, or "(unset)", so a failure shows which case
        // broke.
        SCOPED_TRACE(std::string(c.variable) + "=" + (c.value ? c.value->toStdString() : "(unset)"));
        // The scope ends with each iteration, so every case starts again from the fixture's own
        // environment.
        testsupport::EnvScope scope(c.variable, c.value);
        EXPECT_EQ(c.folder().absolutePath(), c.expected);
    }

    // With HOME unset, home() must fall back to the account's directory in the password database,
    // read here with getpwuid to compare.
    testsupport::EnvScope noHome("HOME", std::nullopt);
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(folders::home().absolutePath(), QString::fromUtf8(entry->pw_dir));
}

TEST(Folders, DesktopFromUserDirs)
{
    testsupport::FixtureHome fixture;
    const QString home = fixture.home().absolutePath();
    // Cases show that $HOME is expanded and the last of several entries wins. Spaces around the
    // name and the equal sign and a trailing CR are ignored. A commented line, an unquoted value,
    // a relative path or an empty file falls back to home/Desktop.
    const struct {
        const char* content;
        QString expected;
    } cases[] = {
        {"XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n", home + "/Bureau"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DESKTOP_DIR=\"/srv/desk\"\n", "/srv/desk"},
        {"  XDG_DESKTOP_DIR = \"$HOME/Spaced\"  \r\n", home + "/Spaced"},
        {"XDG_DESKTOP_DIR=\"$HOME/First\"\nXDG_DESKTOP_DIR=\"$HOME/Second\"\n", home + "/Second"},
        {"XDG_DESKTOP_DIR=\"$HOME\"\n", home},
        {"# XDG_DESKTOP_DIR=\"$HOME/Commented\"\n", home + "/Desktop"},
        {"XDG_DESKTOP_DIR=$HOME/Unquoted\n", home + "/Desktop"},
        {"XDG_DESKTOP_DIR=\"relative/desk\"\n", home + "/Desktop"},
        {"", home + "/Desktop"},
    };
    const FileRef userDirs = fixture.configHome().child(QStringLiteral("user-dirs.dirs"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        // Each case overwrites the same file, so desktop() must read it again at every call.
        ASSERT_TRUE(testsupport::writeBytes(userDirs, c.content));
        EXPECT_EQ(folders::desktop().absolutePath(), c.expected);
    }
}

TEST(Folders, PrivateTemporaryFolder)
{
    testsupport::FixtureHome fixture;
    const FileRef base = fixture.makeFolder(QStringLiteral("base"));
    // The expected name carries the user id, for example "hearthvale-1000" for uid 1000.
    const QByteArray name = "hearthvale-" + QByteArray::number(::getuid());
    const FileRef expected = base.child(QString::fromLatin1(name));

    // Made with mode 0700 when missing, and taken again as it is.
    EXPECT_EQ(folders::detail::privateTemporaryIn(base.nativePath()), expected);
    struct stat st;
    // lstat rather than stat, so that a link is examined itself and not its target.
    ASSERT_EQ(::lstat(expected.nativePath().constData(), &st), 0);
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type bits.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(folders::detail::privateTemporaryIn(base.nativePath()), expected);

    // The user's own folder with a wider mode is narrowed.
    ASSERT_EQ(::chmod(expected.nativePath().constData(), 0777), 0);
    EXPECT_EQ(folders::detail::privateTemporaryIn(base.nativePath()), expected);
    ASSERT_EQ(::lstat(expected.nativePath().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // When the name is taken (someone else's folder, a link even to a folder of the user's, a
    // file), a private folder of a name of its own is used, and the same one again later.
    const QByteArray prefix = name + "-";
    // Checks that the fallback is a real folder in base, named with the prefix, owned by the user,
    // mode 0700, and returned again by a second call. It is deleted afterwards, so the next case
    // starts with no fallback.
    const auto takenCase = [&](const char* label) {
        SCOPED_TRACE(label);
        const FileRef fallback = folders::detail::privateTemporaryIn(base.nativePath());
        ASSERT_FALSE(fallback.isNull());
        EXPECT_EQ(fallback.parent(), base);
        EXPECT_TRUE(fallback.name().startsWith(QString::fromLatin1(prefix))) << fallback.name().toStdString();
        struct stat own;
        ASSERT_EQ(::lstat(fallback.nativePath().constData(), &own), 0);
        EXPECT_TRUE(S_ISDIR(own.st_mode));
        EXPECT_EQ(own.st_uid, ::getuid());
        EXPECT_EQ(own.st_mode & 07777, 0700u);
        EXPECT_EQ(folders::detail::privateTemporaryIn(base.nativePath()), fallback);
        ASSERT_EQ(fallback.deleteItem(), 0);
    };
    const passwd* nobody = ::getpwnam("nobody");
    // Handing a folder to another account needs root and a "nobody" entry, so these cases run only
    // then.
    if (::getuid() == 0 && nobody) {
        ASSERT_EQ(::chown(expected.nativePath().constData(), nobody->pw_uid, nobody->pw_gid), 0);
        takenCase("someone else's folder");
        // A folder of that prefix that is not the user's own is never taken either.
        const FileRef theirs = base.child(QString::fromLatin1(prefix) + QStringLiteral("theirs"));
        ASSERT_EQ(theirs.createAsFolder(), 0);
        ASSERT_EQ(::chmod(theirs.nativePath().constData(), 0700), 0);
        ASSERT_EQ(::chown(theirs.nativePath().constData(), nobody->pw_uid, nobody->pw_gid), 0);
        takenCase("someone else's folder, and another of the fallback's prefix");
        ASSERT_EQ(theirs.deleteItem(), 0);
    }
    ASSERT_EQ(expected.deleteItem(), 0);
    fixture.makeFolder(QStringLiteral("mine"));
    // The expected name becomes a link toward the fixture's folder "mine", which the user owns.
    fixture.makeLink(expected.absolutePath(), fixture.at(QStringLiteral("mine")).absolutePath());
    takenCase("a link");
    ASSERT_EQ(expected.deleteItem(), 0);
    fixture.writeFile(expected.absolutePath(), "x");
    takenCase("a file");

    // Without $TMPDIR, temporary() uses /tmp.
    testsupport::EnvScope noTmpdir("TMPDIR", std::nullopt);
    const FileRef tmp = FileRef::fromNativePath("/tmp/" + name);
    // Whether it existed is remembered, so the test removes only a folder it made itself.
    const bool existed = tmp.exists();
    EXPECT_EQ(folders::temporary(), tmp);
    if (!existed)
        tmp.deleteItem();
}

TEST(Folders, ResourcesBesideTheExecutable)
{
    // resources() is the "resources" folder in the executable's directory.
    EXPECT_EQ(folders::resources().absolutePath(),
              QCoreApplication::applicationDirPath() + QStringLiteral("/resources"));
}

} // namespace
