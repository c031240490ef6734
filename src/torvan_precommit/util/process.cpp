#include "torvan_precommit/util/process.hpp"

#include "torvan_precommit/util/spawn_setup.hpp"
#include "torvan_precommit/util/unique_fd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

extern char** environ;

namespace torvan_precommit::util {

// ---------------------------------------------------------------------------
// Buffer

Buffer::Buffer(Buffer&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
    other.data_ = nullptr;
    other.size_ = 0;
    other.capacity_ = 0;
}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
    if (this != &other) {
        std::free(data_);
        data_ = other.data_;
        size_ = other.size_;
        capacity_ = other.capacity_;
        other.data_ = nullptr;
        other.size_ = 0;
        other.capacity_ = 0;
    }
    return *this;
}

Buffer::~Buffer() {
    std::free(data_);
}

char* Buffer::prepare(std::size_t extra) {
    constexpr std::size_t max_usable = std::numeric_limits<std::size_t>::max() / 2 - PADDING;
    if (extra > max_usable - size_) {
        throw std::length_error("Buffer::prepare: size overflow");
    }
    const std::size_t needed = size_ + extra;
    if (data_ == nullptr || needed > capacity_) {
        // Doubling keeps appends amortised; realloc of large blocks remaps pages
        // instead of copying them, and untouched capacity costs no memory.
        const std::size_t grown = std::max({needed, capacity_ * 2, std::size_t{256}});
        void* fresh = std::realloc(data_, grown + PADDING);
        if (fresh == nullptr) {
            throw std::bad_alloc();
        }
        data_ = static_cast<char*>(fresh);
        capacity_ = grown;
        std::memset(data_ + size_, 0, PADDING);
    }
    return data_ + size_;
}

void Buffer::commit(std::size_t n) {
    if (n > capacity_ - size_) {
        throw std::length_error("Buffer::commit: more than prepared");
    }
    if (data_ == nullptr) {
        return;  // only n == 0 gets here
    }
    size_ += n;
    std::memset(data_ + size_, 0, PADDING);
}

void Buffer::append(std::string_view bytes) {
    char* to = prepare(bytes.size());
    if (!bytes.empty()) {
        std::memcpy(to, bytes.data(), bytes.size());
    }
    commit(bytes.size());
}

void Buffer::truncate(std::size_t n) {
    if (n >= size_) {
        return;
    }
    size_ = n;
    std::memset(data_ + size_, 0, PADDING);
}

// ---------------------------------------------------------------------------
// Newlines

void normalize_newlines(Buffer& buffer) {
    char* const begin = buffer.data();
    const std::size_t size = buffer.size();
    if (size == 0) {
        return;
    }
    char* const end = begin + size;
    char* cr = static_cast<char*>(std::memchr(begin, '\r', size));
    if (cr == nullptr) {
        return;
    }
    // Compact in place: everything before the first CR stays where it is.
    char* write = cr;
    char* read = cr;
    while (read < end) {
        // *read is a CR here.
        *write++ = '\n';
        ++read;
        if (read < end && *read == '\n') {
            ++read;
        }
        char* next =
            static_cast<char*>(std::memchr(read, '\r', static_cast<std::size_t>(end - read)));
        char* stop = next == nullptr ? end : next;
        const std::size_t run = static_cast<std::size_t>(stop - read);
        if (run > 0 && write != read) {
            std::memmove(write, read, run);
        }
        write += run;
        read = stop;
    }
    buffer.truncate(static_cast<std::size_t>(write - begin));
}

// ---------------------------------------------------------------------------
// PATH lookup

namespace {

// The search list used by the C library when PATH is not set at all.
constexpr std::string_view DEFAULT_PATH = "/bin:/usr/bin";

bool is_executable_file(const std::string& candidate) {
    struct stat info {};
    if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    return ::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0;
}

bool holds_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

}  // namespace

