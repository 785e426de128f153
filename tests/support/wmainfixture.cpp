/*
 * Sets up each test's surroundings in order (fixture home, scripted dialogs, service recorder, an
 * unreachable site URL, an empty listing cache) and tears them down in reverse after destroying
 * the window. The helpers read the window's action log and spin the event loop in short slices.
 */
#include "support/wmainfixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTextEdit>
#include <QThread>

#include "app/pictures.h"
#include "app/settings.h"
#include "mainwindow/wmain.h"
#include "platform/files.h"

namespace testsupport {

void WMainFixture::SetUp()
{
    m_home = std::make_unique<FixtureHome>();
    m_scope = std::make_unique<DialogsScope>(dialogs);
    services = std::make_unique<ServicesRecorder>();
    // Nothing listens on port 1 of the loopback: requests fail at once.
    settings::setSiteurl(QStringLiteral("http://127.0.0.1:1"));
    platform::clearListingCache();
}

void WMainFixture::TearDown()
{
    // The window goes first, while the scripted dialogs and recorders it may still call remain
    // installed.
    WMain::destroyInstanceForTests();
    // Let dropped network clients finish and free themselves.
    pump(50);
    settings::setSiteurl(QString());
    m_scope.reset();
    services.reset();
    m_home.reset();
    platform::clearListingCache();
}

WMain* WMainFixture::openWindow()
{
    return WMain::instance();
}

QString WMainFixture::logText() const
{
    WMain* w = WMain::instance();
    return w->EFLog()->toPlainText();
}

QStringList WMainFixture::logLines() const
{
    QStringList lines = logText().split(QLatin1Char('\n'));
    // "a\nb\n" gives ["a", "b"]; an empty log gives an empty list rather than one empty line.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void WMainFixture::pump(int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    // Always runs the whole time, in passes of at most 10 ms of events followed by a 1 ms sleep.
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

bool WMainFixture::waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // The condition is checked before the deadline, so one already true returns at once even with
    // a zero timeout; on expiry it returns false without checking again.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

} // namespace testsupport
