/*
 * Measures work done in this process and in child processes, and reduces several runs to medians.
 * Probe::start resets the kernel's peak-memory mark, then records resident size, process CPU time
 * and the monotonic clock; stop subtracts the clocks and reads the new peak. runProcess forks,
 * sends the child's standard output and error to files named after the tag, and reaps it with
 * wait4 so the kernel hands back its CPU times and peak size. summarize takes each field's median
 * separately.
 */
#include "measure.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hvbench {
namespace {

// Reads the number after "field:" in /proc/self/status, in kB. The colon check keeps a name from
// matching a longer one that starts with it. Returns 0 when the file cannot be opened or has no
// such line.
long statusField(const char* field)
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return 0;
    char line[256];
    long value = 0;
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            value = std::strtol(line + length + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return value;
}

double timevalNs(const timeval& tv)
{
    return static_cast<double>(tv.tv_sec) * 1e9 + static_cast<double>(tv.tv_usec) * 1e3;
}

std::string slurp(const std::string& path)
{
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[8192];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

// Takes its vector by value, so sorting leaves the caller's order alone. Empty gives T(). An even
// count averages the two middle values, with integer division for long: 3 and 6 give 4.
template <class T>
T median(std::vector<T> values)
{
    if (values.empty())
        return T();
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    if (values.size() % 2 == 1)
        return values[middle];
    return (values[middle - 1] + values[middle]) / 2;
}

} // namespace

double wallNow()
{
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

double processCpuNow()
{
    timespec ts;
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

long residentKb()
{
    return statusField("VmRSS");
}

long peakResidentKb()
{
    return statusField("VmHWM");
}

void Probe::start()
{
    // "5" resets the peak resident size to the present one.
    const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        (void)!::write(fd, "5", 1);
        ::close(fd);
    }
    // Read after the reset and before the clocks start, so reading it is not part of the timed
    // work.
    m_base = residentKb();
    m_cpu = processCpuNow();
    m_wall = wallNow();
}

Sample Probe::stop() const
{
    Sample sample;
    sample.wallNs = wallNow() - m_wall;
    sample.cpuNs = processCpuNow() - m_cpu;
    // If the peak reads below the resident size at start, the start size is reported instead.
    sample.peakKb = std::max(peakResidentKb(), m_base);
    sample.baseKb = m_base;
    return sample;
}

ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& logFolder, const std::string& tag)
{
    ProcessResult result;
    const std::string outPath = logFolder + "/" + tag + ".out";
    const std::string errPath = logFolder + "/" + tag + ".err";
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    std::fflush(nullptr);
    const double start = wallNow();
    const pid_t pid = ::fork();
    if (pid < 0)
        return result;
    if (pid == 0) {
        // A file that cannot be opened leaves the child on the parent's stream. The message after
        // a failed exec lands in the .err file.
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0)
            ::dup2(out, 1);
        if (err >= 0)
            ::dup2(err, 2);
        ::execvp(args[0], args.data());
        std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
        ::_exit(127);
    }
    int status = 0;
    rusage usage {};
    pid_t reaped;
    do {
        reaped = ::wait4(pid, &status, 0, &usage);
    } while (reaped < 0 && errno == EINTR);
    result.wallNs = wallNow() - start;
    // Only a reaped child counts as started; exit code and signal are filled from whichever way it
    // ended.
    result.started = reaped == pid;
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    result.cpuNs = timevalNs(usage.ru_utime) + timevalNs(usage.ru_stime);
    // Linux gives ru_maxrss in KiB.
    result.maxRssKb = usage.ru_maxrss;
    result.out = slurp(outPath);
    result.err = slurp(errPath);
    return result;
}

ProcessResult runShell(const std::string& script, const std::string& logFolder, const std::string& tag)
{
    return runProcess({"/bin/sh", "-c", script}, logFolder, tag);
}

std::string shellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text) {
        // Each quote closes the quoted run, adds an escaped quote and reopens, so it's becomes
        // 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted.push_back(c);
    }
    return quoted + "'";
}

Summary summarize(const std::vector<Sample>& samples)
{
    Summary summary;
    summary.runs = static_cast<int>(samples.size());
    std::vector<double> wall, cpu;
    std::vector<long> peak, base;
    for (const Sample& s : samples) {
        wall.push_back(s.wallNs);
        cpu.push_back(s.cpuNs);
        peak.push_back(s.peakKb);
        base.push_back(s.baseKb);
    }
    // Medians are taken field by field, so wall, CPU and peak may come from different runs.
    summary.wallNs = median(wall);
    summary.cpuNs = median(cpu);
    summary.peakKb = median(peak);
    summary.baseKb = median(base);
    return summary;
}

} // namespace hvbench
