#include "torvan_precommit/util/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "torvan_precommit/util/child.hpp"
#include "torvan_precommit/util/spawn_setup.hpp"
#include "torvan_precommit/util/unique_fd.hpp"

namespace torvan_precommit::util {

namespace {

// Reads grow with the output, from 64 KiB up to 1 MiB, so that a small output
// never holds a large buffer.
constexpr std::size_t STDOUT_READ_CHUNK = std::size_t{1} << 20;
constexpr std::size_t STDOUT_FIRST_CHUNK = 64 * 1024;
constexpr int STDOUT_PIPE_SIZE = 1 << 20;
constexpr std::size_t STDERR_READ_CHUNK = 64 * 1024;
constexpr std::size_t POPULATE_MIN = 64 * 1024;
// Keeps steady_clock arithmetic far from overflow for absurd limits.
constexpr std::chrono::milliseconds MAX_LIMIT = std::chrono::hours(24 * 365 * 100);

// Standard output lands in the result buffer. The pages a read will copy into
// are faulted in beforehand: a page fault taken inside read() happens under
// the pipe's lock and stalls the writing child meanwhile.
struct StdoutSink {
    Buffer& out;
    const char* base = nullptr;  // out.data() when `populated` was measured
    std::size_t populated = 0;   // offset up to which pages are known present

    void populate_ahead(char* to, std::size_t length) {
        if (out.data() != base) {
            base = out.data();
            populated = out.size();  // moved: what was present before is a guess
        }
        // Ahead by as much as is already there (64 KiB to the read size), so a
        // short output does not pay for faulting in a whole chunk.
        length = std::min(length, std::max(out.size(), POPULATE_MIN));
        const std::size_t from = std::max(populated, out.size());
        const std::size_t until = out.size() + length;
        if (until <= from) {
            return;
        }
        static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const auto start = reinterpret_cast<std::uintptr_t>(to) + (from - out.size());
        const std::uintptr_t aligned = start & ~(page - 1);
        const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(to) + length;
        // A hint only: older kernels refuse it and the faults then happen in read().
        // The page-aligned address is computed as an integer by necessity.
        // NOLINTNEXTLINE(performance-no-int-to-ptr)
        ::madvise(reinterpret_cast<void*>(aligned), end - aligned, MADV_POPULATE_WRITE);
        populated = until;
    }
};

// One read, retried on EINTR: the bytes read (> 0), 0 when nothing is ready
// yet, -1 at end of file or on a read error.
ssize_t read_ready(int fd, char* to, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, to, size);
        if (n > 0) {
            return n;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return 0;
        }
        return -1;
    }
}

// One read of standard output into the buffer, or, with `on_output`, handed
// on and the buffer emptied again; `total` counts every byte read.
bool drain_stdout(int fd, StdoutSink& sink, const OutputSink* on_output, std::size_t& total) {
    const std::size_t grown = on_output != nullptr ? STDOUT_READ_CHUNK : sink.out.size();
    const std::size_t chunk = std::clamp(grown, STDOUT_FIRST_CHUNK, STDOUT_READ_CHUNK);
    char* to = sink.out.prepare(chunk);
    if (on_output == nullptr) {
        sink.populate_ahead(to, chunk);
    }
    const ssize_t n = read_ready(fd, to, chunk);
    if (n > 0) {
        sink.out.commit(static_cast<std::size_t>(n));
        total += static_cast<std::size_t>(n);
        if (on_output != nullptr) {
            (*on_output)(sink.out.view());
            sink.out.truncate(0);
        }
    }
    return n >= 0;
}

bool drain_stderr(int fd, std::string& err) {
    char chunk[STDERR_READ_CHUNK];
    const ssize_t n = read_ready(fd, chunk, sizeof chunk);
    if (n > 0) {
        const std::size_t room = STDERR_KEEP - std::min(err.size(), STDERR_KEEP);
        err.append(chunk, std::min(room, static_cast<std::size_t>(n)));
    }
    return n >= 0;
}

// The parent's ends of the child's output pipes.
struct OutputPipes {
    UniqueFd out;
    UniqueFd err;
};

enum class Drained { eof, timed_out, too_large };

