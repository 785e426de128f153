#include "hostile/hostilesupport.h"

#include <QDir>
#include <QFile>
#include <QTextEdit>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include "app/settings.h"
#include "mainwindow/wmain.h"
#include "platform/zip/ziparchive.h"

void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace hostile {

// ---- Archives ----------------------------------------------------------------------------

RawZip::Member fileMember(const QByteArray& name, const QByteArray& data)
{
    return RawZip::deflated(name, data);
}

RawZip::Member folderMember(const QByteArray& name)
{
    RawZip::Member member = RawZip::stored(name.endsWith('/') ? name : name + '/', QByteArray());
    member.externalAttributes = quint32(S_IFDIR | 0755) << 16;
    return member;
}

RawZip::Member linkMember(const QByteArray& name, const QByteArray& target)
{
    RawZip::Member member = RawZip::stored(name, target);
    member.externalAttributes = quint32(S_IFLNK | 0777) << 16;
    return member;
}

QByteArray zipBytes(const Members& members)
{
    RawZip zip;
    for (const RawZip::Member& member : members)
        zip.add(member);
    return zip.bytes();
}

namespace {

quint32 get32(const QByteArray& bytes, qint64 at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

quint16 get16(const QByteArray& bytes, qint64 at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
    return quint16(p[0] | p[1] << 8);
}

} // namespace

void put32At(QByteArray& bytes, qint64 at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((value >> (8 * i)) & 0xff);
}

std::vector<CentralRecord> centralRecords(const QByteArray& archive)
{
    std::vector<CentralRecord> records;
    const qint64 end = testsupport::findBytes(archive, QByteArray("PK\x05\x06", 4), true);
    if (end < 0)
        return records;
    const int count = get16(archive, end + 10);
    qint64 at = get32(archive, end + 16);
    for (int i = 0; i < count && at + 46 <= archive.size(); ++i) {
        CentralRecord record;
        record.at = at;
        record.crc = get32(archive, at + 16);
        record.compressedSize = get32(archive, at + 20);
        record.size = get32(archive, at + 24);
        const int nameLength = get16(archive, at + 28);
        const int extraLength = get16(archive, at + 30);
        const int commentLength = get16(archive, at + 32);
        record.localOffset = get32(archive, at + 42);
        record.name = archive.mid(at + 46, nameLength);
        records.push_back(record);
        at += 46 + nameLength + extraLength + commentLength;
    }
    return records;
}

CentralRecord centralRecord(const QByteArray& archive, const QByteArray& name)
{
    for (const CentralRecord& record : centralRecords(archive)) {
        if (record.name == name)
            return record;
    }
    CentralRecord none;
    none.at = -1;
    return none;
}

QStringList zipMembers(const FileRef& file)
{
    QStringList names;
    int error = 0;
    zip_t* archive = zip_open(file.nativePath().constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive)
        return names;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i)
        names << QString::fromUtf8(zip_get_name(archive, zip_uint64_t(i), 0));
    zip_discard(archive);
    return names;
}

// ---- Trees ---------------------------------------------------------------------------------

namespace {

bool makeParents(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 || QDir().mkpath(QFile::decodeName(path.left(slash)));
}

void readInto(const QByteArray& path, const QString& prefix, const QStringList& skipped, Tree& tree)
{
    QDir dir(QFile::decodeName(path));
    const QStringList names =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        const QByteArray child = path + '/' + QFile::encodeName(name);
        const QString relative = prefix.isEmpty() ? name : prefix + u'/' + name;
        if (std::any_of(skipped.begin(), skipped.end(), [&](const QString& s) { return relative.startsWith(s); }))
            continue;
        struct stat st;
        if (::lstat(child.constData(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            char target[8192];
            const ssize_t n = ::readlink(child.constData(), target, sizeof target);
            tree.insert(relative, QStringLiteral("link:") + QFile::decodeName(QByteArray(target, n < 0 ? 0 : int(n))));
        } else if (S_ISDIR(st.st_mode)) {
            const qsizetype before = tree.size();
            readInto(child, relative, skipped, tree);
            if (tree.size() == before)
                tree.insert(relative, QStringLiteral("dir"));
        } else if (S_ISFIFO(st.st_mode)) {
            tree.insert(relative, QStringLiteral("fifo"));
        } else if (S_ISSOCK(st.st_mode)) {
            tree.insert(relative, QStringLiteral("socket"));
        } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
            tree.insert(relative, QStringLiteral("device"));
        } else if (st.st_size > (1 << 24)) {
            // Large (sparse) files are told apart by size and change time only.
            tree.insert(relative, QStringLiteral("large:%1:%2").arg(st.st_size).arg(st.st_mtim.tv_nsec));
        } else {
            QFile file(QFile::decodeName(child));
            tree.insert(relative, file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll())
                                                                  : QStringLiteral("<unreadable>"));
        }
    }
}

} // namespace

