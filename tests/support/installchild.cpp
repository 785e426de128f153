#include "support/installchild.h"

#include <QCheckBox>
#include <QComboBox>
#include <QTextEdit>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <grp.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include "app/settings.h"
#include "mainwindow/wmain.h"
#include "platform/durable.h"
#include "support/childprocess.h"
#include "support/fixturehome.h"
#include "support/scripteddialogs.h"
#include "support/wmainfixture.h"

namespace testsupport {

namespace {

// Gives the event loop a moment without the fixture's machinery.
class Pump : public WMainFixture {
public:
    static void run(int milliseconds) { pump(milliseconds); }
    void TestBody() override {}
};

QStringList lines(const QString& text)
{
    QStringList all = text.split(QLatin1Char('\n'));
    if (!all.isEmpty() && all.last().isEmpty())
        all.removeLast();
    return all;
}

} // namespace

QMap<QByteArray, QByteArray> installChildEnvironment(const QByteArray& kind, const platform::FileRef& archive,
                                                     const platform::FileRef& minecraft,
                                                     const platform::FileRef& result, const QString& siteurl)
{
    return {{"HEARTHVALE_TEST_INSTALL", kind},
            {"HEARTHVALE_TEST_ARCHIVE", archive.nativePath()},
            {"HEARTHVALE_TEST_MINECRAFT", minecraft.nativePath()},
            {"HEARTHVALE_TEST_RESULT", result.nativePath()},
            {"HEARTHVALE_TEST_SITEURL", siteurl.isEmpty() ? QByteArray("http://127.0.0.1:1") : siteurl.toUtf8()}};
}

void runInstallationInChild()
{
    if (!ChildProcess::inChild())
        GTEST_SKIP() << "runs only in a child process started by an installation test";
    const QByteArray kind = qgetenv("HEARTHVALE_TEST_INSTALL");
    // HEARTHVALE_TEST_USER=N: the child runs as that user (and group) from here on.
    if (const QByteArray user = qgetenv("HEARTHVALE_TEST_USER"); !user.isEmpty()) {
        const uid_t id = uid_t(user.toUInt());
        ASSERT_EQ(::setgroups(0, nullptr), 0);
        ASSERT_EQ(::setgid(gid_t(id)), 0);
        ASSERT_EQ(::setuid(id), 0);
    }
    ScriptedDialogs dialogs;
    DialogsScope scope(dialogs);
    settings::setSiteurl(QString::fromUtf8(qgetenv("HEARTHVALE_TEST_SITEURL")));

    // HEARTHVALE_TEST_KILL_AT_RENAME=N: the child kills itself at its Nth rename or exchange of
    // names, before taking it. HEARTHVALE_TEST_WAIT_AT_RENAME=N: there it writes the result file
    // with ".waiting" appended and waits until it is killed. HEARTHVALE_TEST_NO_EXCHANGE=1: every
    // exchange of names fails as on a file system that cannot exchange.
    // HEARTHVALE_TEST_COUNT_UNLINKS=1: the unlinks of the durable steps count as renames too.
    const int killAt = qEnvironmentVariableIntValue("HEARTHVALE_TEST_KILL_AT_RENAME");
    const bool countUnlinks = qgetenv("HEARTHVALE_TEST_COUNT_UNLINKS") == "1";
    const int waitAt = qEnvironmentVariableIntValue("HEARTHVALE_TEST_WAIT_AT_RENAME");
    const bool noExchange = qgetenv("HEARTHVALE_TEST_NO_EXCHANGE") == "1";
    if (killAt > 0 || waitAt > 0 || noExchange) {
        const QByteArray waiting = qgetenv("HEARTHVALE_TEST_RESULT") + ".waiting";
        platform::durable::setHookForTests([killAt, waitAt, noExchange, countUnlinks, waiting,
                                            seen = 0](const char* operation, const QByteArray&) mutable {
            if (std::strcmp(operation, "rename") != 0 && std::strcmp(operation, "exchange") != 0
                && !(countUnlinks && std::strcmp(operation, "unlink") == 0))
                return 0;
            if (noExchange && std::strcmp(operation, "exchange") == 0)
                return EINVAL;
            ++seen;
            if (seen == killAt)
                ::raise(SIGKILL);
            if (seen == waitAt) {
                writeBytes(platform::FileRef::fromNativePath(waiting), "waiting");
                for (;;)
                    ::pause();
            }
            return 0;
        });
    }

    WMain* w = WMain::instance();
    // HEARTHVALE_TEST_KEEP_CUSTOM=0: the box that keeps hearthvale-custom is cleared.
    if (qgetenv("HEARTHVALE_TEST_KEEP_CUSTOM") == "0")
        w->CBHearthvaleCustom()->setChecked(false);
    // HEARTHVALE_TEST_FALLBACK_ROW=N: the row of the fallback-language popup chosen;
    // HEARTHVALE_TEST_OLD_BLOCK_IDS=1: the box of the old block identifiers checked.
    if (const int row = qEnvironmentVariableIntValue("HEARTHVALE_TEST_FALLBACK_ROW"); row > 0)
        w->PMFallback()->setCurrentIndex(row);
    if (qgetenv("HEARTHVALE_TEST_OLD_BLOCK_IDS") == "1")
        w->CBOldBlockIds()->setChecked(true);
    const int logStart = int(lines(w->EFLog()->toPlainText()).size());
    w->minecraftfolder = platform::FileRef::fromNativePath(qgetenv("HEARTHVALE_TEST_MINECRAFT"));
    const platform::FileRef archive = platform::FileRef::fromNativePath(qgetenv("HEARTHVALE_TEST_ARCHIVE"));
    if (kind == "status") {
        // Only the start: the window's status as it opened.
    } else if (kind == "forge") {
        w->forgefile = archive;
        w->installforge();
    } else {
        ASSERT_EQ(kind, "hearthvale");
        w->hearthvalefile = archive;
        w->installhearthvale();
    }
    Pump::run(100); // lets the action report leave

    QStringList result;
    for (const QString& line : lines(w->EFLog()->toPlainText()).mid(logStart))
        result << QStringLiteral("log: ") + line;
    for (const QString& text : dialogs.messageBoxes)
        result << QStringLiteral("box: ") + text;
    // HEARTHVALE_TEST_TELL_STATUS=1: the Hearthvale status that the window shows at the end.
    if (qgetenv("HEARTHVALE_TEST_TELL_STATUS") == "1")
        result << QStringLiteral("status: %1 %2").arg(w->hearthvaleok ? 1 : 0).arg(w->hearthvaleversion);
    const platform::FileRef file = platform::FileRef::fromNativePath(qgetenv("HEARTHVALE_TEST_RESULT"));
    ASSERT_TRUE(writeBytes(file, result.join(QLatin1Char('\n')).toUtf8()));
    WMain::destroyInstanceForTests();
}

QStringList readInstallationResult(const platform::FileRef& result)
{
    const std::optional<QByteArray> bytes = readBytes(result);
    if (!bytes || bytes->isEmpty())
        return {};
    return QString::fromUtf8(*bytes).split(QLatin1Char('\n'));
}

} // namespace testsupport
