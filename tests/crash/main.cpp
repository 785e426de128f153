// Entry point of test_crash. Unlike the shared test main, the application object here is the
// installer's own HearthvaleInstaller, so that an exception thrown by an event handler takes
// the real route: HearthvaleInstaller::notify -> Event_UnhandledException -> the crash handler.
//
// The shared main lives in the static library hearthvale_testsupport; the linker takes an
// archive member only for a symbol that is still undefined, so with main() defined here the
// shared one is not linked into this program.
#include <gtest/gtest.h>

#include "app/hearthvaleinstaller.h"

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    HearthvaleInstaller app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
