// An exception that leaves an event handler: HearthvaleInstaller::notify hands it to the crash
// handler, and the event loop goes on.
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

#include "app/hearthvaleinstaller.h"
#include "crashfixture.h"

namespace crashtest {
namespace {

// An object whose own event handler throws for user events.
class ThrowingObject : public QObject {
public:
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User)
            throw platform::NilObjectException(QStringLiteral("route"));
        return QObject::event(e);
    }
};

struct Route {
    const char* name;
    // Arranges for an exception to leave an event handler once the loop runs.
    std::function<void(QObject* owner)> arrange;
};

void throwFromHandler()
{
    throw platform::NilObjectException(QStringLiteral("route"));
}

const Route routes[] = {
    {"QueuedCall", [](QObject*) { QTimer::singleShot(0, [] { throwFromHandler(); }); }},
    {"TimerEvent", [](QObject*) { QTimer::singleShot(1, [] { throwFromHandler(); }); }},
    {"SignalToSlot",
     [](QObject* owner) {
         auto* timer = new QTimer(owner);
         timer->setSingleShot(true);
         QObject::connect(timer, &QTimer::timeout, [] { throwFromHandler(); });
         timer->start(0);
     }},
    {"PostedEvent",
     [](QObject* owner) {
         auto* target = new ThrowingObject;
         target->setParent(owner);
         QCoreApplication::postEvent(target, new QEvent(QEvent::User));
     }},
    {"SentEvent",
     [](QObject* owner) {
         // A handler that sends an event synchronously: the exception leaves the inner
         // delivery, and the outer handler goes on.
         auto* target = new ThrowingObject;
         target->setParent(owner);
         QTimer::singleShot(0, owner, [target] {
             QEvent user(QEvent::User);
             QCoreApplication::sendEvent(target, &user);
         });
     }},
};

void PrintTo(const Route& route, std::ostream* os)
{
    *os << route.name;
}

class EventLoopRoute : public CrashTest, public ::testing::WithParamInterface<Route> {};

TEST_P(EventLoopRoute, ReachesTheHandlerAndTheLoopGoesOn)
{
    ASSERT_NE(HearthvaleInstaller::instance(), nullptr) << "test_crash must run with its own main()";

    QObject owner;
    QEventLoop loop;
    bool wentOn = false;
    GetParam().arrange(&owner);
    // Comes after the throwing event (a later timer), so it runs only if the loop went on.
    QTimer::singleShot(20, &loop, [&] {
        wentOn = true;
        loop.exit(0);
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, &loop, [&] { loop.exit(99); });
    watchdog.start(30000);

    EXPECT_EQ(loop.exec(), 0);
    EXPECT_TRUE(wentOn);

    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown().front().message, QStringLiteral("Internal Error (exception)"));
    EXPECT_TRUE(shown().front().explanation.startsWith(QStringLiteral("Nil Object (route)\n\n")));

    // The system-log line carries the stack of the throw: through Qt's event delivery.
    const QStringList lines = systemTexts();
    ASSERT_EQ(lines.size(), 1);
    const QString prefix = QStringLiteral("Internal Error (exception). Nil Object (route). ");
    ASSERT_TRUE(lines.first().startsWith(prefix)) << lines.first().toStdString();
    const QStringList frames = lines.first().mid(prefix.size()).split(QStringLiteral("; "));
    EXPECT_GT(frames.size(), 3);
    bool qtFrame = false;
    for (const QString& frame : frames)
        qtFrame = qtFrame || (frame.endsWith(QStringLiteral("(libQt6Core.so.6)")) && frame.contains(QStringLiteral("::")));
    EXPECT_TRUE(qtFrame) << lines.first().toStdString();

    // The report holds the same frames, one per line after "Stack trace:".
    const QStringList files = desktopFiles();
    ASSERT_EQ(files.size(), 1);
    const QString report = QString::fromUtf8(readDesktopFile(files.first()));
    EXPECT_TRUE(report.endsWith(QStringLiteral("Stack trace:\n") + frames.join(QLatin1Char('\n')) + QLatin1Char('\n')));
}

INSTANTIATE_TEST_SUITE_P(Routes, EventLoopRoute, ::testing::ValuesIn(routes),
                         [](const ::testing::TestParamInfo<Route>& info) { return std::string(info.param.name); });

// Ignore keeps the application going: two errors in one run of the loop give two dialogs.
TEST_F(CrashTest, TwoErrorsInOneLoopGiveTwoDialogs)
{
    QEventLoop loop;
    QTimer::singleShot(0, [] { throwFromHandler(); });
    QTimer::singleShot(0, [] { throw std::out_of_range("second"); });
    QTimer::singleShot(20, &loop, [&] { loop.exit(0); });
    EXPECT_EQ(loop.exec(), 0);
    ASSERT_EQ(shown().size(), 2u);
    EXPECT_TRUE(shown().back().explanation.startsWith(QStringLiteral("Out Of Bounds (second)\n\n")));
}

} // namespace
} // namespace crashtest
