// Shared helpers of the zip tests: a fresh temporary folder per test and small file tools
// that never follow links.
#pragma once

#include "platform/files.h"
#include "support/zipfixture.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/stat.h>
#include <zip.h>

// Readable failure messages for texts and lists of texts.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace ziptest {

// One member read straight through libzip, to check what the component wrote.
struct RawMember {
    bool found = false;
    QByteArray data;
    zip_uint64_t compressedSize = 0;
    zip_uint16_t method = 0;
    time_t modified = 0;
    zip_uint32_t attributes = 0;
};
RawMember readRaw(const QString& archivePath, const char* name);

// Text that deflates well, `size` bytes of it.
QByteArray compressible(int size);

class ZipTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString path(const QString& relative) const { return m_dir.path() + u'/' + relative; }
    platform::FileRef ref(const QString& relative) const { return platform::FileRef::fromPath(path(relative)); }

    // Writes a file (making its folders); folders and links likewise.
    void makeFile(const QString& relative, const QByteArray& data) const;
    void makeFolder(const QString& relative) const;
    void makeLink(const QString& relative, const QString& target) const;

    QByteArray fileData(const QString& relative) const { return testsupport::readBytes(path(relative)); }
    bool exists(const QString& relative) const;   // without following a link
    bool isLink(const QString& relative) const;
    QString linkTarget(const QString& relative) const;
    mode_t permissions(const QString& relative) const; // the 07777 bits, without following

    // Every item below `relative`, as paths relative to it, sorted: folders end with "/",
    // links read "path -> target".
    QStringList listing(const QString& relative) const;

private:
    void list(const QString& relative, const QString& prefix, QStringList& items) const;
    QTemporaryDir m_dir;
};

} // namespace ziptest
