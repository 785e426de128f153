// Helpers of the hostile-input tests: archives laid out byte by byte (members that lie, links,
// overlapping ranges), trees read back byte for byte, and the installation fixture (real main
// window, loopback project server, real failures) with the places these tests aim at.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

#include "platform/files.h"
#include "support/installfixture.h"
#include "support/installtestsupport.h"
#include "support/zipfixture.h"

namespace hostile {

using platform::FileRef;
using testsupport::RawZip;

// ---- Archives ----------------------------------------------------------------------------

using Members = std::vector<RawZip::Member>;

RawZip::Member fileMember(const QByteArray& name, const QByteArray& data);
RawZip::Member folderMember(const QByteArray& name); // "/" appended when missing
RawZip::Member linkMember(const QByteArray& name, const QByteArray& target);
QByteArray zipBytes(const Members& members);

// One record of the central directory of a well-formed archive.
struct CentralRecord {
    qint64 at = 0;          // offset of the record in the archive
    QByteArray name;
    quint32 crc = 0;
    quint32 compressedSize = 0;
    quint32 size = 0;
    quint32 localOffset = 0;
};
std::vector<CentralRecord> centralRecords(const QByteArray& archive);
// The record of the member called `name`; a record with `at` -1 when there is none.
CentralRecord centralRecord(const QByteArray& archive, const QByteArray& name);
void put32At(QByteArray& bytes, qint64 at, quint32 value);
// The member names of the archive at `file`, read with libzip directly (its consistency check
// on); empty when it does not open.
QStringList zipMembers(const FileRef& file);

// ---- Trees ---------------------------------------------------------------------------------

// The shared tree description (installtestsupport.h), with file contents byte for byte as
// Latin-1: "path" -> "dir" (an empty folder), "link:<target>", "fifo", "socket", "device", or the
// content of a file (files over 16 MiB by size and change time). Links are never followed.
using Tree = installtest::TreeLayout;
void makeTree(const FileRef& root, const Tree& layout);
Tree readTree(const FileRef& root);
// The same, leaving out every path that begins with one of `skipped` (relative to root).
Tree readTreeExcept(const FileRef& root, const QStringList& skipped);
// The differences between two trees, one line per path ("" when they are equal); long
// contents are shortened.
QString treeDiff(const Tree& expected, const Tree& actual);
// The names in a folder, hidden ones included, sorted.
QStringList namesIn(const FileRef& folder);

// ---- Real failures -------------------------------------------------------------------------

using installtest::Immutables;
using installtest::LogHook;
using installtest::TmpfsMount;

// ---- The fixture ---------------------------------------------------------------------------

using installtest::Report;

class HostileFixture : public installtest::InstallFixture {
protected:
    void SetUp() override;

    FileRef bin() { return minecraft().child(QStringLiteral("bin")); }
    FileRef jar() { return bin().child(QStringLiteral("minecraft.jar")); }
    FileRef backup() { return bin().child(QStringLiteral("minecraft-bck.jar")); }
    FileRef mods() { return minecraft().child(QStringLiteral("mods")); }
    // The work folders of the Forge installation that goes or went last.
    FileRef forgeWork() { return installtest::runWorkFolder(home().tmp(), QStringLiteral("Hearthvale_Forge")); }
    FileRef jarWork() { return installtest::runWorkFolder(home().tmp(), QStringLiteral("Hearthvale_MN")); }
    // Outside every folder the installer searches or writes.
    FileRef elsewhere() { return home().root().child(QStringLiteral("elsewhere")); }
    // Folders that hostile names and links aim at: above and beside the destinations.
    FileRef sentinel() { return home().root().child(QStringLiteral("sentinel")); }
};

} // namespace hostile
