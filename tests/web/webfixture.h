// The fixture of the web tests: the real main window in a fixture home, with the project
// server pointed at a loopback server that serves the latest-version file.
#pragma once

#include <QByteArray>
#include <algorithm>
#include <QList>
#include <QString>

#include "app/settings.h"
#include "support/loopbackserver.h"
#include "support/wmainfixture.h"

namespace webtest {

using testsupport::RecordedRequest;
using testsupport::Reply;

class WebFixture : public testsupport::WMainFixture {
protected:
    void SetUp() override
    {
        WMainFixture::SetUp();
        ASSERT_TRUE(server.isListening());
        settings::setSiteurl(server.url());
    }

    // The requests the server saw for `path` (the target before "?"), in arrival order.
    QList<RecordedRequest> requestsFor(const QByteArray& path) const
    {
        QList<RecordedRequest> found;
        for (const RecordedRequest& request : server.requests()) {
            if (request.path() == path)
                found.append(request);
        }
        return found;
    }

    bool waitForRequestsFor(const QByteArray& path, int count)
    {
        return waitFor([&] { return requestsFor(path).size() >= count; });
    }

    // The header lines every request of the installer carries, and no others.
    void expectInstallerHeaders(const RecordedRequest& request) const
    {
        QList<QByteArray> names;
        for (const auto& header : request.headers)
            names.append(header.first.toLower());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (QList<QByteArray>{"accept", "accept-language", "host"})) << request.raw.constData();
        EXPECT_EQ(request.header("Accept"), "*/*");
        EXPECT_EQ(request.header("Accept-Language"), "en");
        EXPECT_EQ(request.header("Host"), "127.0.0.1:" + QByteArray::number(server.port()));
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.version, "HTTP/1.0");
    }

    testsupport::LoopbackServer server;
};

} // namespace webtest
