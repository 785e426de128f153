// Small helpers shared by detection, the archive searches and the configuration edits.
#pragma once

#include <QString>

#include "platform/files.h"

namespace archivefiles {

// Whether the item is a regular file (a link is followed to its target). Folders, named pipes,
// sockets and devices are not: nothing may try to open them as an archive or a text file, since
// opening a named pipe for reading waits for a writer.
bool isRegularFile(const platform::FileRef& file);

// The version text carried by a name such as "hearthvale4.3.2.zip": the name without its first
// ten and its last four characters. A name of fourteen characters or fewer gives the empty text
// (for eleven to thirteen characters the two cuts would overlap).
QString versionTextOfName(const QString& name);

} // namespace archivefiles
