// The labels of the Qt message boxes: the lines of a text, selecting it, and text that looks
// like HTML.
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>

#include "platform/dialogs.h"
#include "support/messageboxes.h"
#include "support/servicesrecorder.h"

using platform::Dialogs;

namespace {

// Wide enough that no line of these tests wraps.
constexpr int kWide = 4000;

// Shows `text` in a message box, then as message and explanation of a message dialog, and
// runs `look` on every label that shows it (three in all), each while its box is open.
void forEachLabelShowing(const QString& text, const std::function<void(QLabel*)>& look)
{
    int looked = 0;
    const auto lookAt = [&](QMessageBox* box, const char* name) {
        SCOPED_TRACE(name);
        QLabel* label = testsupport::boxLabel(box, name);
        ASSERT_NE(label, nullptr);
        ++looked;
        look(label);
    };
    testsupport::whenMessageBoxShows([&](QMessageBox* box) {
        SCOPED_TRACE("message box");
        lookAt(box, testsupport::kTextLabel);
        box->buttons().first()->click();
    });
    Dialogs::current().messageBox(text);

    testsupport::whenMessageBoxShows([&](QMessageBox* box) {
        SCOPED_TRACE("message dialog");
        lookAt(box, testsupport::kTextLabel);
        lookAt(box, testsupport::kInformativeLabel);
        box->buttons().first()->click();
    });
    Dialogs::MessageDialog dialog;
    dialog.message = text;
    dialog.explanation = text;
    Dialogs::current().messageDialog(dialog);
    EXPECT_EQ(looked, 3);
}

TEST(QtDialogs, EveryLineEndBreaksOneLine)
{
    ASSERT_EQ(Dialogs::install(nullptr), nullptr) << "a test left scripted dialogs installed";
    const QChar lineSeparator(0x2028);
    const QChar paragraphSeparator(0x2029);
    struct Case {
        const char* what;
        QString text;
        int lines;
    } const cases[] = {
        {"LF", QStringLiteral("one\n\nthree\nfour"), 4},
        {"CR", QStringLiteral("one\r\rthree\rfour"), 4},
        {"CR LF", QStringLiteral("one\r\n\r\nthree\r\nfour"), 4},
        {"mixed", QStringLiteral("one\r\n\rthree\nfour"), 4},
        {"LF then CR is two line ends", QStringLiteral("one\n\rthree"), 3},
        {"line end last", QStringLiteral("one\r"), 2},
        {"U+2028", QStringLiteral("one") + lineSeparator + lineSeparator + QStringLiteral("three"), 3},
        {"U+2029", QStringLiteral("one") + paragraphSeparator + paragraphSeparator + QStringLiteral("three"), 3},
    };
    // The application's style, whose labels can be selected, and one whose labels cannot (then
    // Qt draws them without a text document, which breaks no line at CR).
    const QString styleBefore = QApplication::style()->name();
    for (const QString& style : {styleBefore, QStringLiteral("Windows")}) {
        SCOPED_TRACE(style.toStdString());
        QApplication::setStyle(style);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            forEachLabelShowing(c.text, [&](QLabel* label) {
                EXPECT_EQ(label->heightForWidth(kWide),
                          testsupport::heightInLabelLike(*label, testsupport::linesOfOneLetter(c.lines), kWide));
            });
        }
    }
    QApplication::setStyle(styleBefore);
}

// Sends the left button's press at `from`, a move to `to` with the button held, and its
// release there, as a drag with the mouse does.
void drag(QLabel* label, QPoint from, QPoint to)
{
    const struct {
        QEvent::Type type;
        QPoint at;
        Qt::MouseButtons held;
    } steps[] = {
        {QEvent::MouseButtonPress, from, Qt::LeftButton},
        {QEvent::MouseMove, to, Qt::LeftButton},
        {QEvent::MouseButtonRelease, to, Qt::NoButton},
    };
    for (const auto& step : steps) {
        QMouseEvent event(step.type, step.at, label->mapToGlobal(step.at),
                          step.type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, step.held,
                          Qt::NoModifier);
        QApplication::sendEvent(label, &event);
    }
}

// Presses and releases the left button at `at` in the label.
void click(QLabel* label, QPoint at)
{
    drag(label, at, at);
}

TEST(QtDialogs, TextsCanBeSelected)
{
    ASSERT_EQ(Dialogs::install(nullptr), nullptr) << "a test left scripted dialogs installed";
    const Qt::TextInteractionFlags links = Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard;
    const QString text = QStringLiteral("Could not delete the folder: -39\rmods/hearthvale");
    forEachLabelShowing(text, [&](QLabel* label) {
        const auto styleFlags = Qt::TextInteractionFlags(
            label->style()->styleHint(QStyle::SH_MessageBox_TextInteractionFlags, nullptr, label->window()));
        EXPECT_EQ(label->textInteractionFlags(), styleFlags & ~links);
        EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);

        // A drag from the top left corner to the bottom right one takes the whole text, its
        // two lines apart.
        EXPECT_FALSE(label->hasSelectedText());
        drag(label, QPoint(0, 0), QPoint(label->width() - 1, label->height() - 1));
        EXPECT_EQ(label->selectedText(), QStringLiteral("Could not delete the folder: -39")
                                             + QChar(QChar::ParagraphSeparator) + QStringLiteral("mods/hearthvale"));
        label->setSelection(0, 6);
        EXPECT_EQ(label->selectedText(), QStringLiteral("Could "));
    });
}

// Records the URLs that Qt would open in the browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QStringList urls;

    UrlCatcher()
    {
        for (const char* scheme : {"http", "https", "file"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "open");
    }
    ~UrlCatcher() override
    {
        for (const char* scheme : {"http", "https", "file"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }

public slots:
    void open(const QUrl& url) { urls << url.toString(); }
};

TEST(QtDialogs, TagsAndEntitiesShowAsWrittenAndNoLinkOpens)
{
    ASSERT_EQ(Dialogs::install(nullptr), nullptr) << "a test left scripted dialogs installed";
    testsupport::ServicesRecorder recorder;
    UrlCatcher catcher;
    const QString text = QStringLiteral("<b>x</b> &amp; <a href=\"https://elsewhere.example/\">link</a> <img src=\"/tmp/p.png\">");
    forEachLabelShowing(text, [&](QLabel* label) {
        EXPECT_EQ(label->text(), text);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_FALSE(label->openExternalLinks());
        // The label holds the characters as written, not what rich text would make of them.
        label->setSelection(0, int(text.size()));
        EXPECT_EQ(label->selectedText(), text);

        int activated = 0;
        QObject::connect(label, &QLabel::linkActivated, label, [&activated] { ++activated; });
        for (int x = 1; x < label->width(); x += 4)
            click(label, QPoint(x, label->height() / 2));
        EXPECT_EQ(activated, 0);
    });
    EXPECT_TRUE(catcher.urls.isEmpty()) << catcher.urls.join(u' ').toStdString();
    EXPECT_TRUE(recorder.urls.isEmpty());
}

} // namespace

#include "qtdialogs_test.moc"
