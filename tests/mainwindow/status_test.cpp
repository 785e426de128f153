// The status display as a table of window states, and the action log.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <gtest/gtest.h>

#include "app/pictures.h"
#include "mainwindow/controls.h"
#include "mainwindow/wmain.h"
#include "support/wmainfixture.h"

namespace {

using platform::FileRef;

// The three status pictures; keyOf turns each into the cache key of the pixmap that pictures hands
// out.
enum class Pic { Green, Red, Yellow };

// One row per window state: the first fields are set on the window before DisplayStatus runs, the
// rest are what the controls must show afterwards. Versions are kept as text and compared as text.
struct StatusCase {
    const char* label;
    bool minecraftok;
    bool forgeok;
    bool forgefile;
    bool hearthvaleok;
    const char* hearthvaleversion;
    const char* lastestversion;
    bool hearthvalefile;
    // expected
    Pic minecraftPic;
    const char* minecraftText;  // "%M" stands for the folder's path
    Pic forgePic;
    const char* forgeText;      // "%F" the Forge archive's path
    bool forgeInstall;
    Pic hearthvalePic;
    const char* hearthvaleText;
    const char* fileText;       // "%H" the Hearthvale archive's path
    bool popup;
    bool hearthvaleInstall;
};

// The rows pin the version rules: equal versions, ignoring case, give green "at latest version";
// differing text, even by a trailing blank or a leading zero, gives yellow "outdated"; an empty
// latest with a known version gives yellow "possibly outdated"; two empty versions are equal and
// so green. Not installed gives red whatever the version texts hold.
const StatusCase kCases[] = {
    {"nothing known", false, false, false, false, "", "", false,
     Pic::Red, "Could not locate the minecraft folder. Please select it manually.",
     Pic::Red, "Forge is not installed. Please select the Forge zip archive.", false,
     Pic::Red, "Hearthvale does not seem to be installed.",
     "No Hearthvale archive found, please select it.", false, false},
    {"forge installed and an archive known", true, true, true, false, "", "", false,
     Pic::Green, "Minecraft folder located at %M",
     Pic::Green, "Forge seems to be installed.", true,
     Pic::Red, "Hearthvale does not seem to be installed.",
     "No Hearthvale archive found, please select it.", false, false},
    {"forge archive without a minecraft folder", false, false, true, false, "", "", false,
     Pic::Red, "Could not locate the minecraft folder. Please select it manually.",
     Pic::Red, "Forge is not installed. Forge zip archive found at: %F", false,
     Pic::Red, "Hearthvale does not seem to be installed.",
     "No Hearthvale archive found, please select it.", false, false},
    {"hearthvale archive but no forge", true, false, false, false, "", "", true,
     Pic::Green, "Minecraft folder located at %M",
     Pic::Red, "Forge is not installed. Please select the Forge zip archive.", false,
     Pic::Red, "Hearthvale does not seem to be installed.",
     "Hearthvale archive located at %H", true, false},
    {"everything ready", true, true, false, true, "4.3.2", "4.3.2", true,
     Pic::Green, "Minecraft folder located at %M",
     Pic::Green, "Forge seems to be installed.", false,
     Pic::Green, "Hearthvale seems to be installed, at latest version: 4.3.2",
     "Hearthvale archive located at %H", true, true},
    {"latest with a trailing blank is another text", true, true, false, true, "4.3.2", "4.3.2 ", false,
     Pic::Green, "Minecraft folder located at %M",
     Pic::Green, "Forge seems to be installed.", false,
     Pic::Yellow, "Hearthvale seems to be installed, but at an outdated version: 4.3.2",
     "No Hearthvale archive found, please select it.", false, false},
    {"no arithmetic: 4.3.02 is not 4.3.2", true, true, false, true, "4.3.2", "4.3.02", false,
     Pic::Green, "Minecraft folder located at %M",
     Pic::Green, "Forge seems to be installed.", false,
     Pic::Yellow, "Hearthvale seems to be installed, but at an outdated version: 4.3.2",
     "No Hearthvale archive found, please select it.", false, false},
    {"latest not known yet", true, true, false, true, "4.3.2", "", false,
     Pic::Green, "Minecraft folder located at %M",
     Pic::Green, "Forge seems to be installed.", false,
     Pic::Yellow, "Hearthvale seems to be installed, at a possibly outdated version: 4.3.2",
     "No Hearthvale archive found, please select it.", false, false},
    {"both versions empty: equality comes first", true, true, false, true, "", "", false,
     Pic::Green, "Minecraft folder located at %M",
     Pic::Green, "Forge seems to be installed.", false,
     Pic::Green, "Hearthvale seems to be installed, at latest version: ",
     "No Hearthvale archive found, please select it.", false, false},
    {"old version text while not installed", true, true, false, false, "4.3.2", "4.3.2", false,
     Pic::Green, "Minecraft folder located at %M",
     Pic::Green, "Forge seems to be installed.", false,
     Pic::Red, "Hearthvale does not seem to be installed.",
     "No Hearthvale archive found, please select it.", false, false},
    {"case does not matter in the comparison", true, true, false, true, "4.3.2B", "4.3.2b", false,
     Pic::Green, "Minecraft folder located at %M",
     Pic::Green, "Forge seems to be installed.", false,
     Pic::Green, "Hearthvale seems to be installed, at latest version: 4.3.2B",
     "No Hearthvale archive found, please select it.", false, false},
};

class StatusTest : public testsupport::WMainFixture {};

// Equal cache keys mean the control shows the very pixmap data pictures returns, not just one that
// looks the same. The final return is reached only by a value outside the three enumerators.
qint64 keyOf(Pic p)
{
    switch (p) {
    case Pic::Green: return pictures::greencheck_small().cacheKey();
    case Pic::Red: return pictures::redcross_small().cacheKey();
    case Pic::Yellow: return pictures::yellowcross_small().cacheKey();
    }
    return 0;
}

TEST_F(StatusTest, DisplayStatusFollowsTheWindowState)
{
    WMain* w = openWindow();
    const FileRef mc = home().makeFolder(QStringLiteral("mc"));
    const FileRef forge = home().writeFile(QStringLiteral("forge.zip"));
    // Real files, so the expected texts can carry their absolute paths.
    const FileRef hv = home().writeFile(QStringLiteral("Hearthvale4.3.2.zip"));
    // Puts the absolute paths in for %M, %F and %H; patterns without them come back unchanged.
    auto expand = [&](const char* pattern) {
        QString s = QString::fromUtf8(pattern);
        s.replace(QStringLiteral("%M"), mc.absolutePath());
        s.replace(QStringLiteral("%F"), forge.absolutePath());
        s.replace(QStringLiteral("%H"), hv.absolutePath());
        return s;
    };
    // All rows run on one window in turn; each sets every input, a null FileRef where a row has
    // none, so no row sees what the one before left.
    for (const StatusCase& c : kCases) {
        SCOPED_TRACE(c.label);
        w->minecraftok = c.minecraftok;
        w->minecraftfolder = c.minecraftok ? mc : FileRef();
        w->forgeok = c.forgeok;
        w->forgefile = c.forgefile ? forge : FileRef();
        w->hearthvaleok = c.hearthvaleok;
        w->hearthvaleversion = QString::fromUtf8(c.hearthvaleversion);
        w->lastestversion = QString::fromUtf8(c.lastestversion);
        w->hearthvalefile = c.hearthvalefile ? hv : FileRef();
        // With the fields set directly, this one call must bring every control checked below in
        // line with them.
        w->DisplayStatus();

        EXPECT_EQ(w->CVMincraft()->backdrop().cacheKey(), keyOf(c.minecraftPic));
        EXPECT_EQ(w->STMInecraft()->text(), expand(c.minecraftText));
        EXPECT_EQ(w->CVForge()->backdrop().cacheKey(), keyOf(c.forgePic));
        EXPECT_EQ(w->STForge()->text(), expand(c.forgeText));
        // Forge install is enabled only in the row with a Minecraft folder, Forge and a Forge
        // archive all known; the archive without a folder leaves it off.
        EXPECT_EQ(w->PBForgeInstall()->isEnabled(), c.forgeInstall);
        EXPECT_EQ(w->CVHearthvale()->backdrop().cacheKey(), keyOf(c.hearthvalePic));
        EXPECT_EQ(w->STHearthvale()->text(), expand(c.hearthvaleText));
        EXPECT_EQ(w->STHearthvaleFile()->text(), expand(c.fileText));
        EXPECT_EQ(w->PMFallback()->isEnabled(), c.popup);
        // Across the rows the popup follows the Hearthvale archive alone, while Hearthvale install
        // also needs Forge, as the row with an archive but no Forge shows.
        EXPECT_EQ(w->PBHearthvaleInstall()->isEnabled(), c.hearthvaleInstall);
        // The Download button: always enabled, at window left 36, width 127, "Direct Download".
        QPushButton* dl = w->PBHearthvaleDownload();
        EXPECT_TRUE(dl->isEnabled());
        // Mapped into the central widget's coordinates rather than the screen's, so where the
        // window sits does not matter.
        EXPECT_EQ(dl->mapTo(w->centralWidget(), QPoint(0, 0)).x(), 36);
        EXPECT_EQ(dl->width(), 127);
        EXPECT_EQ(dl->text(), QStringLiteral("Direct Download"));
    }
}

TEST_F(StatusTest, StatusPicturesAreLoadedOnceAndShared)
{
    const QPixmap a = pictures::greencheck_small();
    const QPixmap b = pictures::greencheck_small();
    ASSERT_FALSE(a.isNull()) << "the resources folder lies beside the test program";
    // Separate loads give pixmaps with separate cache keys, so equal keys show the second call
    // returned the first call's pixmap rather than reading the file again.
    EXPECT_EQ(a.cacheKey(), b.cacheKey());
}

TEST_F(StatusTest, LogactionAppendsLinesAfterWhatThePlayerTyped)
{
    WMain* w = openWindow();
    QTextEdit* log = w->EFLog();
    log->clear();
    w->logaction(QStringLiteral("first"));
    w->logaction(QString());
    w->logaction(QStringLiteral("  third  "));
    // Each call appends its text and one newline: the empty string gives an empty line, and the
    // blanks around "third" are kept.
    EXPECT_EQ(log->toPlainText(), QStringLiteral("first\n\n  third  \n"));

    // The player types into the log; the next line follows the typed text directly.
    QTextCursor cursor = log->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringLiteral("typed"));
    log->setTextCursor(cursor);
    w->logaction(QStringLiteral("next"));
    // logaction starts at the document's end even when the last block already holds typed text, so
    // no newline is put before "next".
    EXPECT_EQ(log->toPlainText(), QStringLiteral("first\n\n  third  \ntypednext\n"));
}

TEST_F(StatusTest, LogactionMovesNeitherTheInsertionPointNorTheScrollPosition)
{
    WMain* w = openWindow();
    QTextEdit* log = w->EFLog();
    log->clear();
    // Sixty lines, so that the top, where the scroll bar is set, lies away from the end where new
    // lines go.
    for (int i = 0; i < 60; ++i)
        w->logaction(QStringLiteral("line %1").arg(i));
    QTextCursor cursor(log->document());
    cursor.setPosition(3);
    log->setTextCursor(cursor);
    log->verticalScrollBar()->setValue(0);
    w->logaction(QStringLiteral("another"));
    EXPECT_EQ(log->textCursor().position(), 3);
    // An append that went through the edit's cursor or scrolled to the new line would move one of
    // these.
    EXPECT_EQ(log->verticalScrollBar()->value(), 0);
}

} // namespace
