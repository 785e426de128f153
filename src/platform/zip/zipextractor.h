// Extracts whole archives into folders.
#pragma once

#include "platform/files.h"

#include <QString>

namespace platform::zip {

class ExtractedFiles;

class ZipExtractor {
public:
    // Extracts every member of `archive` (the "__MACOSX/" ones excepted) below
    // `destinationFolder`, made when missing, at its path inside the archive. Stops at the
    // first failure and keeps its text: "File " + the member's path (the archive's own path
    // when the archive cannot be opened or the destination cannot be used) + ": " + the
    // reason. Nothing is ever written outside the destination.
    //
    // With `written`, every regular file written is recorded there and the archive is kept
    // open in it (see ExtractedFiles); it is cleared first, and holds nothing after a failure.
    bool extract(const FileRef& archive, const FileRef& destinationFolder, ExtractedFiles* written = nullptr);

    // The text of the first failure of the last extraction; empty when there was none.
    QString errorText() const { return m_error; }

private:
    QString m_error;
};

} // namespace platform::zip
