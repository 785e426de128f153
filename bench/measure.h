// Measuring: wall and CPU time and peak memory of work done in this process (Probe) or in a
// child process (runProcess), and the medians of several runs.
#pragma once

#include <string>
#include <vector>

namespace hvbench {

struct Sample {
    double wallNs = 0;
    double cpuNs = 0;
    long peakKb = 0;   // peak resident memory while the work ran (whole process); 0: unknown
    long baseKb = 0;   // resident memory just before the work began; 0: unknown
};

// Times work done in this process. start() also lowers the process's peak-memory mark to its
// present resident size (Linux: /proc/self/clear_refs), so that stop() reads the peak of the
// work itself.
class Probe {
public:
    void start();
    Sample stop() const;

private:
    double m_wall = 0;
    double m_cpu = 0;
    long m_base = 0;
};

double wallNow();      // steady clock, nanoseconds
double processCpuNow(); // CPU time of every thread of the process, nanoseconds
long residentKb();     // VmRSS
long peakResidentKb(); // VmHWM

struct ProcessResult {
    bool started = false;
    int exitCode = -1;      // -1 when killed by a signal
    int signal = 0;
    double wallNs = 0;      // from start to reaping
    double cpuNs = 0;       // user + system of the child and of every child it waited for
    long maxRssKb = 0;      // the largest peak resident size among them
    std::string out;        // what the child wrote on its standard output
    std::string err;        // and on its standard error
};

// Runs argv[0] (looked up in PATH) with the arguments; standard output and error are kept
// (in files below `logFolder`, named after `tag`).
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& logFolder, const std::string& tag);
// Runs a shell script with /bin/sh -c.
ProcessResult runShell(const std::string& script, const std::string& logFolder, const std::string& tag);
// Quotes a text for the shell.
std::string shellQuote(const std::string& text);

struct Summary {
    int runs = 0;
    double wallNs = 0;  // medians
    double cpuNs = 0;
    long peakKb = 0;
    long baseKb = 0;
};
Summary summarize(const std::vector<Sample>& samples);

} // namespace hvbench
