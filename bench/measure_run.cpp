// measure_run CMD ARGS...: runs the command with standard output discarded and
// prints "<wall seconds> <peak resident KiB> <own peak KiB>" on standard error.
// The second figure is what wait4 reports, the largest of the command and the
// children it reaped (a git child that maps a pack counts there); the third
// is the command's own high-water mark, sampled from /proc every 2 ms while it
// runs.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: measure_run CMD [ARGS...]\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        return 1;
    }
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
        }
        execvp(argv[1], argv + 1);
        std::perror("exec");
        _exit(127);
    }
    long own_peak = 0;
    for (;;) {
        siginfo_t info{};
        // WNOWAIT leaves the child unreaped, so its /proc entry stays readable.
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid) {
            break;
        }
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
        if (FILE* status_file = std::fopen(path, "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, status_file) != nullptr) {
                long kib = 0;
                if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1 && kib > own_peak) {
                    own_peak = kib;
                }
            }
            std::fclose(status_file);
        }
        usleep(2000);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) < 0) {
        std::perror("wait4");
        return 1;
    }
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    std::fprintf(stderr, "%.4f %ld %ld\n", wall.count(), usage.ru_maxrss, own_peak);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
