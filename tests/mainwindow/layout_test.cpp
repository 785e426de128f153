// The main window as built: window settings, every control's name, place, texts and state.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/menubar1.h"
#include "mainwindow/controls.h"
#include "mainwindow/wmain.h"
#include "support/wmainfixture.h"

namespace {

using platform::FileRef;

class LayoutTest : public testsupport::WMainFixture {};

// One row per control: what the layout test expects for the control with that object name.
struct Expected {
    const char* name;
    const char* parent;  // object name of the parent panel, or "content"
    QRect window;        // in window coordinates
    const char* text;    // nullptr: not checked here
};

// Texts as built, before the first status display has replaced the status texts.
const Expected kControls[] = {
    {"Rectangle4", "content", {411, 310, 539, 153}, nullptr},
    {"Label7", "Rectangle4", {425, 323, 382, 20}, "Are you enjoying Hearthvale? Feeling like paying me a cider?"},
    {"Canvas2", "Rectangle4", {844, 317, 92, 26}, nullptr},
    {"Rectangle1", "content", {20, 14, 379, 155}, nullptr},
    {"CVMincraft", "Rectangle1", {37, 50, 48, 48}, nullptr},
    {"Label1", "Rectangle1", {97, 30, 267, 20}, "Minecraft"},
    {"STMInecraft", "Rectangle1", {97, 59, 267, 55}, nullptr},
    {"PBMInecraftSelect", "Rectangle1", {257, 124, 130, 20}, "Select Folder"},
    {"Rectangle2", "content", {20, 181, 379, 155}, nullptr},
    {"CVForge", "Rectangle2", {37, 217, 48, 48}, nullptr},
    {"STForge", "Rectangle2", {97, 226, 267, 54}, nullptr},
    {"PBForgeInstall", "Rectangle2", {287, 291, 100, 20}, "Install"},
    {"PBForgeSelect", "Rectangle2", {175, 291, 100, 20}, "Select"},
    {"Label2", "Rectangle2", {97, 197, 267, 20}, "Forge"},
    {"PBForgeDL", "Rectangle2", {63, 291, 100, 20}, "Download"},
    {"Rectangle3", "content", {20, 348, 379, 298}, nullptr},
    {"CVHearthvale", "Rectangle3", {37, 384, 48, 48}, nullptr},
    {"Label3", "Rectangle3", {97, 364, 267, 20}, "Hearthvale"},
    {"STHearthvale", "Rectangle3", {97, 393, 267, 53}, nullptr},
    {"PBHearthvaleInstall", "Rectangle3", {287, 601, 100, 20}, "Install"},
    {"PBModLoaderSelect1", "Rectangle3", {175, 601, 100, 20}, "Select"},
    {"STHearthvaleFile", "Rectangle3", {97, 454, 267, 44}, nullptr},
    {"CBHearthvaleCustom", "Rectangle3", {36, 508, 347, 20}, "Leave existing hearthvale-custom, if any"},
    {"STMInecraft1111", "Rectangle3", {36, 571, 147, 19}, "Fallback language:"},
    {"PMFallback", "Rectangle3", {214, 569, 169, 20}, nullptr},
    {"PBHearthvaleDownload", "Rectangle3", {36, 601, 127, 20}, "Direct Download"},
    {"CBOldBlockIds", "Rectangle3", {36, 537, 347, 20}, "Use Hearthvale 2.0 block and item ids"},
    {"Label4", "content", {411, 14, 539, 33}, "Hearthvale"},
    {"STVersionInfo", "content", {523, 59, 427, 239}, "Attempting to load information on the latest version..."},
    {"EFLog", "content", {411, 507, 539, 139}, nullptr},
    {"Canvas1", "content", {411, 73, 100, 207}, nullptr},
    {"Label5", "content", {14, 658, 936, 20},
     "Credits: Minecraft: Mojang, ModLoader: Tolbecka, Forge: Forge Team, Hearthvale & Hearthvale installer: Varnhelm"},
    {"Label6", "content", {411, 475, 100, 20}, "Action log:"},
};

// Only labels and buttons yield text, and QAbstractButton covers push buttons and check boxes
// alike; any other widget gives an empty string, so a row with text for one of them would fail.
QString textOf(QWidget* w)
{
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return button->text();
    return {};
}

TEST_F(LayoutTest, EveryControlHasItsNameParentPlaceAndText)
{
    WMain* w = openWindow();
    QWidget* content = w->centralWidget();
    for (const Expected& e : kControls) {
        SCOPED_TRACE(e.name);
        // findChild searches the whole tree under the central widget, so controls nested in panels
        // are found by object name alone.
        auto* widget = content->findChild<QWidget*>(QString::fromLatin1(e.name));
        ASSERT_NE(widget, nullptr);
        ASSERT_NE(widget->parentWidget(), nullptr);
        EXPECT_EQ(widget->parentWidget()->objectName(), QString::fromLatin1(e.parent));
        // Mapping to the central widget adds the panel offsets. For example, Label7 at 425,323
        // sits 14,13 inside Rectangle4 at 411,310.
        const QRect inWindow(widget->mapTo(content, QPoint(0, 0)), widget->size());
        EXPECT_EQ(inWindow, e.window);
        if (e.text) {
            EXPECT_EQ(textOf(widget), QString::fromUtf8(e.text));
        }
        // isVisibleTo checks visibility relative to the window, so it holds even when the window
        // itself is not shown on screen.
        EXPECT_TRUE(widget->isVisibleTo(w));
        EXPECT_TRUE(widget->toolTip().isEmpty());
    }
}

TEST_F(LayoutTest, WindowSettings)
{
    WMain* w = openWindow();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Hearthvale Installer 1.2"));
    // The content area is 970x698, which covers the credits label that ends at 936+14 wide and
    // 658+20 high.
    EXPECT_EQ(w->centralWidget()->size(), QSize(970, 698));
    EXPECT_EQ(w->centralWidget()->palette().color(QPalette::Window), QColor(0xF9, 0xEC, 0xC3));
    EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(w->windowFlags() & Qt::WindowCloseButtonHint);
    // Equal minimum and maximum sizes fix the window's size, in addition to the missing maximize
    // button.
    EXPECT_EQ(w->minimumSize(), w->maximumSize()) << "the window cannot be resized";
    EXPECT_EQ(w->menuBar(), MenuBar1::instance());
    EXPECT_TRUE(MenuBar1::instance()->actions().isEmpty());
    // WMain::instance must return the window the fixture opened.
    EXPECT_EQ(WMain::instance(), w) << "one window per run";
}

TEST_F(LayoutTest, InitialStatesAndSettings)
{
    WMain* w = openWindow();
    EXPECT_TRUE(w->CBHearthvaleCustom()->isChecked());
    EXPECT_FALSE(w->CBOldBlockIds()->isChecked());
    ASSERT_EQ(w->PMFallback()->count(), 3);
    EXPECT_EQ(w->PMFallback()->itemText(0), QStringLiteral("Don't change"));
    EXPECT_EQ(w->PMFallback()->itemText(1), QStringLiteral("English"));
    EXPECT_EQ(w->PMFallback()->itemText(2), QStringLiteral("French"));
    EXPECT_EQ(w->PMFallback()->currentIndex(), 0);
    EXPECT_TRUE(w->PBForgeSelect()->isEnabled());
    EXPECT_TRUE(w->PBHearthvaleDownload()->isEnabled());
    EXPECT_FALSE(w->EFLog()->isReadOnly());
    EXPECT_TRUE(w->EFLog()->toPlainText().isEmpty());
    // Sizes in pixels, whatever the screen's resolution.
    EXPECT_EQ(w->EFLog()->font().pixelSize(), 10);
    EXPECT_EQ(w->STMInecraft()->font().pixelSize(), 10);
    EXPECT_EQ(w->Label4()->font().pixelSize(), 24);
    EXPECT_EQ(w->PBForgeInstall()->font().pixelSize(), 12);
    EXPECT_EQ(w->Label6()->font().pixelSize(), 12);
    EXPECT_TRUE(w->Label4()->font().bold());
    EXPECT_TRUE(w->Label4()->alignment() & Qt::AlignHCenter);
    EXPECT_TRUE(w->Label5()->font().italic());
    EXPECT_TRUE(w->Label1()->font().bold());
    EXPECT_FALSE(w->STHearthvale()->font().bold());

    // The automatic file detection is a repeating timer that fires every 10000 ms and is already
    // running once the window is open.
    QTimer* timer = w->TMFileAutoDetect();
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_FALSE(timer->isSingleShot());
    EXPECT_EQ(timer->interval(), 10000);
}

// Every label's text, as the label lays it out (word-wrapped when multi-line), stays inside
// the label: with archives in the download folder of an ordinary home folder, the status texts
// are the longest the window shows.
TEST_F(LayoutTest, TextsKeepToTheirLabels)
{
    WMain* w = openWindow();
    // Home paths of different lengths make the folder and archive paths in the status texts grow,
    // to find the widest text.
    const char* const homes[] = {"/home/playername", "/home/christopherson", "/home/marie-claire.dubois"};
    const char* const hearthvaleArchives[] = {"Hearthvale4.3.2.zip", "Hearthvale4.3.12b2.zip"};
    for (const char* home : homes) {
        for (const char* archive : hearthvaleArchives) {
            const QString downloads = QString::fromLatin1(home) + QStringLiteral("/Downloads/");
            // The status fields are set directly, and DisplayStatus rebuilds every status text
            // from them.
            w->minecraftok = true;
            w->minecraftfolder = FileRef::fromPath(QString::fromLatin1(home) + QStringLiteral("/.minecraft"));
            w->forgeok = false;
            w->forgefile = FileRef::fromPath(downloads + QStringLiteral("minecraftforge-universal-1.2.5-3.4.9.171.zip"));
            w->hearthvalefile = FileRef::fromPath(downloads + QString::fromLatin1(archive));
            w->hearthvaleok = true;
            w->hearthvaleversion = QStringLiteral("4.3.12b2");
            w->lastestversion = QStringLiteral("4.3.12b3");
            w->DisplayStatus();
            // Guards that the Forge status shows the file name through to its end, so the longest
            // variant is the one being measured.
            ASSERT_TRUE(w->STForge()->text().endsWith(QStringLiteral("171.zip")));

            for (QLabel* label : w->centralWidget()->findChildren<QLabel*>()) {
                SCOPED_TRACE(label->objectName().toStdString() + ": " + label->text().toStdString());
                const QRect inside = label->contentsRect();
                // Combining the label's alignment with TextWordWrap makes boundingRect lay the
                // text out the way the label draws it.
                const int flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
                const QRect text = label->fontMetrics().boundingRect(inside, flags, label->text());
                // A text that overflows extends its bounding rectangle beyond the contents
                // rectangle, so containment fails for that label.
                EXPECT_TRUE(inside.contains(text))
                    << "text " << text.width() << "x" << text.height() << " at " << text.x() << "," << text.y()
                    << " in " << inside.width() << "x" << inside.height();
            }
        }
    }
}

TEST_F(LayoutTest, TabOrderFollowsTheTablePerPanel)
{
    WMain* w = openWindow();
    // Within the Hearthvale panel: Install (4), Select (5), check box (7), popup (10),
    // Download (11), check box (12).
    QWidget* order[] = {w->PBHearthvaleInstall(), w->PBModLoaderSelect1(), w->CBHearthvaleCustom(),
                        w->PMFallback(), w->PBHearthvaleDownload(), w->CBOldBlockIds()};
    // Follows the focus chain, skipping widgets that do not accept Tab focus, and returns the
    // start widget if the chain loops back without finding one.
    auto nextTabStop = [](QWidget* from) {
        QWidget* next = from->nextInFocusChain();
        while (next != from && !(next->focusPolicy() & Qt::TabFocus))
            next = next->nextInFocusChain();
        return next;
    };
    // Checks each consecutive pair, so the six controls give five expectations.
    for (size_t i = 1; i < std::size(order); ++i)
        EXPECT_EQ(nextTabStop(order[i - 1]), order[i]) << order[i - 1]->objectName().toStdString();
}

TEST_F(LayoutTest, ControlAccessorsFindTheControlsByName)
{
    WMain* w = openWindow();
    EXPECT_EQ(w->STVersionInfo()->objectName(), QStringLiteral("STVersionInfo"));
    EXPECT_EQ(w->CVMincraft()->objectName(), QStringLiteral("CVMincraft"));
    // A renamed control is no longer found: the accessor looks it up at every call.
    QLabel* label = w->Label6();
    label->setObjectName(QStringLiteral("Other"));
    // After the rename, the lookup by "Label6" finds nothing and returns nullptr instead of a
    // cached pointer.
    EXPECT_EQ(w->Label6(), nullptr);
    label->setObjectName(QStringLiteral("Label6"));
    EXPECT_EQ(w->Label6(), label);
}

} // namespace
