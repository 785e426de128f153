// The application object names the message boxes and dialogs after the installer, not after
// the program's file.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/hearthvaleinstaller.h"
#include "platform/dialogs.h"

namespace {

TEST(ApplicationObject, MessageBoxesAndDialogsCarryTheInstallersName)
{
    // The installer's application object exists only when this program's own main() built it;
    // without it the titles below would come from another application object.
    ASSERT_NE(HearthvaleInstaller::instance(), nullptr) << "test_crash must run with its own main()";
    // The Dialogs in place so far is set aside here and put back after both calls, so the calls in
    // between show real modal boxes that the timer can find.
    platform::Dialogs* scripted = platform::Dialogs::install(nullptr);
    QStringList titles;
    QTimer poll;
    poll.setInterval(10);
    // Each call below blocks in a modal loop. The timer still fires inside that loop, records the
    // box's title and clicks its first button so the call returns.
    QObject::connect(&poll, &QTimer::timeout, [&titles] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            titles << box->windowTitle();
            box->buttons().first()->click();
        }
    });
    poll.start();
    platform::Dialogs::current().messageBox(QStringLiteral("A message box"));
    platform::Dialogs::MessageDialog dialog;
    dialog.message = QStringLiteral("A confirmation");
    dialog.cancelVisible = true;
    platform::Dialogs::current().messageDialog(dialog);
    poll.stop();
    platform::Dialogs::install(scripted);

    // One title for the message box and one for the confirmation.
    EXPECT_EQ(titles, QStringList(2, QStringLiteral("Hearthvale Installer")));
    // The display name must stay different, because Qt adds it to every window's title.
    EXPECT_NE(QGuiApplication::applicationDisplayName(), QStringLiteral("Hearthvale Installer"))
        << "the display name would be added to every window's title";
}

} // namespace
