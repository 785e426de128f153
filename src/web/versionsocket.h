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

    // The most of the latest-version file that is read; a longer reply is read as one cut
    // short after this many bytes.
    static constexpr qint64 kFileLimit = 64 * 1024;

protected:
    // Every reply that ends is read, whatever its status, up to its first kFileLimit bytes:
    // line 1 is the latest version, line 2 the release date, lines 5 onward the change notes.
    void Event_PageReceived(const QString& url, int httpStatus, const platform::http::Headers& headers,
                            const QByteArray& content) override;
};
