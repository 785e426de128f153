// The action log area: spell checking of what the player types, and a selection that is
// hidden while the area has no focus.
#include <QCoreApplication>
#include <QFocusEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLocale>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextLayout>
#include <gtest/gtest.h>

#include "mainwindow/spellcheck.h"
#include "mainwindow/wmain.h"
#include "support/wmainfixture.h"

namespace {

using platform::FileRef;

// The words that the log's highlighter underlines as misspelt, in order, joined by blanks.
std::string underlined(QTextEdit* log)
{
    // Reads the format ranges laid on each block's layout rather than the document's character
    // formats; words come out in block order.
    QStringList words;
    for (QTextBlock block = log->document()->begin(); block.isValid(); block = block.next()) {
        for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
            if (range.format.underlineStyle() == QTextCharFormat::SpellCheckUnderline)
                words << block.text().mid(range.start, range.length);
        }
    }
    return words.join(QChar(u' ')).toStdString();
}

// Types `text` into the log as the keyboard does, at its insertion point.
void type(QTextEdit* log, const QString& text)
{
    for (QChar c : text) {
        // Return goes as a key with no text, splitting the block as Enter does; any other
        // character goes as key 0 with itself as the text, which the edit inserts at its cursor.
        const int key = c == QChar(u'\n') ? Qt::Key_Return : 0;
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, key ? QString() : QString(c));
        QCoreApplication::sendEvent(log, &press);
    }
}

void moveTo(QTextEdit* log, QTextCursor::MoveOperation where)
{
    // textCursor() returns a copy, so the moved cursor must be set back for the insertion point to
    // change.
    QTextCursor cursor = log->textCursor();
    cursor.movePosition(where);
    log->setTextCursor(cursor);
}

