// What the archive searches learn about a file, kept while the file is unchanged.
//
// A verdict is judged once per version of a file and reused while the file stays that
// version: the same device and inode, size, and modification and change times to the
// nanosecond, as fstat tells them of the descriptor that was read. A file that changes,
// vanishes or comes back is judged afresh; so is one whose stamps are too fresh to tell a
// later change (platform::isRacyStamp): such a verdict serves once and is not kept.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

#include "platform/files.h"

namespace archivefiles {

enum class Question {
    RootHolds,      // the archive's root has a direct child called `name`
    FirstItemHolds, // item 0 of the root (the top-level item of the first member) has one
};

// Whether `file` (links followed) is a regular file that opens as a zip archive whose folder
// tree, as ZipArchive builds it, answers `question` for `name` with yes. False for a null
// reference, a missing file, a folder, a pipe or anything that is no readable zip archive.
bool holds(const platform::FileRef& file, Question question, const QString& name);

// The window's own reading of `file`, without the first look and without keeping anything: the
// file opened with ZipArchive, rootAnswers[i] whether its root has a direct child called
// rootNames[i], firstItemAnswers[i] whether item 0 of the root has one called
// firstItemNames[i] (both resized to their names; all false when the file does not open as an
// archive). holds() settles with it whatever the first look leaves open; the fuzz target of
// the first look checks the first look against it.
void openAndAsk(const platform::FileRef& file, const QStringList& rootNames, const QStringList& firstItemNames,
                std::vector<bool>& rootAnswers, std::vector<bool>& firstItemAnswers);

// Drops every kept verdict; nothing needs it for correctness.
void clearVerdicts();
// How many times a file has been judged (opened and read) so far; tests use it to tell a
// verdict reused from one judged afresh.
long judgements();

} // namespace archivefiles
