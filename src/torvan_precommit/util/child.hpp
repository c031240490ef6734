// Starting a child process and ending it: the spawn step every runner shares,
// the bounded wait for its exit, and the kill of its whole process group.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "torvan_precommit/util/unique_fd.hpp"

namespace torvan_precommit::util {

using SteadyClock = std::chrono::steady_clock;

// Why a child could not be started.
enum class SpawnFailure {
    program_not_found,  // not on PATH (only absolute PATH entries are searched)
    bad_working_dir,    // missing or not a folder
    spawn_failed,       // a word holds a NUL byte, or the operating system refused
};

// A command checked before any descriptor is made for it: no word holds a NUL
// byte (the C interface would cut it short silently), the program is resolved
// and the working folder is a folder.
struct SpawnPlan {
    std::string program;      // holds a "/"
    std::string working_dir;  // non-empty
    // "NAME=value" entries the child gets on top of the inherited environment,
    // each in place of an inherited entry of the same name.
    std::vector<std::string> environment{};
};

struct PlanOutcome {
    std::optional<SpawnPlan> plan;
    SpawnFailure failure = SpawnFailure::spawn_failed;  // meaningful when plan is empty
};

PlanOutcome plan_spawn(const std::vector<std::string>& argv,
                       const std::filesystem::path& working_dir);

// A started child: its id (also its process group's) and, on kernels that
// have them, a descriptor that turns readable when it ends.
struct Child {
    pid_t pid = -1;
    UniqueFd pidfd;
};

// Starts plan.program with `argv` (argv[0] included) and the inherited
// environment with plan.environment set, set up as SpawnSetup::prepare describes: `in`, `out` and
// `err`
// (-1 = this process's own) become its standard streams, it runs in a process
// group of its own with default signal dispositions, an empty signal mask and
// no other descriptors. Nullopt when the system refuses. The caller closes its
// copies of the child's pipe ends afterwards, and must reap the child.
std::optional<Child> spawn_child(const SpawnPlan& plan, const std::vector<std::string>& argv,
                                 int in, int out, int err);

// The milliseconds left until `deadline` for poll(), rounded up; 0 once past.
int remaining_ms(SteadyClock::time_point deadline);

enum class WaitResult { exited, timed_out, failed };

// Waits for the child to end, bounded by the deadline. On `exited`,
// `exit_status` is the exit status, or minus the signal number when a signal
// ended it. `failed` means no status could be read (ECHILD and the like); the
// child is then never reported as a success.
WaitResult wait_for_exit(const Child& child, SteadyClock::time_point deadline, int& exit_status);

// Like wait_for_exit, but leaves the ended child unreaped (a zombie), so that
// its id still names it until reap_ended.
WaitResult wait_until_ended(const Child& child, SteadyClock::time_point deadline);

// Reaps a child that has ended: its exit status as wait_for_exit gives it, or
// nullopt when no status could be read.
std::optional<int> reap_ended(pid_t pid);

// Kills the child's whole process group and reaps the child. The child must
// not be reaped yet, so that its id still names our group.
void kill_group_and_reap(const Child& child);

}  // namespace torvan_precommit::util
