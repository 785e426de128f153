// The crash dialog as the player sees it: the real handler with the Qt dialogs.
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <gtest/gtest.h>

#include <functional>

#include "crashfixture.h"
#include "support/messageboxes.h"

namespace crashtest {
namespace {

using CrashDialogOnScreen = CrashTestBase;

// Wide enough that no line of the dialog wraps.
constexpr int kWide = 4000;

// Runs `look` on the crash dialog when it shows, then answers it with Ignore.
void lookThenIgnore(bool& seen, std::function<void(QMessageBox*)> look)
{
    testsupport::whenMessageBoxShows([&seen, look](QMessageBox* box) {
        seen = true;
        look(box);
        if (QPushButton* ignore = testsupport::buttonWithText(box, QStringLiteral("&Ignore"))) {
            ignore->click();
        } else {
            ADD_FAILURE() << "the crash dialog has no Ignore button";
            box->reject();
        }
    });
}

// The explanation takes the lines of `lines`, a text with LF line ends: at 400 pixels, where
// the long parts wrap, and where nothing wraps, as tall as `count` lines.
void expectExplanationLines(QMessageBox* box, const QString& lines, int count)
{
    QLabel* label = testsupport::boxLabel(box, testsupport::kInformativeLabel);
    ASSERT_NE(label, nullptr);
    for (int width : {400, kWide}) {
        SCOPED_TRACE(width);
        EXPECT_EQ(label->heightForWidth(width), testsupport::heightInLabelLike(*label, lines, width));
    }
    EXPECT_EQ(label->heightForWidth(kWide),
              testsupport::heightInLabelLike(*label, testsupport::linesOfOneLetter(count), kWide));
}

TEST_F(CrashDialogOnScreen, ShowsEachPartOnItsOwnLineAndGoesOnAfterIgnore)
{
    ASSERT_EQ(platform::Dialogs::install(nullptr), nullptr) << "a test left scripted dialogs installed";
    const auto error = std::make_exception_ptr(
        WithFrames<platform::NilObjectException>(QStringLiteral("demo"), {QStringLiteral("A")}));
    // The detail, an empty line, then the six parts, the two empty ones as empty lines.
    const QString lines = QStringLiteral("Nil Object (demo)\n\n") + fixedDialogText().replace(QChar(13), u'\n');
    ASSERT_EQ(lines.count(u'\n'), 7);

    bool seen = false;
    lookThenIgnore(seen, [&](QMessageBox* box) {
        EXPECT_EQ(box->text(), QStringLiteral("Internal Error (exception)"));
        expectExplanationLines(box, lines, 8);
    });
    EXPECT_TRUE(Exceptions::HandleUnhandledException(error));
    EXPECT_TRUE(seen);
    EXPECT_EQ(systemTexts(), QStringList{QStringLiteral("Internal Error (exception). Nil Object (demo). A")});
    EXPECT_EQ(desktopFiles().size(), 1);

    // Ignore went on without quitting: the next error, at the same tick, is handled in full.
    clearLogs();
    seen = false;
    lookThenIgnore(seen, [](QMessageBox*) {});
    EXPECT_TRUE(Exceptions::HandleUnhandledException(error));
    EXPECT_TRUE(seen);
    EXPECT_EQ(systemTexts(), QStringList{QStringLiteral("Internal Error (exception). Nil Object (demo). A")});
}

} // namespace
} // namespace crashtest
