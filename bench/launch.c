/* hvbench-launch: runs a command and writes its figures (wall ns, CPU ns, peak KiB, exit
 * status) to a file. Small on purpose: a process inherits its parent's peak resident size at
 * fork, so the reference commands of hvbench are started from this one rather than from
 * hvbench itself, whose own size would hide theirs.
 *
 *   hvbench-launch RESULT-FILE PROGRAM [ARGUMENT...]
 *   RESULT-FILE then holds: "<wall ns> <cpu ns> <peak KiB> <exit code or -signal>\n"
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e9 + (double)ts.tv_nsec;
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: hvbench-launch RESULT-FILE PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    const double start = now();
    const pid_t pid = fork();
    if (pid < 0)
        return 1;
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        fprintf(stderr, "cannot run %s: %s\n", argv[2], strerror(errno));
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    memset(&usage, 0, sizeof usage);
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR)
            return 1;
    }
    const double wall = now() - start;
    const double cpu = ((double)usage.ru_utime.tv_sec + (double)usage.ru_stime.tv_sec) * 1e9
                       + ((double)usage.ru_utime.tv_usec + (double)usage.ru_stime.tv_usec) * 1e3;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    FILE* result = fopen(argv[1], "w");
    if (!result)
        return 1;
    fprintf(result, "%.0f %.0f %ld %d\n", wall, cpu, usage.ru_maxrss, code);
    return fclose(result) == 0 && code == 0 ? 0 : 1;
}
