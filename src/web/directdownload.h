// DirectDownload: the HTTP client that fetches the latest Hearthvale archive into the
// download folder, showing its progress in WDownload.
#pragma once

#include "platform/http/httpclient.h"

class DirectDownload : public platform::http::HttpClient {
    Q_OBJECT
public:
    using HttpClient::HttpClient;

    // Seconds without a byte after which a transfer counts as failed (the player is told and
    // the progress window closes). 60 unless changed; tests make it short.
    static int stallTimeoutSeconds();
    static void setStallTimeoutSeconds(int seconds);

protected:
    // Progress window: bar and megabyte counter.
    void Event_ReceiveProgress(qint64 bytesReceived, qint64 totalBytes) override;
    // Status 200, the connection closed in order, when announced exactly Content-Length bytes,
    // and the body a zip archive that passes libzip's consistency check: the ".zip.dl" file
    // takes its final name and becomes the window's Hearthvale archive, the progress window
    // closes and the success is reported. Anything else: the file stays as it is, an archive
    // of the final name is left untouched, the progress window closes and the player is told
    // why (the status, a reply cut short, or a whole reply that is no readable archive).
    void Event_DownloadComplete(const QString& url, int httpStatus, const platform::http::Headers& headers,
                                const platform::FileRef& file) override;
    // No reply at all (refused, broken, stalled, file not writable): the progress window
    // closes and the player is told why.
    void Event_Error(int code, const QString& message) override;
};
