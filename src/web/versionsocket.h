// VersionSocket: reads the latest-version file of the project server.
#pragma once

#include "platform/http/httpclient.h"

class VersionSocket : public platform::http::HttpClient {
    Q_OBJECT
public:
    using HttpClient::HttpClient;

    // A new VersionSocket that GETs siteurl + "/lastversion/" + loc.lang + ".txt". It is a
    // child of the main window and lives until its request has ended (or the window goes).
    static void startRequest();

    // The longest latest-version file that is read; a longer reply is taken as no reply.
    static constexpr qint64 kFileLimit = 64 * 1024;

protected:
    // Every reply that ends within kFileLimit bytes is read, whatever its status: line 1 is
    // the latest version, line 2 the release date, lines 5 onward the change notes.
    void Event_PageReceived(const QString& url, int httpStatus, const platform::http::Headers& headers,
                            const QByteArray& content) override;
};
