// Runs one test of this test program again in a child process, to kill it at a chosen moment
// or to run it beside another copy of itself.
//
//   TEST(KillTest, Child) {
//       if (!testsupport::ChildProcess::inChild()) GTEST_SKIP() << "runs only as a child";
//       ... the work to be interrupted, reading its settings from the environment ...
//   }
//   testsupport::ChildProcess child("KillTest.Child", {{"HOME", home}});
//   child.killAfter(20000); // microseconds
#pragma once

#include <QByteArray>
#include <QMap>
#include <sys/types.h>

namespace testsupport {

class ChildProcess {
public:
    // Starts this program with --gtest_filter=`test`, the environment of this process plus
    // `environment`, and HEARTHVALE_TEST_CHILD=1. Its output goes to this process's output.
    ChildProcess(const QByteArray& test, const QMap<QByteArray, QByteArray>& environment);
    // Kills a child that is still running, and waits for it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_pid > 0; }
    // Waits for the child to end; its wait status (see WIFEXITED and friends), -1 on error.
    int wait();
    // Sends SIGKILL `microseconds` after the start (at once when that time has passed), then
    // waits; the wait status.
    int killAfter(long microseconds);
    // True when the child ended on its own with exit code 0.
    static bool succeeded(int status);

    // True inside a child started by this class.
    static bool inChild();

private:
    pid_t m_pid = -1;
    int m_status = -1;
    long long m_startNs = 0;
};

} // namespace testsupport
