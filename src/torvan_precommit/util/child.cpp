#include "torvan_precommit/util/child.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string_view>

#include "torvan_precommit/util/path_lookup.hpp"
#include "torvan_precommit/util/spawn_setup.hpp"

extern char** environ;

namespace torvan_precommit::util {

namespace {

bool holds_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

int decode_status(int status) {
    if (WIFSIGNALED(status)) {
        return -WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

// Reaps `pid` without waiting; 1 when reaped, 0 when still running, -1 on failure.
int try_reap(pid_t pid, int& exit_status) {
    for (;;) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) {
            exit_status = decode_status(status);
            return 1;
        }
        if (got == 0) {
            return 0;
        }
        if (errno != EINTR) {
            return -1;  // ECHILD and the like: no status was read
        }
    }
}

}  // namespace

PlanOutcome plan_spawn(const std::vector<std::string>& argv,
                       const std::filesystem::path& working_dir) {
    PlanOutcome outcome;
    if (argv.empty() || argv.front().empty()) {
        outcome.failure = SpawnFailure::program_not_found;
        return outcome;
    }
    for (const auto& word : argv) {
        if (holds_nul(word)) {
            outcome.failure = SpawnFailure::spawn_failed;
            return outcome;
        }
    }
    auto program = resolve_program(argv.front());
    if (!program) {
        outcome.failure = SpawnFailure::program_not_found;
        return outcome;
    }
    const std::string& dir = working_dir.native();
    struct stat dir_info {};
    if (dir.empty() || holds_nul(dir) || ::stat(dir.c_str(), &dir_info) != 0 ||
        !S_ISDIR(dir_info.st_mode)) {
        outcome.failure = SpawnFailure::bad_working_dir;
        return outcome;
    }
    outcome.plan = SpawnPlan{std::move(*program), dir};
    return outcome;
}

std::optional<Child> spawn_child(const SpawnPlan& plan, const std::vector<std::string>& argv,
                                 int in, int out, int err) {
    SpawnSetup setup;
    if (setup.prepare(in, out, err, plan.working_dir.c_str()) != 0) {
        return std::nullopt;
    }
    std::vector<char*> words;
    words.reserve(argv.size() + 1);
    for (const auto& word : argv) {
        words.push_back(const_cast<char*>(word.c_str()));
    }
    words.push_back(nullptr);

    // The inherited environment, each name plan.environment sets left out.
    std::vector<char*> environment;
    if (!plan.environment.empty()) {
        const auto set_here = [&plan](std::string_view entry) {
            const auto equals = entry.find('=');
            if (equals == std::string_view::npos) {
                return false;
            }
            const auto name = entry.substr(0, equals + 1);
            return std::any_of(plan.environment.begin(), plan.environment.end(),
                               [name](const std::string& set) { return set.starts_with(name); });
        };
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (!set_here(*entry)) {
                environment.push_back(*entry);
            }
        }
        for (const auto& entry : plan.environment) {
            environment.push_back(const_cast<char*>(entry.c_str()));
        }
        environment.push_back(nullptr);
    }

    Child child;
    // posix_spawn reports failure (exec and chdir in the child included) by its
    // return value, not through errno.
    if (posix_spawn(&child.pid, plan.program.c_str(), setup.actions(), setup.attr(), words.data(),
                    plan.environment.empty() ? environ : environment.data()) != 0) {
        return std::nullopt;
    }
    // Through syscall(): this C library's header lacks C linkage for pidfd_open.
    // -1 on old kernels, which then get short naps instead.
    child.pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0)));
    return child;
}

int remaining_ms(SteadyClock::time_point deadline) {
    const auto now = SteadyClock::now();
    if (now >= deadline) {
        return 0;
    }
    // Rounded up, so that poll does not wake just before the deadline and spin.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return static_cast<int>(std::min<long long>(left, INT_MAX));
}

namespace {

// Waits for the child as wait_for_exit describes; `check` looks without
// blocking (1 ended, 0 still running, -1 failed).
template <typename Check>
WaitResult wait_with(const Child& child, SteadyClock::time_point deadline, const Check& check) {
    int pidfd = child.pidfd.get();
    auto nap = std::chrono::milliseconds(1);
    for (;;) {
        const int ended = check();
        if (ended == 1) {
            return WaitResult::exited;
        }
        if (ended < 0) {
            return WaitResult::failed;
        }
        const int wait_ms = remaining_ms(deadline);
        if (wait_ms == 0) {
            return WaitResult::timed_out;
        }
        if (pidfd >= 0) {
            // The descriptor turns readable when the child ends.
            pollfd poll_pid{pidfd, POLLIN, 0};
            if (::poll(&poll_pid, 1, wait_ms) < 0 && errno != EINTR) {
                pidfd = -1;  // fall back to napping rather than lose the child
            }
        } else {
            // No process descriptors on this kernel: poll the status with short naps.
            const int nap_ms = std::min(static_cast<int>(nap.count()), wait_ms);
            ::poll(nullptr, 0, nap_ms);
            nap = std::min(nap * 2, std::chrono::milliseconds(20));
        }
    }
}

// Whether `pid` has ended, without reaping it; 1, 0 or -1 as try_reap.
int has_ended(pid_t pid) {
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
            return info.si_pid == pid ? 1 : 0;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

}  // namespace

WaitResult wait_for_exit(const Child& child, SteadyClock::time_point deadline, int& exit_status) {
    return wait_with(child, deadline, [&] { return try_reap(child.pid, exit_status); });
}

WaitResult wait_until_ended(const Child& child, SteadyClock::time_point deadline) {
    return wait_with(child, deadline, [&] { return has_ended(child.pid); });
}

std::optional<int> reap_ended(pid_t pid) {
    for (;;) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, 0);
        if (got == pid) {
            return decode_status(status);
        }
        if (got < 0 && errno != EINTR) {
            return std::nullopt;
        }
    }
}

void kill_group_and_reap(const Child& child) {
    ::kill(-child.pid, SIGKILL);
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace torvan_precommit::util
