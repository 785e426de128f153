/*
 * Finds a Hunspell dictionary for a locale and underlines misspelt words in the log, skipping text
 * the installer wrote. forLocale builds a list of wanted dictionary names and returns the first
 * that loads from the dictionary folders. Folders set by setFolders replace the system ones, so
 * they must be set before forLocale is called. load keeps each result by its .aff path for the
 * whole run, failures included. enableSpellChecking attaches a highlighter that checks only the
 * player's words, and keeps typed text from inheriting the installer's mark.
 */
#include "mainwindow/spellcheck.h"

#include <QDir>
#include <QFileInfo>
#include <QStringEncoder>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextEdit>
#include <hunspell.h>
#include <map>

namespace hv {
namespace {

// Marks a character format as installer text; boolProperty reads false where the property is
// absent.
constexpr int kInstallerTextProperty = QTextFormat::UserProperty + 1;

QStringList& folderOverride()
{
    static QStringList folders;
    return folders;
}

QStringList dictionaryFolders()
{
    // A non-empty override replaces the default folders entirely instead of adding to them.
    if (!folderOverride().isEmpty())
        return folderOverride();
    return {QStringLiteral("/usr/share/hunspell"), QStringLiteral("/usr/share/myspell"),
            QStringLiteral("/usr/share/myspell/dicts")};
}

bool hasDictionary(const QString& folder, const QString& name)
{
    const QDir dir(folder);
    // A dictionary counts only when both its .aff and .dic files exist as regular files.
    return QFileInfo(dir.filePath(name + QStringLiteral(".aff"))).isFile()
           && QFileInfo(dir.filePath(name + QStringLiteral(".dic"))).isFile();
}

// The dictionary names (file names less ".dic") of `folder` that belong to `language`: the
// language alone ("fr") or with a region ("fr_FR"), in name order.
QStringList dictionariesOf(const QString& folder, const QString& language)
{
    QStringList names;
    // Matches "fr.dic" and "fr_*.dic", e.g. "fr_FR.dic" becomes "fr_FR" once chopped of its
    // four-character extension.
    const QStringList files = QDir(folder).entryList({language + QStringLiteral(".dic"), language + QStringLiteral("_*.dic")},
                                                     QDir::Files, QDir::Name);
    for (const QString& file : files)
        names.append(file.chopped(4));
    return names;
}

// Loaded dictionaries by their .aff path, for the whole run.
std::map<QString, std::shared_ptr<const Dictionary>>& loaded()
{
    // Entries are never removed, so each .aff path is opened at most once per run.
    static std::map<QString, std::shared_ptr<const Dictionary>> dictionaries;
    return dictionaries;
}

bool isWordCharacter(QChar c)
{
    return c.isLetterOrNumber() || c.isMark() || c == QChar(u'_');
}

bool isApostrophe(QChar c)
{
    // Both the straight and the typographic apostrophe count inside a word.
    return c == QChar(u'\'') || c == QChar(u'\u2019');
}

} // namespace

struct Dictionary::Handle {
    // Owned by the handle and destroyed with it, including when load drops a handle whose encoding
    // Qt does not know.
    Hunhandle* hunspell = nullptr;
    QStringConverter::Encoding encoding = QStringConverter::Utf8;
    ~Handle()
    {
        if (hunspell)
            Hunspell_destroy(hunspell);
    }
};

Dictionary::Dictionary(QString name, std::unique_ptr<Handle> handle)
    : m_name(std::move(name))
    , m_handle(std::move(handle))
{
}

Dictionary::~Dictionary() = default;

void Dictionary::setFolders(const QStringList& folders)
{
    folderOverride() = folders;
}

std::shared_ptr<const Dictionary> Dictionary::load(const QString& folder, const QString& name)
{
    const QDir dir(folder);
    const QString aff = dir.filePath(name + QStringLiteral(".aff"));
    auto found = loaded().find(aff);
    if (found != loaded().end())
        return found->second;

    std::shared_ptr<const Dictionary> dictionary;
    auto handle = std::make_unique<Handle>();
    handle->hunspell = Hunspell_create(QFile::encodeName(aff).constData(),
                                       QFile::encodeName(dir.filePath(name + QStringLiteral(".dic"))).constData());
    // Hunspell_create's result is checked before its encoding is asked for.
    if (handle->hunspell) {
        // Words are passed in the dictionary's own encoding; one that Qt cannot write is not used.
        const auto encoding = QStringConverter::encodingForName(Hunspell_get_dic_encoding(handle->hunspell));
        if (encoding) {
            handle->encoding = *encoding;
            dictionary.reset(new Dictionary(name, std::move(handle)));
        }
    }
    // A failed load is stored as null as well, so it is not retried; forLocale then moves on to
    // the next folder or name.
    loaded()[aff] = dictionary;
    return dictionary;
}

std::shared_ptr<const Dictionary> Dictionary::forLocale(const QLocale& locale)
{
    // Wanted names in order: the full locale name, then every dictionary of its language, then
    // en_US and every English one. For de_AT this is de_AT, then names such as de or de_DE, then
    // en_US and other en names. Repeats cost one cache lookup.
    const QString language = QLocale::languageToCode(locale.language());
    QStringList wanted{locale.name()};
    for (const QString& name : {language, QStringLiteral("en")}) {
        // A language code that is empty or "C" is skipped, leaving only the full locale name and
        // the English fallbacks.
        if (name.isEmpty() || name == QStringLiteral("C"))
            continue;
        if (name == QStringLiteral("en"))
            wanted << QStringLiteral("en_US");
        for (const QString& folder : dictionaryFolders())
            wanted << dictionariesOf(folder, name);
    }
    // Names come before folders: an earlier name in any folder wins over a later name in the first
    // folder.
    for (const QString& name : wanted) {
        for (const QString& folder : dictionaryFolders()) {
            if (!hasDictionary(folder, name))
                continue;
            if (auto dictionary = load(folder, name))
                return dictionary;
        }
    }
    return nullptr;
}

bool Dictionary::spell(const QString& word) const
{
    QStringEncoder encoder(m_handle->encoding);
    const QByteArray encoded = encoder.encode(word);
    // Text the dictionary's encoding cannot hold, or that has an embedded NUL that would cut the C
    // string, is reported as correct.
    if (encoder.hasError() || encoded.contains('\0'))
        return true;  // not a word of this dictionary's alphabet: nothing to say about it
    // Hunspell returns non-zero for a correct word.
    return Hunspell_spell(m_handle->hunspell, encoded.constData()) != 0;
}

LogSpellHighlighter::LogSpellHighlighter(QTextEdit* log, std::shared_ptr<const Dictionary> dictionary)
    : QSyntaxHighlighter(log->document())
    , m_dictionary(std::move(dictionary))
{
}

void LogSpellHighlighter::highlightBlock(const QString& text)
{
    // With no dictionary found, nothing is underlined.
    if (!m_dictionary)
        return;

    // What the installer wrote in this block.
    QList<bool> installer(text.size(), false);
    const QTextBlock block = currentBlock();
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid() || !isInstallerText(fragment.charFormat()))
            continue;
        // Fragment positions count in the whole document; subtracting the block's start and
        // clamping to the text keeps the marks inside this block.
        const int from = qMax(0, fragment.position() - block.position());
        const int to = qMin(int(text.size()), from + fragment.length());
        for (int i = from; i < to; ++i)
            installer[i] = true;
    }

    QTextCharFormat misspelt;
    misspelt.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
    misspelt.setUnderlineColor(Qt::red);

    // A word: letters and marks, with apostrophes inside ("don't").
    const int length = int(text.size());
    int i = 0;
    while (i < length) {
        if (!isWordCharacter(text[i])) {
            ++i;
            continue;
        }
        const int start = i;
        bool check = true;
        // An apostrophe joins a word only when a letter follows it: "don't" is one word, while in
        // "dogs'" the word ends before the apostrophe.
        while (i < length
               && (isWordCharacter(text[i])
                   || (isApostrophe(text[i]) && i + 1 < length && text[i + 1].isLetter()))) {
            // A word with any installer character, digit or underscore is left unchecked, e.g.
            // "abc123" is never underlined.
            check = check && !installer[i] && !text[i].isDigit() && text[i] != QChar(u'_');
            ++i;
        }
        if (check && !m_dictionary->spell(text.mid(start, i - start)))
            setFormat(start, i - start, misspelt);
    }
}

void markInstallerText(QTextCharFormat& format)
{
    format.setProperty(kInstallerTextProperty, true);
}

bool isInstallerText(const QTextCharFormat& format)
{
    return format.boolProperty(kInstallerTextProperty);
}

void enableSpellChecking(QTextEdit* log)
{
    // The highlighter is created on the log's document, which becomes its parent and owner.
    new LogSpellHighlighter(log, Dictionary::forLocale(QLocale()));
    // Typing takes the format of the text before the insertion point; after an installer line
    // that would make the player's words the installer's.
    QObject::connect(log, &QTextEdit::currentCharFormatChanged, log, [log](const QTextCharFormat& format) {
        // While a selection exists the format is left alone, so selected installer text keeps its
        // mark.
        if (!isInstallerText(format) || log->textCursor().hasSelection())
            return;
        QTextCharFormat typed = format;
        typed.clearProperty(kInstallerTextProperty);
        log->setCurrentCharFormat(typed);
    });
}

} // namespace hv