class LogTest : public testsupport::WMainFixture {
protected:
    void SetUp() override
    {
        WMainFixture::SetUp();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void TearDown() override
    {
        // Drops the locale and the folders a test set, so the next test starts from the system's;
        // the base fixture goes last.
        QLocale::setDefault(QLocale::system());
        hv::Dictionary::setFolders({});
        WMainFixture::TearDown();
    }
    // A dictionary folder made at test time: name -> the words of its .dic file.
    QString dictionaries(const QList<QPair<QString, QStringList>>& dictionaries)
    {
        // Each .dic starts with its word count, as Hunspell reads it, then one word per line:
        // {"fr_FR", {"bonjour"}} writes "1\nbonjour\n". An empty list leaves just the folder.
        const FileRef folder = home().makeFolder(QStringLiteral("dictionaries"));
        for (const auto& [name, words] : dictionaries) {
            home().writeFile(QStringLiteral("dictionaries/") + name + QStringLiteral(".aff"), "SET UTF-8\n");
            home().writeFile(QStringLiteral("dictionaries/") + name + QStringLiteral(".dic"),
                             QString::number(words.size()).toUtf8() + "\n" + words.join(QChar(u'\n')).toUtf8() + "\n");
        }
        return folder.absolutePath();
    }
};

TEST_F(LogTest, MisspeltWordsThePlayerTypesAreUnderlinedTheInstallersLinesAreNot)
{
    const auto english = hv::Dictionary::forLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    // A dictionary of another language would mark English words too, so finding one that is not
    // English skips the test like finding none.
    if (!english || !english->name().startsWith(QStringLiteral("en")))
        GTEST_SKIP() << "no English Hunspell dictionary is installed (scripts/deps.sh installs hunspell-en-us)";
    WMain* w = openWindow();
    QTextEdit* log = w->EFLog();
    log->clear();

    moveTo(log, QTextCursor::End);
    // The contraction passes, so "brwon" is the only mark; the newline leaves the insertion point
    // on a fresh empty block.
    type(log, QStringLiteral("The quick brwon fox didn't jump\n"));
    EXPECT_EQ(underlined(log), "brwon");

    // The installer's lines hold names and paths that no dictionary knows.
    w->logaction(QStringLiteral("Found valid Hearthvale archive: /tmp/hvtest/Downloads/Hearthvale4.3.2.zip"));
    w->logaction(QStringLiteral("Extracted hearthvale-custom to mods directory."));
    EXPECT_EQ(underlined(log), "brwon");

    // Typed on a line of its own, and right after an installer line's text: the player's
    // words are checked in both places, the installer's still not.
    moveTo(log, QTextCursor::End);
    type(log, QStringLiteral("Thsi is mine"));
    // Block 1 is the first installer line, since logaction filled the empty block the newline
    // left; the new words go at its end.
    QTextCursor afterInstallerText(log->document()->findBlockByNumber(1));
    afterInstallerText.movePosition(QTextCursor::EndOfBlock);
    log->setTextCursor(afterInstallerText);
    type(log, QStringLiteral(" and a wrnog word"));
    // Block order, not typing order: block 0 gives "brwon", block 1 "wrnog" after the installer
    // text, block 3 "Thsi".
    EXPECT_EQ(underlined(log), "brwon wrnog Thsi");
}

TEST_F(LogTest, DictionaryFollowsTheLocalesLanguageAndFallsBackToEnglish)
{
    hv::Dictionary::setFolders({dictionaries({{"fr_FR", {"bonjour"}}, {"en_GB", {"hello"}}, {"de", {"hallo"}}})});
    // French Canada finds fr_FR by language, Austrian German the file named de, and Spanish and
    // the C locale, with none of their own, fall back to en_GB.
    struct Case {
        QLocale locale;
        const char* dictionary;
    } cases[] = {
        {QLocale(QLocale::French, QLocale::France), "fr_FR"},
        {QLocale(QLocale::French, QLocale::Canada), "fr_FR"},      // the same language elsewhere
        {QLocale(QLocale::German, QLocale::Austria), "de"},
        {QLocale(QLocale::Spanish, QLocale::Spain), "en_GB"},      // none of its language: English
        {QLocale(QLocale::C), "en_GB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        const auto dictionary = hv::Dictionary::forLocale(c.locale);
        ASSERT_NE(dictionary, nullptr);
        EXPECT_EQ(dictionary->name(), QLatin1String(c.dictionary));
    }
    const auto french = hv::Dictionary::forLocale(QLocale(QLocale::French, QLocale::France));
    // "hello" is in en_GB.dic only, so the French dictionary answers from its own words alone.
    EXPECT_TRUE(french->spell(QStringLiteral("bonjour")));
    EXPECT_FALSE(french->spell(QStringLiteral("hello")));
}

TEST_F(LogTest, WithoutADictionaryNothingIsUnderlinedAndNothingIsSaid)
{
    hv::Dictionary::setFolders({dictionaries({})});
    WMain* w = openWindow();
    QTextEdit* log = w->EFLog();
    moveTo(log, QTextCursor::End);
    type(log, QStringLiteral("Thsi is a wrnog word\n"));
    EXPECT_EQ(underlined(log), "");
    // Any recorded dialog fails the check; they are printed joined with bars.
    EXPECT_TRUE(dialogs.calls.isEmpty()) << dialogs.calls.join(QChar(u'|')).toStdString();
}

// The number of pixels of the log's visible area in `colour`.
int pixelsOf(QTextEdit* log, const QColor& colour)
{
    // rgb() gives both colours an opaque alpha, so only red, green and blue are compared.
    const QImage image = log->viewport()->grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += image.pixelColor(x, y).rgb() == colour.rgb();
    }
    return count;
}

TEST_F(LogTest, SelectionIsHiddenWhileTheAreaHasNoFocus)
{
    WMain* w = openWindow();
    QTextEdit* log = w->EFLog();
    w->logaction(QStringLiteral("Extracted the Forge archive."));
    w->logaction(QStringLiteral("Successfully installed Forge."));
    log->selectAll();
    const QColor highlight = log->palette().color(QPalette::Active, QPalette::Highlight);
    // A white highlight could not be told from a white background, so the count would prove
    // nothing.
    ASSERT_NE(highlight.rgb(), QColor(Qt::white).rgb());

    QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
    QCoreApplication::sendEvent(log, &out);
    // Losing focus swaps the inactive highlight colours for the base and text ones, so selected
    // text is drawn like the rest.
    EXPECT_EQ(log->palette().color(QPalette::Inactive, QPalette::Highlight), log->palette().color(QPalette::Base));
    EXPECT_EQ(log->palette().color(QPalette::Inactive, QPalette::HighlightedText), log->palette().color(QPalette::Text));
    EXPECT_EQ(pixelsOf(log, highlight), 0) << "no selection is drawn without focus";

    QFocusEvent in(QEvent::FocusIn, Qt::OtherFocusReason);
    QCoreApplication::sendEvent(log, &in);
    // The threshold keeps a few stray pixels of that colour from passing for a selection.
    EXPECT_GT(pixelsOf(log, highlight), 100) << "with the focus the selection shows";

    // Hiding works again after the focus returned, and the selection itself survives.
    QCoreApplication::sendEvent(log, &out);
    EXPECT_EQ(pixelsOf(log, highlight), 0);
    EXPECT_TRUE(log->textCursor().hasSelection()) << "the selection is kept, only hidden";
}

} // namespace
