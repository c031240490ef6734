// Runs a child process without a shell, with captured output and a time limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "torvan_precommit/util/buffer.hpp"
#include "torvan_precommit/util/child_guard.hpp"
#include "torvan_precommit/util/path_lookup.hpp"

namespace torvan_precommit::util {

struct ProcessResult {
    // The exit status; minus the signal number when a signal ended the child.
    int exit_status = 0;
    Buffer out;
    // Standard error is drained in full but only its first STDERR_KEEP bytes kept.
    std::string err;
};

inline constexpr std::size_t STDERR_KEEP = 64 * 1024;
inline constexpr std::size_t NO_OUTPUT_CAP = static_cast<std::size_t>(-1);

// Why run_process gave no result.
enum class RunFailure {
    program_not_found,  // not on PATH (only absolute PATH entries are searched)
    bad_working_dir,    // missing or not a folder
    spawn_failed,       // the operating system refused to start it
    timed_out,          // killed with its whole process group at the limit
    wait_failed,        // no exit status could be read (ECHILD and the like)
    output_too_large,   // standard output passed its cap: killed like a time-out
};

struct RunOutcome {
    std::optional<ProcessResult> result;            // set exactly when the child ended on its own
    RunFailure failure = RunFailure::spawn_failed;  // meaningful when result is empty
};

// Runs argv[0] (looked up on PATH unless it holds a "/") with the given
// arguments in working_dir. The environment and standard input are inherited;
// standard output and standard error are captured and drained together. The
// child runs in its own process group with default signal dispositions, an
// empty signal mask and no descriptors but 0-2. At `limit` the whole group is
// killed and reaped and the call returns timed_out promptly, even when a
// grandchild holds the pipes open. Standard output of more than `max_output`
// bytes ends the child the same way, with output_too_large. The output buffer
// is sized to what it holds when the child ends. With a `guard`, the child is
// registered with it from its start to its reaping, so that an interrupt ends
// it too. `environment` holds "NAME=value" entries set for the child on top of
// the inherited ones.
RunOutcome run_process(const std::vector<std::string>& argv,
                       const std::filesystem::path& working_dir, std::chrono::milliseconds limit,
                       std::size_t max_output = NO_OUTPUT_CAP, ChildGuard* guard = nullptr,
                       const std::vector<std::string>& environment = {});

// Receives standard output as it is read, a piece at a time; each view keeps
// Buffer::PADDING readable bytes past its end and is valid during the call only.
using OutputSink = std::function<void(std::string_view)>;

// The same, with standard output handed to `on_output` as it arrives instead of
// being kept: the result's `out` stays empty, and `max_output` counts every
// byte handed on. What was handed on before a failure (a time-out, a cap, a
// child that died) was handed on all the same: the caller decides what it is
// worth. An exception from `on_output` ends the child like a time-out and
// passes on.
RunOutcome run_process_streaming(const std::vector<std::string>& argv,
                                 const std::filesystem::path& working_dir,
                                 std::chrono::milliseconds limit, const OutputSink& on_output,
                                 std::size_t max_output = NO_OUTPUT_CAP,
                                 ChildGuard* guard = nullptr);

}  // namespace torvan_precommit::util
