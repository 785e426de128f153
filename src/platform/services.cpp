/*
 * Gives the program its outside-world services: opening a URL, a system log and a debug log, a
 * tick clock and the current date and time. Each of these has a std::function seam held in a
 * function-local static. When a seam is set, the call goes only to it. Otherwise the system
 * default runs.
 */
#include "platform/services.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QUrl>

#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace platform {
namespace {

std::function<void(const QString&)>& urlHandler()
{
    static std::function<void(const QString&)> handler;
    return handler;
}

std::function<void(int, const QString&)>& systemLogHandler()
{
    static std::function<void(int, const QString&)> handler;
    return handler;
}

std::function<void(const QString&)>& debugLogHandler()
{
    static std::function<void(const QString&)> handler;
    return handler;
}

std::function<QDateTime()>& dateTimeSource()
{
    static std::function<QDateTime()> source;
    return source;
}

std::function<qint64()>& ticksSource()
{
    static std::function<qint64()> source;
    return source;
}

void openSystemLog()
{
    // The lambda runs once, on the first log call that reaches syslog, so the identity and LOG_PID
    // apply to every later syslog call.
    static const bool opened = [] {
        ::openlog("hearthvale-installer", LOG_PID, LOG_USER);
        return true;
    }();
    (void)opened;
}

// Levels up to 1000 are debug, and 1001 to 1006 rise through info, notice, err (both 1003 and
// 1004), crit and alert. Anything above 1006 is emerg, so 1004 gives LOG_ERR.
int syslogPriority(int level)
{
    if (level <= 1000)
        return LOG_DEBUG;
    switch (level) {
    case 1001:
        return LOG_INFO;
    case 1002:
        return LOG_NOTICE;
    case 1003:
    case 1004:
        return LOG_ERR;
    case 1005:
        return LOG_CRIT;
    case 1006:
        return LOG_ALERT;
    default:
        return LOG_EMERG;
    }
}

} // namespace

void openUrl(const QString& url)
{
    if (urlHandler()) {
        urlHandler()(url);
        return;
    }
    QDesktopServices::openUrl(QUrl(url));
}

void setOpenUrlHandler(std::function<void(const QString&)> handler)
{
    urlHandler() = std::move(handler);
}

void systemLog(int level, const QString& line)
{
    if (systemLogHandler()) {
        systemLogHandler()(level, line);
        return;
    }
    openSystemLog();
    ::syslog(syslogPriority(level), "%s", line.toUtf8().constData());
}

void debugLog(const QString& line)
{
    if (debugLogHandler()) {
        debugLogHandler()(line);
        return;
    }
    // Converted once, the same UTF-8 bytes go both to stderr and, at LOG_DEBUG, to the system log.
    const QByteArray bytes = line.toUtf8();
    std::fprintf(stderr, "%s\n", bytes.constData());
    std::fflush(stderr);
    openSystemLog();
    ::syslog(LOG_DEBUG, "%s", bytes.constData());
}

void setLogHandlers(std::function<void(int, const QString&)> system,
                    std::function<void(const QString&)> debug)
{
    // Passing an empty function restores the default for that log.
    systemLogHandler() = std::move(system);
    debugLogHandler() = std::move(debug);
}

qint64 ticks()
{
    if (ticksSource())
        return ticksSource()();
    QElapsedTimer timer;
    timer.start();
    // Counts sixtieths of a second: 1500 ms gives 1500 * 60 / 1000 = 90 ticks.
    return timer.msecsSinceReference() * 60 / 1000;
}

void setTicksSource(std::function<qint64()> source)
{
    ticksSource() = std::move(source);
}

std::optional<qint32> gestalt(const QString&)
{
    return std::nullopt;
}

QString sqlDateTime()
{
    // The string has zero-padded fields and a 24-hour clock.
    const QDateTime now = dateTimeSource() ? dateTimeSource()() : QDateTime::currentDateTime();
    return now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

void setDateTimeSource(std::function<QDateTime()> source)
{
    dateTimeSource() = std::move(source);
}

void yieldPoint() {}

void settleTimeZone()
{
    // This runs only when TZ is unset. The 0 passed to setenv keeps any TZ set in the meantime,
    // and tzset makes later local-time conversions read the new value.
    if (!std::getenv("TZ")) {
        ::setenv("TZ", ":/etc/localtime", 0);
        ::tzset();
    }
}

} // namespace platform
