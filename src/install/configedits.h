// The two edits of config-custom.txt in mods/hearthvale-custom, apart from the window's
// controls: the installation applies the player's choices through them, and so does the next
// start when it finishes an installation that was cut short.
#pragma once

#include <QByteArray>
#include <QString>

#include "platform/files.h"

class QComboBox;

namespace configedits {

// What an edit did.
enum class Rewrite { Done, NoCustomFolder, NotDone };

// The edits chosen for one installation.
struct Choices {
    QByteArray fallbackLine; // "fallback_language=..."; empty: the language is left alone
    bool oldBlockIds = false;
};

// The fallback line that the popup's selected row asks for: "fallback_language=en" for row 1,
// "=fr" for row 2, "=" + the row's text from row 3 on; empty for row 0 ("Don't change").
QByteArray fallbackLineOf(const QComboBox* popup);

// Every "fallback_language=" line becomes `fallbackLine`; without one, two comment lines and
// `fallbackLine` are appended.
Rewrite setFallbackLanguage(const platform::FileRef& minecraftFolder, const QByteArray& fallbackLine);
// The identifier lines are dropped, every other line is trimmed, and the identifier block is
// appended.
Rewrite setOldBlockIds(const platform::FileRef& minecraftFolder);

// The log line of an edit: the update, or why the file could not be edited; empty for none.
QString logLine(Rewrite rewrite);

// Both edits in their order, as `choices` asks; the log lines they give.
QStringList apply(const platform::FileRef& minecraftFolder, const Choices& choices);

} // namespace configedits
