// The fixture of the tests that run installations (test_install, test_hostile): the real main
// window in a fixture home, the project server on the loopback (to see the action reports),
// and real failures that are undone before the home is removed.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "support/installtestsupport.h"
#include "support/loopbackserver.h"
#include "support/wmainfixture.h"

namespace installtest {

struct Report {
    QString action;
    QString result;
    QString errormsg;
    bool operator==(const Report& other) const = default;
};
void PrintTo(const Report& report, std::ostream* os);

class InstallFixture : public testsupport::WMainFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens the window and remembers how long the log is, so that logSinceStart() holds only
    // what came after. mark() remembers it again: logSinceMark() holds what came after the
    // last mark (or the start).
    WMain* start();
    QStringList logSinceStart() const;
    void mark();
    QStringList logSinceMark() const;

    // The action reports received so far, in order.
    std::vector<Report> reports() const;
    // Waits until `count` reports have arrived, then reportsSettleMs longer, to see any extra one.
    std::vector<Report> waitForReports(size_t count);

    // What the installer appends to the error texts of archive failures.
    QString zlibSuffix() const;

    // The Minecraft folder of the tests: ~/.minecraft, which the detection finds by itself.
    platform::FileRef minecraft() { return home().at(QStringLiteral(".minecraft")); }
    // A place for archives outside the download folders that the searches look at.
    platform::FileRef archives() { return home().root().child(QStringLiteral("archives")); }

    std::unique_ptr<testsupport::LoopbackServer> server;
    Immutables immutables;
    std::vector<std::unique_ptr<TmpfsMount>> mounts;
    int reportsSettleMs = 150;

private:
    int m_logStart = 0;
    int m_mark = 0;
};

} // namespace installtest
