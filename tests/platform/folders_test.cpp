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

// Sets or unsets one environment variable for a scope.
class EnvScope {
public:
    EnvScope(const char* name, std::optional<QByteArray> value)
        : m_name(name)
    {
        if (qEnvironmentVariableIsSet(name))
            m_old = qgetenv(name);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~EnvScope()
    {
        if (m_old)
            qputenv(m_name, *m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<QByteArray> m_old;
};

TEST(Folders, FollowTheFixtureEnvironment)
{
    testsupport::FixtureHome fixture;
    EXPECT_TRUE(folders::library().isNull());
    EXPECT_EQ(folders::home(), fixture.home());
    EXPECT_EQ(folders::applicationData(), fixture.dataHome());
    EXPECT_EQ(folders::sharedApplicationData(), fixture.shared());
    EXPECT_EQ(folders::desktop(), fixture.desktop());
    EXPECT_EQ(folders::temporary(), fixture.tmp());
    EXPECT_TRUE(folders::desktop().isFolder());

    // Asked afresh at every call.
    {
        testsupport::FixtureHome inner;
        EXPECT_EQ(folders::home(), inner.home());
        EXPECT_EQ(folders::desktop(), inner.desktop());
    }
    EXPECT_EQ(folders::home(), fixture.home());
    EXPECT_EQ(folders::desktop(), fixture.desktop());
}

TEST(Folders, FallBacksWhenVariablesAreMissing)
{
    testsupport::FixtureHome fixture;
    const QString home = fixture.home().absolutePath();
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
        SCOPED_TRACE(std::string(c.variable) + "=" + (c.value ? c.value->toStdString() : "(unset)"));
        EnvScope scope(c.variable, c.value);
        EXPECT_EQ(c.folder().absolutePath(), c.expected);
    }

    EnvScope noHome("HOME", std::nullopt);
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(folders::home().absolutePath(), QString::fromUtf8(entry->pw_dir));
}

TEST(Folders, DesktopFromUserDirs)
{
    testsupport::FixtureHome fixture;
    const QString home = fixture.home().absolutePath();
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
        ASSERT_TRUE(testsupport::writeBytes(userDirs, c.content));
        EXPECT_EQ(folders::desktop().absolutePath(), c.expected);
    }
}

TEST(Folders, PrivateTemporaryFolder)
{
    testsupport::FixtureHome fixture;
    const FileRef base = fixture.makeFolder(QStringLiteral("base"));
    const QByteArray name = "hearthvale-" + QByteArray::number(::getuid());
    const FileRef expected = base.child(QString::fromLatin1(name));

    // Made with mode 0700 when missing, and taken again as it is.
    EXPECT_EQ(folders::detail::privateTemporaryIn(base.nativePath()), expected);
    struct stat st;
    ASSERT_EQ(::lstat(expected.nativePath().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(folders::detail::privateTemporaryIn(base.nativePath()), expected);

    // The user's own folder with a wider mode is narrowed.
    ASSERT_EQ(::chmod(expected.nativePath().constData(), 0777), 0);
    EXPECT_EQ(folders::detail::privateTemporaryIn(base.nativePath()), expected);
    ASSERT_EQ(::lstat(expected.nativePath().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // Someone else's folder is refused.
    const passwd* nobody = ::getpwnam("nobody");
    if (::getuid() == 0 && nobody) {
        ASSERT_EQ(::chown(expected.nativePath().constData(), nobody->pw_uid, nobody->pw_gid), 0);
        EXPECT_TRUE(folders::detail::privateTemporaryIn(base.nativePath()).isNull());
    }
    ASSERT_EQ(expected.deleteItem(), 0);

    // So are a link (even to a folder of the user's) and a file.
    fixture.makeFolder(QStringLiteral("mine"));
    fixture.makeLink(expected.absolutePath(), fixture.at(QStringLiteral("mine")).absolutePath());
    EXPECT_TRUE(folders::detail::privateTemporaryIn(base.nativePath()).isNull());
    ASSERT_EQ(expected.deleteItem(), 0);
    fixture.writeFile(expected.absolutePath(), "x");
    EXPECT_TRUE(folders::detail::privateTemporaryIn(base.nativePath()).isNull());

    // Without $TMPDIR, temporary() uses /tmp.
    EnvScope noTmpdir("TMPDIR", std::nullopt);
    const FileRef tmp = FileRef::fromNativePath("/tmp/" + name);
    const bool existed = tmp.exists();
    EXPECT_EQ(folders::temporary(), tmp);
    if (!existed)
        tmp.deleteItem();
}

TEST(Folders, ResourcesBesideTheExecutable)
{
    EXPECT_EQ(folders::resources().absolutePath(),
              QCoreApplication::applicationDirPath() + QStringLiteral("/resources"));
}

} // namespace