void makeTree(const FileRef& root, const Tree& layout)
{
    QDir().mkpath(root.absolutePath());
    for (auto it = layout.begin(); it != layout.end(); ++it) {
        const QByteArray path = root.nativePath() + '/' + it.key().toUtf8();
        ASSERT_TRUE(makeParents(path)) << path.constData();
        const QString& what = it.value();
        if (what == QLatin1String("dir")) {
            ASSERT_TRUE(QDir().mkpath(QFile::decodeName(path))) << path.constData();
        } else if (what.startsWith(QLatin1String("link:"))) {
            ASSERT_EQ(::symlink(what.mid(5).toUtf8().constData(), path.constData()), 0)
                << path.constData() << ": " << std::strerror(errno);
        } else if (what == QLatin1String("fifo")) {
            ASSERT_EQ(::mkfifo(path.constData(), 0644), 0) << path.constData();
        } else {
            QFile file(QFile::decodeName(path));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.constData();
            file.write(what.toLatin1());
        }
    }
}

Tree readTree(const FileRef& root)
{
    return readTreeExcept(root, {});
}

Tree readTreeExcept(const FileRef& root, const QStringList& skipped)
{
    Tree tree;
    readInto(root.nativePath(), QString(), skipped, tree);
    return tree;
}

QString treeDiff(const Tree& expected, const Tree& actual)
{
    const auto shortened = [](const QString& what) {
        QString shown = what.left(60);
        for (QChar& ch : shown)
            if (ch.unicode() < 32)
                ch = u'.';
        return what.size() > 60 ? shown + QStringLiteral("...") : shown;
    };
    QString diff;
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        if (!actual.contains(it.key()))
            diff += QStringLiteral("gone: ") + it.key() + u'\n';
        else if (actual.value(it.key()) != it.value())
            diff += QStringLiteral("changed: ") + it.key() + QStringLiteral(" (") + shortened(actual.value(it.key()))
                    + QStringLiteral(")\n");
    }
    for (auto it = actual.begin(); it != actual.end(); ++it) {
        if (!expected.contains(it.key()))
            diff += QStringLiteral("new: ") + it.key().left(200) + QStringLiteral(" (") + shortened(it.value())
                    + QStringLiteral(")\n");
    }
    return diff;
}

