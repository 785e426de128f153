// The two edits of config-custom.txt in mods/hearthvale-custom, apart from the window's
// controls: the installation applies the player's choices through them, and so does the next
// start when it finishes an installation that was cut short.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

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

// Called with the digest (configDigest()) of an edit's finished file just before that file
// replaces config-custom.txt.
using BeforeReplace = std::function<void(const QByteArray& digest)>;

// Every "fallback_language=" line becomes `fallbackLine`; without one, two comment lines and
// `fallbackLine` are appended.
Rewrite setFallbackLanguage(const platform::FileRef& minecraftFolder, const QByteArray& fallbackLine,
                            const BeforeReplace& beforeReplace = {});
// The identifier lines are dropped, every other line is trimmed, and the identifier block is
// appended.
Rewrite setOldBlockIds(const platform::FileRef& minecraftFolder, const BeforeReplace& beforeReplace = {});

// The digest of the content of the file that the edits replace (config-custom.txt, or the file
// that it links to); "-" when there is none or it cannot be read.
QByteArray configDigest(const platform::FileRef& minecraftFolder);

// The log line of an edit: the update, or why the file could not be edited; empty for none.
QString logLine(Rewrite rewrite);

// Both edits in their order, as `choices` asks; the log lines they give. The edits are numbered
// 1 (the language) and 2 (the identifiers); those before `firstEdit` are passed over. `noting`
// is called with an edit's number and its file's digest just before that file takes its place.
QStringList apply(const platform::FileRef& minecraftFolder, const Choices& choices, int firstEdit = 1,
                  const std::function<void(int edit, const QByteArray& digest)>& noting = {});

} // namespace configedits
