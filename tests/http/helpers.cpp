/*
 * Helpers shared by the HTTP tests: a loopback port with no listener, a temporary folder that
 * lives as long as its object, whole-file read and write through a FileRef's absolute path, and
 * reproducible pseudo-random bodies. The folder path is kept as a string, and the folder is
 * deleted only in the destructor.
 */
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

#include "recordingclient.h"

namespace httptest {

quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    // Closing frees the port the system picked, so a connection to it right after is refused.
    server.close();
    return port;
}

TempFolder::TempFolder()
{
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/httptest-XXXXXX"));
    // Without this, the QTemporaryDir would delete the new folder as soon as the constructor
    // returns; the destructor removes it instead.
    dir.setAutoRemove(false);
    m_path = dir.path();
}

TempFolder::~TempFolder()
{
    if (!m_path.isEmpty())
        QDir(m_path).removeRecursively();
}

QByteArray readAll(const FileRef& file)
{
    QFile f(file.absolutePath());
    // A missing or unreadable file gives an empty array, the same as an empty file.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void writeFile(const FileRef& file, const QByteArray& data)
{
    QFile f(file.absolutePath());
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(data);
}

QByteArray patternBytes(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    // A fixed start value makes every call give the same bytes, so patternBytes(n) is always a
    // prefix of patternBytes(m) for n < m, and tests can compare a body with body.left(k).
    quint32 x = 2463534242u;
    for (qsizetype i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = char(x & 0xFF);
    }
    return data;
}

} // namespace httptest
