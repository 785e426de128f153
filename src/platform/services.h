// Small platform services: the browser, the logs, the tick counter, the OS version, the clock
// and the cooperative yield point. Tests replace the outward-facing ones with recorders.
#pragma once

#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

namespace platform {

// Opens `url` in the default browser (Qt's desktop services).
void openUrl(const QString& url);
// Tests: record instead of opening. Pass {} to restore.
void setOpenUrlHandler(std::function<void(const QString&)> handler);

// The system log (syslog, identity "hearthvale-installer") with the system's level number,
// and the debug log (stderr and syslog at debug priority). Levels: 1000 or less LOG_DEBUG,
// 1001 LOG_INFO, 1002 LOG_NOTICE, 1003 and 1004 LOG_ERR, 1005 LOG_CRIT, 1006 LOG_ALERT,
// 1007 and above LOG_EMERG.
void systemLog(int level, const QString& line);
void debugLog(const QString& line);
// Tests: record instead of writing. Pass {} to restore.
void setLogHandlers(std::function<void(int, const QString&)> system,
                    std::function<void(const QString&)> debug);

// Sixtieths of a second since an arbitrary start (the monotonic clock's, about the
// machine's start), never going back.
qint64 ticks();
void setTicksSource(std::function<qint64()> source);  // tests; {} restores

// The OS version for a Gestalt selector; there is no answer on Linux.
std::optional<qint32> gestalt(const QString& selector);

// The current local date and time as "YYYY-MM-DD HH:MM:SS".
QString sqlDateTime();
// Tests: the local date and time that sqlDateTime reads instead of the system clock. Pass {}
// to restore.
void setDateTimeSource(std::function<QDateTime()> source);

// The cooperative yield point that long loops pass. It runs nothing: letting the event loop
// run there could deliver a timer tick or a click that starts a second search or
// installation inside the first.
void yieldPoint();

// Fixes the process's time zone for the rest of its run: when $TZ is unset it is set to the
// system's zone file, so that converting a time no longer looks at that file again (the C
// library does at every conversion while $TZ is unset; reading an archive converts the time
// of every member). Called once at start, before any other thread runs.
void settleTimeZone();

} // namespace platform
