// The first look at a file that may be a zip archive: could the folder tree that ZipArchive
// builds for it have a given child at its root, or below its first item? Read straight from
// the end records and the central directory, in bounded pieces, without building anything
// and without allocating per member, so that an archive of a million members costs one read
// of its central directory and a few fixed buffers.
//
// The answer is "no" or "maybe". "No" is given only where the window's own reading (the
// archive opened with libzip through ZipArchive, its names decoded through Qt, its folder tree
// asked: archivefiles::openAndAsk) could not give "yes"; "maybe" is to be settled by opening
// it. So a difference between this reader and that reading can only cost time, never change a
// verdict:
// - No end-record signature where libzip looks for one (the last 65,577 bytes, with room for
//   the whole record): libzip refuses the file too, so every answer is "no". An empty file
//   opens as an empty archive: "no".
// - More than one signature there (libzip would try each and choose), or anything this reader
//   refuses (offsets or sizes outside the file or past the end record, counts that do not fit,
//   truncated or unknown records, a record that reaches past the directory, a UTF-8 flag on a
//   name that is not UTF-8, an extra field that runs over): every answer is "maybe". Where libzip
//   would refuse the file as well, opening it costs little and answers "no".
// - Records are chosen as libzip 1.7 chooses them: the Zip64 end record (through its locator,
//   found right before the end record) replaces the end record's counts entirely; entries are
//   read one after the other from the directory's start until its declared size is used up
//   (a count short by a multiple of 65,536 is Info-ZIP's way past 65,535 entries without
//   Zip64).
// - Names are decoded as libzip and ZipArchive decode them: NUL bytes read as blanks, the
//   Info-ZIP Unicode path field (0x7075) replaces a name whose CRC it matches when it is itself
//   UTF-8, a name is taken as UTF-8 when its bytes have the shape of UTF-8 and as CP437
//   otherwise, and the result goes through QString::fromUtf8. That drops a byte-order mark
//   (EF BB BF) at the very start of the name, and only there (one inside the name, at the
//   start of a later component or a second one in a row, stays as U+FEFF, which equals no
//   printable ASCII character): a name taken as UTF-8 that begins with one makes every
//   answer "maybe" (a CP437 name decodes to no byte-order mark). Names are compared with the
//   system's comparison (platform::text) one character at a time; no character of CP437 other
//   than plain ASCII is equal to a printable ASCII character, and a malformed UTF-8 sequence
//   (which becomes U+FFFD) equals none (the tests check both against libzip and Qt).
// - The tree: members under "__MACOSX/" are hidden; every other member's first path
//   component is a child of the root; item 0 of the root is the first component of the first
//   member not hidden, and it is a folder only when that member has a further component or is
//   a folder itself (a trailing "/", or Unix folder attributes); its children are the second
//   components of members whose first component is exactly its name. Where exactness cannot be
//   told without the CP437 table (a non-ASCII first component in a CP437 name) the answer is
//   "maybe".
// Only targets of printable ASCII are looked for; any other target is answered "maybe".
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <vector>

namespace platform::zip {

enum class Look { No, Maybe };

struct FirstLookQuestions {
    QStringList rootNames;      // has the root a direct child of this name?
    QStringList firstItemNames; // has item 0 of the root a direct child of this name?
};

struct FirstLookAnswers {
    std::vector<Look> root;      // one per root name, in order
    std::vector<Look> firstItem; // one per first-item name, in order
};

// Looks at the regular file open as `fd`, whose size is `size` bytes; reads nothing outside
// [0, size).
FirstLookAnswers firstLook(int fd, qint64 size, const FirstLookQuestions& questions);

} // namespace platform::zip
