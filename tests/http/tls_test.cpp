// TLS certificates are verified: a server with a self-signed certificate is refused before
// any request reaches it.
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include "recordingclient.h"

using namespace httptest;

namespace {

TEST(Tls, SelfSignedCertificateIsRefused)
{
    if (!QSslSocket::supportsSsl())
        GTEST_SKIP() << "Qt has no TLS backend here, so no TLS test server can be made";
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        GTEST_SKIP() << "the openssl tool is needed to make a test certificate";

    TempFolder folder;
    const QString keyPath = folder.path() + QStringLiteral("/key.pem");
    const QString certPath = folder.path() + QStringLiteral("/cert.pem");
    QProcess make;
    make.start(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                         "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                         keyPath, "-out", certPath});
    // RSA key generation can be slow on a loaded machine, so the process gets up to 60 seconds.
    ASSERT_TRUE(make.waitForFinished(60000));
    ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();

    QFile keyFile(keyPath);
    QFile certFile(certPath);
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly));
    ASSERT_TRUE(certFile.open(QIODevice::ReadOnly));
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(certFile.readAll(), QSsl::Pem));
    config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa, QSsl::Pem));
    // The server does not ask the client for a certificate; only the client's check of the
    // server's certificate is under test.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);

    QSslServer server;
    server.setSslConfiguration(config);
    int handshakesStarted = 0;
    QObject::connect(&server, &QSslServer::startedEncryptionHandshake, [&] { ++handshakesStarted; });
    // Port 0 lets the system choose a free port, which the URL then reads back through
    // serverPort().
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));

    // Both spellings are set so that a proxy configured in the environment cannot take the
    // connection and hide the server's certificate from the client.
    qputenv("no_proxy", "127.0.0.1");
    qputenv("NO_PROXY", "127.0.0.1");
    RecordingClient client;
    client.get(QStringLiteral("https://127.0.0.1:%1/dl/Hearthvale.zip").arg(server.serverPort()));
    ASSERT_TRUE(client.waitForEnd());
    ASSERT_EQ(client.events().size(), 1);
    EXPECT_EQ(client.events()[0].kind, Event::Error);
    EXPECT_EQ(client.events()[0].code, CURLE_PEER_FAILED_VERIFICATION)
        << client.events()[0].message.toStdString();
    // One started handshake proves the failure came from the certificate check after the client
    // reached this server, not from a failed connection.
    EXPECT_EQ(handshakesStarted, 1) << "the client reached the server's certificate";
    // No request went through: no connection finished its handshake with data waiting.
    while (QTcpSocket* socket = server.nextPendingConnection())
        EXPECT_EQ(socket->bytesAvailable(), 0);
}

} // namespace
