// WMainFixture: a test fixture that builds the real main window inside a fixture home, with
// scripted dialogs, a recording browser and logs, and the project server pointed at a closed
// loopback port (so the version request of the open event fails at once).
//
//   class DetectionTest : public testsupport::WMainFixture {};
//   TEST_F(DetectionTest, FindsMinecraft) {
//       home().writeFile(".minecraft/bin/minecraft.jar", "...");
//       WMain* w = openWindow();
//       EXPECT_TRUE(w->minecraftok);
//   }
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "support/fixturehome.h"
#include "support/scripteddialogs.h"
#include "support/servicesrecorder.h"

class WMain;

namespace testsupport {

class WMainFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the window (layout, controls, Event_Open) on the first call; later calls return
    // the same window.
    WMain* openWindow();
    // The whole text of the action log.
    QString logText() const;
    // The lines of the action log (the last line end ends the last line).
    QStringList logLines() const;
    // Runs the event loop for a while (lets network events and timers arrive).
    static void pump(int milliseconds);
    // Runs the event loop until `done` is true or the deadline passes; returns `done()`.
    static bool waitFor(const std::function<bool()>& done, int timeoutMs = 10000);

    FixtureHome& home() { return *m_home; }
    ScriptedDialogs dialogs;
    std::unique_ptr<ServicesRecorder> services;

private:
    std::unique_ptr<FixtureHome> m_home;
    std::unique_ptr<DialogsScope> m_scope;
};

} // namespace testsupport
