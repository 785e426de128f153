// Spell checking of the action log: a Hunspell dictionary of the player's language and the
// highlighter that underlines the misspelt words the player typed.
//
// The installer's own lines (paths, file and archive names, its texts) are marked when
// `logaction` appends them, and the highlighter leaves marked text alone.
#pragma once

#include <QLocale>
#include <QSyntaxHighlighter>
#include <QString>
#include <QStringList>
#include <memory>

class QTextCharFormat;
class QTextEdit;

namespace hv {

// A Hunspell dictionary (the .aff and .dic files of one language).
class Dictionary {
public:
    // The dictionary of the locale's language (its full name first, such as fr_CA, then any of
    // its language), else an English one; null when none is installed. Dictionaries are loaded
    // once per run and shared.
    static std::shared_ptr<const Dictionary> forLocale(const QLocale& locale);
    // The folders searched for dictionaries; an empty list restores the system's folders.
    static void setFolders(const QStringList& folders);

    ~Dictionary();
    Dictionary(const Dictionary&) = delete;
    Dictionary& operator=(const Dictionary&) = delete;

    // The dictionary's name, such as "en_US".
    QString name() const { return m_name; }
    // True when the word is spelt right, or cannot be written in the dictionary's encoding.
    bool spell(const QString& word) const;

private:
    struct Handle;
    Dictionary(QString name, std::unique_ptr<Handle> handle);
    static std::shared_ptr<const Dictionary> load(const QString& folder, const QString& name);

    QString m_name;
    std::unique_ptr<Handle> m_handle;
};

// Underlines misspelt words (red wavy spell-check underline), except in text marked as the
// installer's own and in words holding digits or "_". No dictionary: no underlines.
class LogSpellHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    LogSpellHighlighter(QTextEdit* log, std::shared_ptr<const Dictionary> dictionary);

protected:
    void highlightBlock(const QString& text) override;

private:
    std::shared_ptr<const Dictionary> m_dictionary;
};

// Marks text that the installer writes into the log, so that spell checking skips it.
void markInstallerText(QTextCharFormat& format);
bool isInstallerText(const QTextCharFormat& format);

// Spell checking for the log in the language of the default locale. What the player types is
// never marked as the installer's, also where the insertion point follows installer text.
void enableSpellChecking(QTextEdit* log);

} // namespace hv
