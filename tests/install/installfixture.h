// The fixture of the installation tests: the real main window in a fixture home, the project
// server on the loopback (to see the action reports), and real failures that are undone
// before the home is removed.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "install/installtestsupport.h"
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
    // what came after.
    WMain* start();
    QStringList logSinceStart() const;

    // The action reports received so far, in order.
    std::vector<Report> reports() const;
    // Waits until `count` reports have arrived (then a little longer, to see any extra one).
    std::vector<Report> waitForReports(size_t count);

    // The Minecraft folder of the tests: ~/.minecraft, which the detection finds by itself.
    platform::FileRef minecraft() { return home().at(QStringLiteral(".minecraft")); }
    // A place for archives outside the download folders that the searches look at.
    platform::FileRef archives() { return home().root().child(QStringLiteral("archives")); }

    std::unique_ptr<testsupport::LoopbackServer> server;
    Immutables immutables;
    std::vector<std::unique_ptr<TmpfsMount>> mounts;

private:
    int m_logStart = 0;
};

} // namespace installtest
