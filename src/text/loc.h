// The installer's user-visible texts: captions, status texts, log lines, message-box and dialog texts.
//
// Each accessor asks Qt's translation system for its key "loc.<name>" (context "loc") on every
// call and returns the translation unchanged when one is installed, otherwise the built-in English
// text. Nothing is cached. Texts ending in a blank (or ": ") are prefixes the caller completes
// directly with a path, version or error text. "<0>" / "<1>" placeholders are left for the caller.
#pragma once

#include <QString>

namespace loc {

QString attemptingtoload();
// The language code of the texts in use ("en").
QString lang();
QString nohearthvalefound();
QString selectfile();
QString download();
QString install();
QString leavehearthvalecustom();
QString fallback();
// Three rows joined by carriage returns (no CR after the last): keep-as-is, English, French.
QString languages();
QString enjoyinghearthvale();
QString actionlog();
QString credits();
QString foundvalidforge();
QString hearthvaletooold();
QString nodownloadordesktopfound();
QString downloadinghearthvale();
QString minecraftfolderfound();
QString selectminecraftmanually();
QString selectforgearchive();
QString forgeinstalled();
QString foundvalidhearthvale();
QString forgearchivefound();
QString hearthvaleuptodate();
QString hearthvalenotinstalled();
QString hearthvalearchivefound();
QString selectfolderstring();
QString directdownload();
QString hearthvaleversionunknown();
QString hearthvaleoutofdate();
QString latestversion();
QString releasedon();
QString changes();
// English: the fixed prefix followed by the host name of settings::siteurl().
QString hearthvaleinfoloaded();
QString errorforgedelete();
QString errorforgearchiveopen();
QString forgeextracted();
QString errorminecraftopening();
QString minecraftextracted();
QString errorhvldelete();
QString minecraftbackup();
QString errormetainfdelete();
QString metainfdeleted();
QString errornewminecraftjar();
QString erroraddingfile();
QString errorcompressingminecraft();
QString errorminecraftclosure();
QString forgesuccess();
QString installanyway();
QString errorfolderextraction();
QString hearthvalesuccess();
QString updatedlanguages();
QString nohearthvalecustom();
QString useoldblockids();
// Holds "<0>" (the archive's version) and "<1>" (the installed version).
QString olderversionconfirm();
QString olderversionwarning();
QString hearthvalecancelled();
QString hearthvaleinstallconfirm();
QString hearthvaleinstallwarning();
QString errorhearthvaledelete();
QString hearthvaledeleted();
QString errorhearthvalecustomdelete();
QString hearthvalecustomdeleted();
QString hearthvalearchivedeleted();
QString folderextractioncomplete();

// The direct download's messages when it cannot start or does not complete.
// The latest version is not known, so there is nothing to download.
QString downloadversionunknown();
// The caller appends the version as received.
QString downloadversioninvalid();
// Holds "<0>": the HTTP status of a reply that is not the archive.
QString downloadhttperror();
// Holds "<0>" and "<1>": the bytes written and the bytes the server announced.
QString downloadincomplete();
// A reply that came whole but holds no zip archive that can be read.
QString downloadnotarchive();
// The caller appends the transfer's error text.
QString downloadconnectionerror();
// Shown when another installer holds the Minecraft folder's installation lock.
QString installationrunning();
// Holds "<0>": the folder that keeps what a failed installation could not put back.
QString rollbackincomplete();
// Holds "<0>": the folder that keeps what an interrupted installation left, which the next start
// could neither complete nor undo.
QString installationnotcompleted();
// Hold "<0>": where the old hearthvale (or hearthvale-custom) folder of an installation that
// succeeded stays, when it could not be deleted after all.
QString hearthvalekeptin();
QString hearthvalecustomkeptin();

} // namespace loc