std::optional<std::filesystem::path> find_on_path(std::string_view program) {
    if (program.empty() || program.find('/') != std::string_view::npos || holds_nul(program)) {
        return std::nullopt;
    }
    const char* path_env = std::getenv("PATH");
    const std::string_view search = path_env == nullptr ? DEFAULT_PATH : std::string_view(path_env);
    std::size_t start = 0;
    while (start <= search.size()) {
        std::size_t colon = search.find(':', start);
        if (colon == std::string_view::npos) {
            colon = search.size();
        }
        const std::string_view entry = search.substr(start, colon - start);
        start = colon + 1;
        // Empty and relative entries would resolve against the current folder
        // (or the child's working folder), where a repository's own files live.
        if (entry.empty() || entry.front() != '/') {
            continue;
        }
        std::string candidate(entry);
        if (candidate.back() != '/') {
            candidate.push_back('/');
        }
        candidate.append(program);
        if (is_executable_file(candidate)) {
            return std::filesystem::path(std::move(candidate));
        }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Running a child

namespace {

constexpr std::size_t STDOUT_READ_CHUNK = std::size_t{1} << 20;
constexpr int STDOUT_PIPE_SIZE = 1 << 20;
constexpr std::size_t STDERR_READ_CHUNK = 64 * 1024;
constexpr std::size_t POPULATE_MIN = 64 * 1024;
// Keeps steady_clock arithmetic far from overflow for absurd limits.
constexpr std::chrono::milliseconds MAX_LIMIT = std::chrono::hours(24 * 365 * 100);

using Clock = std::chrono::steady_clock;

// The parent's ends of the child's pipes and its process descriptor.
struct Fds {
    UniqueFd out_read;
    UniqueFd out_write;
    UniqueFd err_read;
    UniqueFd err_write;
    UniqueFd pidfd;
};

int remaining_ms(Clock::time_point deadline) {
    const auto now = Clock::now();
    if (now >= deadline) {
        return 0;
    }
    // Rounded up, so that poll does not wake just before the deadline and spin.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return static_cast<int>(std::min<long long>(left, INT_MAX));
}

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
        ::madvise(reinterpret_cast<void*>(aligned), end - aligned, MADV_POPULATE_WRITE);
        populated = until;
    }
};

// Reads what is ready on one pipe. Returns false at end of file or on a read
// error, after which the caller closes the pipe.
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

bool drain_stdout(int fd, StdoutSink& sink) {
    char* to = sink.out.prepare(STDOUT_READ_CHUNK);
    sink.populate_ahead(to, STDOUT_READ_CHUNK);
    const ssize_t n = read_ready(fd, to, STDOUT_READ_CHUNK);
    if (n > 0) {
        sink.out.commit(static_cast<std::size_t>(n));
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

// Drains both pipes until both reach end of file (true) or the deadline passes
// (false).
bool drain_until_eof(Fds& fds, ProcessResult& result, Clock::time_point deadline) {
    StdoutSink sink{result.out};
    while (fds.out_read || fds.err_read) {
        const int wait_ms = remaining_ms(deadline);
        if (wait_ms == 0) {
            return false;
        }
        pollfd polls[2];
        nfds_t count = 0;
        if (fds.out_read) {
            polls[count++] = {fds.out_read.get(), POLLIN, 0};
        }
        if (fds.err_read) {
            polls[count++] = {fds.err_read.get(), POLLIN, 0};
        }
        const int ready = ::poll(polls, count, wait_ms);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;  // cannot wait for output any more: treat as a time-out
        }
        for (nfds_t i = 0; i < count; ++i) {
            if ((polls[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) {
                continue;
            }
            if (polls[i].fd == fds.out_read.get()) {
                if (!drain_stdout(fds.out_read.get(), sink)) {
                    fds.out_read.reset();
                }
            } else if (!drain_stderr(fds.err_read.get(), result.err)) {
                fds.err_read.reset();
            }
        }
    }
    return true;
}

enum class WaitResult { exited, timed_out, failed };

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

// Waits for the child to end, bounded by the deadline. The child holds no pipe
// any more, but it may still be running.
WaitResult wait_for_exit(pid_t pid, int pidfd, Clock::time_point deadline, int& exit_status) {
    auto nap = std::chrono::milliseconds(1);
    for (;;) {
        const int reaped = try_reap(pid, exit_status);
        if (reaped == 1) {
            return WaitResult::exited;
        }
        if (reaped < 0) {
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

// Kills the child's whole process group and reaps the child. The child is not
// yet reaped, so its id still names our group and cannot have been reused.
void kill_group_and_reap(pid_t pid) {
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

RunOutcome run_process(const std::vector<std::string>& argv,
                       const std::filesystem::path& working_dir, std::chrono::milliseconds limit) {
    RunOutcome outcome;
    if (argv.empty() || argv.front().empty()) {
        outcome.failure = RunFailure::program_not_found;
        return outcome;
    }
    // A word with a NUL byte would be cut short silently by the C interface.
    for (const auto& word : argv) {
        if (holds_nul(word)) {
            outcome.failure = RunFailure::spawn_failed;
            return outcome;
        }
    }

    std::string program;
    if (argv.front().find('/') != std::string::npos) {
        program = argv.front();
    } else {
        auto found = find_on_path(argv.front());
        if (!found) {
            outcome.failure = RunFailure::program_not_found;
            return outcome;
        }
        program = found->string();
    }

    const std::string& dir = working_dir.native();
    struct stat dir_info {};
    if (dir.empty() || holds_nul(dir) || ::stat(dir.c_str(), &dir_info) != 0 ||
        !S_ISDIR(dir_info.st_mode)) {
        outcome.failure = RunFailure::bad_working_dir;
        return outcome;
    }

    limit = std::clamp(limit, std::chrono::milliseconds(0), MAX_LIMIT);

    Fds fds;
    if (!make_pipe(fds.out_read, fds.out_write) || !make_pipe(fds.err_read, fds.err_write)) {
        outcome.failure = RunFailure::spawn_failed;
        return outcome;
    }
    // A larger pipe means fewer wake-ups for big outputs; the default still works.
    ::fcntl(fds.out_read.get(), F_SETPIPE_SZ, STDOUT_PIPE_SIZE);
    // Only the parent's read ends are non-blocking; the child's ends stay blocking.
    if (!set_nonblocking(fds.out_read.get()) || !set_nonblocking(fds.err_read.get())) {
        outcome.failure = RunFailure::spawn_failed;
        return outcome;
    }

    SpawnSetup setup;
    if (setup.prepare(-1, fds.out_write.get(), fds.err_write.get(), dir.c_str()) != 0) {
        outcome.failure = RunFailure::spawn_failed;
        return outcome;
    }

    std::vector<char*> words;
    words.reserve(argv.size() + 1);
    for (const auto& word : argv) {
        words.push_back(const_cast<char*>(word.c_str()));
    }
    words.push_back(nullptr);

    const auto deadline = Clock::now() + limit;
    pid_t pid = -1;
    // posix_spawn reports failure (exec and chdir in the child included) by its
    // return value, not through errno.
    if (posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), words.data(), environ) !=
        0) {
        outcome.failure = RunFailure::spawn_failed;
        return outcome;
    }
    fds.out_write.reset();
    fds.err_write.reset();
    // Through syscall(): this C library's header lacks C linkage for pidfd_open.
    // -1 on old kernels, which then get short naps instead.
    fds.pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

    ProcessResult result;
    int exit_status = 0;
    // On failure to allocate, the child must not outlive the call either.
    try {
        if (!drain_until_eof(fds, result, deadline)) {
            kill_group_and_reap(pid);
            outcome.failure = RunFailure::timed_out;
            return outcome;
        }
    } catch (...) {
        kill_group_and_reap(pid);
        throw;
    }
    switch (wait_for_exit(pid, fds.pidfd.get(), deadline, exit_status)) {
        case WaitResult::exited:
            result.exit_status = exit_status;
            outcome.result = std::move(result);
            return outcome;
        case WaitResult::timed_out:
            kill_group_and_reap(pid);
            outcome.failure = RunFailure::timed_out;
            return outcome;
        case WaitResult::failed:
            break;
    }
    outcome.failure = RunFailure::wait_failed;
    return outcome;
}

}  // namespace torvan_precommit::util
