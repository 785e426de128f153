// An installation run by a child process (see childprocess.h), to kill it at any moment or to
// run two at once. The child works in the home that the parent's FixtureHome set up (the
// environment is inherited) and answers every dialog with its action button.
//
//   // in the test program, once:
//   TEST(InstallChild, Run) { testsupport::runInstallationInChild(); }
//   // in a test:
//   testsupport::ChildProcess child("InstallChild.Run",
//       testsupport::installChildEnvironment("hearthvale", archive, minecraft, result));
//   child.killAfter(30000);
#pragma once

#include <QByteArray>
#include <QMap>
#include <QStringList>

#include "platform/files.h"

namespace testsupport {

// The environment that tells the child what to do: `kind` is "forge" or "hearthvale";
// `archive` becomes forgefile or hearthvalefile; `minecraft` is the Minecraft folder; what the
// run showed is written to `result` when it ends (see readInstallationResult). `siteurl` is the
// project server (empty: a closed loopback port, so reports go nowhere).
QMap<QByteArray, QByteArray> installChildEnvironment(const QByteArray& kind, const platform::FileRef& archive,
                                                     const platform::FileRef& minecraft,
                                                     const platform::FileRef& result,
                                                     const QString& siteurl = QString());

// More settings of the child, added to that environment: HEARTHVALE_TEST_KILL_AT_RENAME=N
// kills it at its Nth rename or exchange of names (platform/durable), before it is taken;
// HEARTHVALE_TEST_WAIT_AT_RENAME=N makes it wait there until it is killed, once it has written
// `result` with ".waiting" appended;
// HEARTHVALE_TEST_KEEP_CUSTOM=0 clears the box that keeps hearthvale-custom.

// The body of the child's test: skips unless it runs in a child. Builds the main window,
// sets the archive and the Minecraft folder, runs the installation, waits for its action report
// to leave, and writes the result file.
void runInstallationInChild();

// What a finished child wrote: "log: <line>" for each line of the action log written by the
// installation, "box: <text>" for each message box. Empty when the child wrote nothing (it was
// killed before its end).
QStringList readInstallationResult(const platform::FileRef& result);

} // namespace testsupport
