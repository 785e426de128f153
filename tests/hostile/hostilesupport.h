// Helpers of the hostile-input tests: archives laid out byte by byte (members that lie, links,
// overlapping ranges), trees read back as a map, real failures that are always undone, and a
// fixture with the real main window, scripted dialogs and a loopback project server.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "platform/files.h"
#include "support/loopbackserver.h"
#include "support/wmainfixture.h"
#include "support/zipfixture.h"

class QTextEdit;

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

// "path" -> what it is: "dir" (an empty folder), "link:<target>", "fifo", "socket", "device", or the
// content of a file, byte for byte as Latin-1 (files over 16 MiB by size and change time).
// Links are never followed.
using Tree = QMap<QString, QString>;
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

// chattr +i for one test; every flag set is cleared by clear() and the destructor.
class Immutables {
public:
    ~Immutables() { clear(); }
    bool add(const FileRef& item);
    void clear();

private:
    std::vector<QByteArray> m_paths;
};

// A tmpfs mounted on an existing folder for one test; unmounted by the destructor.
class TmpfsMount {
public:
    ~TmpfsMount() { unmount(); }
    bool mount(const FileRef& folder, const QByteArray& options);
    // New options (e.g. "size=1m", "ro") for the mounted file system.
    bool remount(const QByteArray& options, bool readOnly = false);
    void unmount();

private:
    QByteArray m_path;
};

// Calls `action` once, the first time `line` becomes the last line of `log`.
class LogHook {
public:
    LogHook(QTextEdit* log, const QString& line, std::function<void()> action);
    ~LogHook();
    bool fired() const { return *m_fired; }

private:
    QMetaObject::Connection m_connection;
    std::shared_ptr<bool> m_fired;
};

// ---- The fixture ---------------------------------------------------------------------------

struct Report {
    QString action;
    QString result;
    QString errormsg;
    bool operator==(const Report& other) const = default;
};
void PrintTo(const Report& report, std::ostream* os);

class HostileFixture : public testsupport::WMainFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens the window; logSinceMark() holds what the log gained after the last mark().
    WMain* start();
    void mark();
    QStringList logSinceMark() const;

    // The action reports the server has received, in order; waitForReports waits until at
    // least `count` have come, then a little longer so that an extra one would show.
    std::vector<Report> reports() const;
    std::vector<Report> waitForReports(size_t count);

    FileRef minecraft() { return home().at(QStringLiteral(".minecraft")); }
    FileRef bin() { return minecraft().child(QStringLiteral("bin")); }
    FileRef jar() { return bin().child(QStringLiteral("minecraft.jar")); }
    FileRef backup() { return bin().child(QStringLiteral("minecraft-bck.jar")); }
    FileRef mods() { return minecraft().child(QStringLiteral("mods")); }
    FileRef forgeWork() { return home().tmp().child(QStringLiteral("Hearthvale_Forge")); }
    FileRef jarWork() { return home().tmp().child(QStringLiteral("Hearthvale_MN")); }
    // Outside every folder the installer searches or writes.
    FileRef elsewhere() { return home().root().child(QStringLiteral("elsewhere")); }
    // Folders that hostile names and links aim at: above and beside the destinations.
    FileRef sentinel() { return home().root().child(QStringLiteral("sentinel")); }

    QString zlibSuffix() const;

    std::unique_ptr<testsupport::LoopbackServer> server;
    Immutables immutables;
    std::vector<std::unique_ptr<TmpfsMount>> mounts;

private:
    int m_mark = 0;
};

} // namespace hostile

void PrintTo(const QString& text, std::ostream* os);
