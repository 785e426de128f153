/*
 * Starts a second copy of the running test binary, narrowed by a gtest filter to one test and
 * given an adjusted environment, then either waits for it or kills it at a set time after its
 * start. The constructor does all allocation before fork and records the pid and the start time.
 * wait reaps the child once and caches the status, so later calls to wait or killAfter, and the
 * destructor, return that status without waiting again. inChild reads back the marker variable
 * that the constructor adds to the child's environment.
 */
#include "support/childprocess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

namespace {

// A monotonic clock keeps the killAfter deadline from moving when the wall clock is changed.
long long nowNs()
{
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

} // namespace

ChildProcess::ChildProcess(const QByteArray& test, const QMap<QByteArray, QByteArray>& environment)
{
    // Everything the child needs is made before fork(): after it only async-signal-safe calls.
    QByteArray self(4096, '\0');
    // One byte of the buffer is kept free. On failure m_pid stays -1, so started() is false and
    // wait returns -1.
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n <= 0)
        return;
    self.truncate(static_cast<int>(n));
    const QByteArray filter = "--gtest_filter=" + test;
    std::vector<QByteArray> envText;
    // Inherited entries whose key is overridden, and any inherited marker, are dropped so each key
    // appears once: HOME=/x with {"HOME": "/y"} yields only HOME=/y.
    for (char** e = environ; *e; ++e) {
        const QByteArray entry(*e);
        const QByteArray key = entry.left(entry.indexOf('='));
        if (!environment.contains(key) && key != "HEARTHVALE_TEST_CHILD")
            envText.push_back(entry);
    }
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        envText.push_back(it.key() + '=' + it.value());
    envText.push_back("HEARTHVALE_TEST_CHILD=1");
    // These pointers point into envText, which is not changed afterwards and lives until execve,
    // so they stay valid.
    std::vector<char*> envp;
    for (QByteArray& entry : envText)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    QByteArray argv0 = self;
    QByteArray argv1 = filter;
    char* argv[] = {argv0.data(), argv1.data(), nullptr};

    m_startNs = nowNs();
    // A failed fork gives -1, leaving the object not started. In the child, _exit(127) after a
    // failed execve skips the parent's atexit handlers and buffered output.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execve(argv0.constData(), argv, envp.data());
        ::_exit(127);
    }
    m_pid = pid;
}

ChildProcess::~ChildProcess()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        wait();
    }
}

int ChildProcess::wait()
{
    if (m_pid <= 0)
        return m_status;
    int status = 0;
    pid_t r;
    do
        r = ::waitpid(m_pid, &status, 0);
    while (r < 0 && errno == EINTR);
    // Setting m_pid to -1 makes the child reaped only once; a waitpid error is cached as -1.
    m_status = r == m_pid ? status : -1;
    m_pid = -1;
    return m_status;
}

int ChildProcess::killAfter(long microseconds)
{
    if (m_pid <= 0)
        return m_status;
    // The deadline counts from m_startNs, taken just before fork. killAfter(20000) kills 20 ms
    // after the start however late it is called; a deadline already passed kills at once.
    const long long due = m_startNs + static_cast<long long>(microseconds) * 1000;
    const long long left = due - nowNs();
    if (left > 0) {
        const struct timespec pause = {static_cast<time_t>(left / 1000000000LL), static_cast<long>(left % 1000000000LL)};
        ::nanosleep(&pause, nullptr);
    }
    ::kill(m_pid, SIGKILL);
    return wait();
}

bool ChildProcess::succeeded(int status)
{
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool ChildProcess::inChild()
{
    return qgetenv("HEARTHVALE_TEST_CHILD") == "1";
}

} // namespace testsupport