// Drains both pipes until both reach end of file, the deadline passes or
// standard output passes `max_output` bytes.
Drained drain_until_eof(OutputPipes& pipes, ProcessResult& result, SteadyClock::time_point deadline,
                        std::size_t max_output, const OutputSink* on_output) {
    StdoutSink sink{result.out};
    std::size_t total = 0;
    while (pipes.out || pipes.err) {
        if (total > max_output) {
            return Drained::too_large;
        }
        const int wait_ms = remaining_ms(deadline);
        if (wait_ms == 0) {
            return Drained::timed_out;
        }
        pollfd polls[2];
        nfds_t count = 0;
        if (pipes.out) {
            polls[count++] = {pipes.out.get(), POLLIN, 0};
        }
        if (pipes.err) {
            polls[count++] = {pipes.err.get(), POLLIN, 0};
        }
        const int ready = ::poll(polls, count, wait_ms);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Drained::timed_out;  // cannot wait for output any more
        }
        for (nfds_t i = 0; i < count; ++i) {
            if ((polls[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) {
                continue;
            }
            if (polls[i].fd == pipes.out.get()) {
                if (!drain_stdout(pipes.out.get(), sink, on_output, total)) {
                    pipes.out.reset();
                }
            } else if (!drain_stderr(pipes.err.get(), result.err)) {
                pipes.err.reset();
            }
        }
    }
    return total > max_output ? Drained::too_large : Drained::eof;
}

RunFailure as_run_failure(SpawnFailure failure) {
    switch (failure) {
        case SpawnFailure::program_not_found:
            return RunFailure::program_not_found;
        case SpawnFailure::bad_working_dir:
            return RunFailure::bad_working_dir;
        case SpawnFailure::spawn_failed:
            break;
    }
    return RunFailure::spawn_failed;
}

// The spawn step: the child started with both output pipes, the parent's
// (non-blocking) read ends in `pipes`. Nullopt when anything is refused.
std::optional<Child> spawn_with_output_pipes(const SpawnPlan& plan,
                                             const std::vector<std::string>& argv,
                                             OutputPipes& pipes) {
    UniqueFd out_write;
    UniqueFd err_write;
    if (!make_pipe(pipes.out, out_write) || !make_pipe(pipes.err, err_write)) {
        return std::nullopt;
    }
    // A larger pipe means fewer wake-ups for big outputs; the default still works.
    ::fcntl(pipes.out.get(), F_SETPIPE_SZ, STDOUT_PIPE_SIZE);
    // Only the parent's read ends are non-blocking; the child's ends stay blocking.
    if (!set_nonblocking(pipes.out.get()) || !set_nonblocking(pipes.err.get())) {
        return std::nullopt;
    }
    // The write ends close here, once the child holds its own copies.
    return spawn_child(plan, argv, -1, out_write.get(), err_write.get());
}

// Ends and reaps the child: directly, or through the guard it is registered with.
void end_child(const Child& child, ChildGuard* guard) {
    if (guard != nullptr) {
        guard->end_child(child.pid);
    } else {
        kill_group_and_reap(child);
    }
}

// Waits for the child's own end and reaps it; under a guard the reaping
// happens under the guard's lock, so its watcher never kills a reused id.
WaitResult wait_and_reap(const Child& child, SteadyClock::time_point deadline, int& exit_status,
                         ChildGuard* guard) {
    if (guard == nullptr) {
        return wait_for_exit(child, deadline, exit_status);
    }
    const WaitResult ended = wait_until_ended(child, deadline);
    if (ended != WaitResult::exited) {
        return ended;
    }
    const std::optional<int> status = guard->reap_child(child.pid);
    if (!status) {
        return WaitResult::failed;
    }
    exit_status = *status;
    return WaitResult::exited;
}

// The collect step: both pipes drained, then the exit status read, all by the
// deadline; at the deadline the child's whole group is killed and reaped.
RunOutcome collect(const Child& child, OutputPipes& pipes, SteadyClock::time_point deadline,
                   std::size_t max_output, ChildGuard* guard, const OutputSink* on_output) {
    RunOutcome outcome;
    ProcessResult result;
    // On failure to allocate, the child must not outlive the call either.
    try {
        const auto drained = drain_until_eof(pipes, result, deadline, max_output, on_output);
        if (drained != Drained::eof) {
            end_child(child, guard);
            outcome.failure = drained == Drained::too_large ? RunFailure::output_too_large
                                                            : RunFailure::timed_out;
            return outcome;
        }
        result.out.shrink_to_fit();
    } catch (...) {
        end_child(child, guard);
        throw;
    }
    int exit_status = 0;
    switch (wait_and_reap(child, deadline, exit_status, guard)) {
        case WaitResult::exited:
            result.exit_status = exit_status;
            outcome.result = std::move(result);
            return outcome;
        case WaitResult::timed_out:
            end_child(child, guard);
            outcome.failure = RunFailure::timed_out;
            return outcome;
        case WaitResult::failed:
            break;
    }
    // A child whose status could not be read is still ended and reaped.
    if (guard != nullptr) {
        guard->end_child(child.pid);
    }
    outcome.failure = RunFailure::wait_failed;
    return outcome;
}

RunOutcome run(const std::vector<std::string>& argv, const std::filesystem::path& working_dir,
               std::chrono::milliseconds limit, std::size_t max_output, ChildGuard* guard,
               const OutputSink* on_output, const std::vector<std::string>& environment) {
    RunOutcome outcome;
    auto planned = plan_spawn(argv, working_dir);
    if (!planned.plan) {
        outcome.failure = as_run_failure(planned.failure);
        return outcome;
    }
    planned.plan->environment = environment;
    limit = std::clamp(limit, std::chrono::milliseconds(0), MAX_LIMIT);
    OutputPipes pipes;
    const auto deadline = SteadyClock::now() + limit;
    const auto spawn = [&] { return spawn_with_output_pipes(*planned.plan, argv, pipes); };
    auto child = guard != nullptr ? guard->start_child(spawn) : spawn();
    if (!child) {
        outcome.failure = RunFailure::spawn_failed;
        return outcome;
    }
    return collect(*child, pipes, deadline, max_output, guard, on_output);
}

}  // namespace

RunOutcome run_process(const std::vector<std::string>& argv,
                       const std::filesystem::path& working_dir, std::chrono::milliseconds limit,
                       std::size_t max_output, ChildGuard* guard,
                       const std::vector<std::string>& environment) {
    return run(argv, working_dir, limit, max_output, guard, nullptr, environment);
}

RunOutcome run_process_streaming(const std::vector<std::string>& argv,
                                 const std::filesystem::path& working_dir,
                                 std::chrono::milliseconds limit, const OutputSink& on_output,
                                 std::size_t max_output, ChildGuard* guard) {
    return run(argv, working_dir, limit, max_output, guard, &on_output, {});
}

}  // namespace torvan_precommit::util