QStringList namesIn(const FileRef& folder)
{
    return QDir(folder.absolutePath())
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// ---- Real failures -------------------------------------------------------------------------

namespace {

bool setImmutable(const QByteArray& path, bool on)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

} // namespace

bool Immutables::add(const FileRef& item)
{
    const QByteArray path = item.nativePath();
    if (!setImmutable(path, true))
        return false;
    m_paths.push_back(path);
    return true;
}

void Immutables::clear()
{
    for (auto it = m_paths.rbegin(); it != m_paths.rend(); ++it)
        setImmutable(*it, false);
    m_paths.clear();
}

bool TmpfsMount::mount(const FileRef& folder, const QByteArray& options)
{
    unmount();
    const QByteArray path = folder.nativePath();
    if (::mount("tmpfs", path.constData(), "tmpfs", 0, options.isEmpty() ? nullptr : options.constData()) != 0)
        return false;
    m_path = path;
    platform::clearListingCache();
    return true;
}

bool TmpfsMount::remount(const QByteArray& options, bool readOnly)
{
    if (m_path.isEmpty())
        return false;
    const unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
    return ::mount("tmpfs", m_path.constData(), "tmpfs", flags, options.isEmpty() ? nullptr : options.constData()) == 0;
}

void TmpfsMount::unmount()
{
    if (m_path.isEmpty())
        return;
    ::umount2(m_path.constData(), MNT_DETACH);
    m_path.clear();
    platform::clearListingCache();
}

LogHook::LogHook(QTextEdit* log, const QString& line, std::function<void()> action)
    : m_fired(std::make_shared<bool>(false))
{
    std::shared_ptr<bool> fired = m_fired;
    m_connection = QObject::connect(log, &QTextEdit::textChanged, log, [log, line, action, fired]() {
        if (*fired)
            return;
        QStringList lines = log->toPlainText().split(QLatin1Char('\n'));
        while (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        if (!lines.isEmpty() && lines.last() == line) {
            *fired = true;
            action();
        }
    });
}

LogHook::~LogHook()
{
    QObject::disconnect(m_connection);
}

// ---- The fixture ---------------------------------------------------------------------------

void PrintTo(const Report& report, std::ostream* os)
{
    *os << "{" << report.action.toStdString() << ", " << report.result.toStdString() << ", \""
        << report.errormsg.toStdString() << "\"}";
}

void HostileFixture::SetUp()
{
    WMainFixture::SetUp();
    server = std::make_unique<testsupport::LoopbackServer>();
    ASSERT_TRUE(server->isListening());
    // The version request of the open event gets no reply, so nothing of it reaches the log.
    server->route("/lastversion/en.txt", testsupport::Reply::closeWithoutReply());
    settings::setSiteurl(server->url());
    QDir().mkpath(elsewhere().absolutePath());
    QDir().mkpath(sentinel().child(QStringLiteral("inner")).absolutePath());
    testsupport::writeBytes(sentinel().child(QStringLiteral("keep.txt")), "sentinel");
}

void HostileFixture::TearDown()
{
    immutables.clear();
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it)
        (*it)->unmount();
    mounts.clear();
    WMainFixture::TearDown();
    server.reset();
}

WMain* HostileFixture::start()
{
    WMain* w = openWindow();
    mark();
    return w;
}

void HostileFixture::mark()
{
    m_mark = int(logLines().size());
}

QStringList HostileFixture::logSinceMark() const
{
    return logLines().mid(m_mark);
}

std::vector<Report> HostileFixture::reports() const
{
    std::vector<Report> found;
    for (const testsupport::RecordedRequest& request : server->requests()) {
        if (request.path() != "/php/installeraction.php")
            continue;
        Report report;
        for (const QByteArray& pair : request.query().split('&')) {
            const qsizetype equals = pair.indexOf('=');
            const QByteArray key = pair.left(equals);
            const QString value = QString::fromUtf8(QByteArray::fromPercentEncoding(pair.mid(equals + 1)));
            if (key == "action")
                report.action = value;
            else if (key == "result")
                report.result = value;
            else if (key == "errormsg")
                report.errormsg = value;
        }
        found.push_back(report);
    }
    return found;
}

std::vector<Report> HostileFixture::waitForReports(size_t count)
{
    testsupport::waitUntil([&] { return reports().size() >= count; }, 10000);
    testsupport::spinEventLoop(100);
    return reports();
}

QString HostileFixture::zlibSuffix() const
{
    return QStringLiteral(";zlib:") + platform::zip::ZipArchive::zlibVersion();
}

} // namespace hostile
