/*
 * Keeps a child process running and trades bytes with it over pipes, under an idle limit. The
 * parent's three pipe ends are non-blocking: a read or write tries the system call first and polls
 * only when it would block, and stderr is drained during that wait. Bytes read past the end of a
 * line stay in a pending buffer, which the line, exact and streamed reads use up before they touch
 * the pipe, so these can be mixed freely. A timeout or broken pipe ends the child for good, and
 * later calls that need a pipe report closed.
 */
#include "torvan_precommit/util/batch_child.hpp"

#include "torvan_precommit/util/spawn_setup.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

namespace torvan_precommit::util {

namespace {

constexpr std::size_t READ_CHUNK = 256 * 1024;
constexpr std::size_t STDERR_KEEP_BATCH = 4096;
constexpr int PIPE_SIZE = 1 << 20;
constexpr std::size_t POPULATE_MIN = 64 * 1024;

// Faults in the pages a large read will land on with one call: a page fault
// taken inside read() happens under the pipe's lock and stalls the writing
// child meanwhile. A hint only; older kernels refuse it.
void populate(char* to, std::size_t length) {
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    if (length < POPULATE_MIN) {
        return;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(to);
    // madvise needs a page-aligned start, and the mask works because page sizes are powers of two.
    // With 4096-byte pages, address 10000 rounds down to 8192 and the length grows by the 1808
    // bytes between them.
    const std::uintptr_t aligned = start & ~(page - 1);
    // The page-aligned address is computed as an integer by necessity.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    ::madvise(reinterpret_cast<void*>(aligned), start + length - aligned, MADV_POPULATE_WRITE);
}

// A negative timeout would make poll wait without end, so it becomes 0. A limit above INT_MAX is
// cut, and the loop in wait_for polls again for the remainder.
int poll_ms(std::chrono::milliseconds limit) {
    return static_cast<int>(std::clamp<long long>(limit.count(), 0, INT_MAX));
}

}  // namespace

std::unique_ptr<BatchChild> BatchChild::start(const std::vector<std::string>& argv,
                                              const std::filesystem::path& working_dir,
                                              ChildGuard& guard) {
    const auto planned = plan_spawn(argv, working_dir);
    if (!planned.plan) {
        return nullptr;
    }
    std::unique_ptr<BatchChild> child(new BatchChild(guard));
    // These are the child's ends, and they close when this function returns. If the parent kept
    // the write ends open, it would never see the end of the child's output.
    UniqueFd in_read, out_write, err_write;
    if (!make_pipe(in_read, child->in_) || !make_pipe(child->out_, out_write) ||
        !make_pipe(child->err_, err_write)) {
        return nullptr;
    }
    // A larger pipe means fewer wake-ups for big blobs; the default still works.
    ::fcntl(child->out_.get(), F_SETPIPE_SZ, PIPE_SIZE);
    // The read and write loops depend on EAGAIN to reach wait_for; a blocking call could outlast
    // any idle limit.
    if (!set_nonblocking(child->in_.get()) || !set_nonblocking(child->out_.get()) ||
        !set_nonblocking(child->err_.get())) {
        return nullptr;
    }
    const auto started = guard.start_child([&] {
        return spawn_child(*planned.plan, argv, in_read.get(), out_write.get(), err_write.get());
    });
    if (!started) {
        return nullptr;
    }
    child->pid_ = started->pid;
    return child;
}

BatchChild::~BatchChild() {
    kill();
}

// May be called repeatedly: pid_ becomes -1, so the guard is not asked again about a number the
// system may have reused. Bytes already in pending_ are kept.
void BatchChild::kill() {
    if (pid_ > 0) {
        guard_.end_child(pid_);
        pid_ = -1;
    }
    in_.reset();
    out_.reset();
    err_.reset();
}

// A failure is final because the rest of a half-read answer would otherwise be taken for the start
// of the next one.
BatchIo BatchChild::fail(BatchIo why) {
    kill();
    return why;
}

BatchIo BatchChild::wait_for(int fd, short events, std::chrono::milliseconds idle_limit) {
    using Clock = std::chrono::steady_clock;
    // The limit covers one wait, not a whole transfer: each time the pipe would block again a new
    // deadline starts. Output on stderr does not extend it.
    const auto deadline = Clock::now() + idle_limit;
    for (;;) {
        // Rounded up, so that 0.4 ms left still waits 1 ms instead of counting as expired.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return fail(BatchIo::idle);
        }
        pollfd polls[2] = {{fd, events, 0}, {err_.get(), POLLIN, 0}};
        // Once stderr is closed its entry is left out of the poll.
        const nfds_t count = err_ ? 2 : 1;
        const int ready = ::poll(polls, count, poll_ms(left));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(BatchIo::closed);
        }
        // Stderr is emptied even after enough has been kept, since a child stuck on a full stderr
        // pipe would stop answering.
        if (count == 2 && polls[1].revents != 0) {
            char chunk[4096];
            const ssize_t n = ::read(err_.get(), chunk, sizeof chunk);
            if (n > 0) {
                // With 4000 bytes kept and 500 read, only 96 more are stored. The inner min keeps
                // the unsigned subtraction from wrapping.
                const auto room = STDERR_KEEP_BATCH - std::min(err_text_.size(), STDERR_KEEP_BATCH);
                err_text_.append(chunk, std::min(room, static_cast<std::size_t>(n)));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                // An ended stderr would make poll return at once every time and turn this loop
                // into a busy one.
                err_.reset();
            }
        }
        // Hang-up and error events count as ready too; the caller's next read or write then finds
        // out what happened.
        if (polls[0].revents != 0) {
            return BatchIo::ok;
        }
    }
}

// Here ok means "try the call again", not that bytes have moved. A read result of 0, the end of
// the child's output, falls through to closed.
BatchIo BatchChild::retry_or_fail(ssize_t n, int fd, short events,
                                  std::chrono::milliseconds idle_limit) {
    if (n < 0 && errno == EINTR) {
        return BatchIo::ok;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return wait_for(fd, events, idle_limit);
    }
    return fail(BatchIo::closed);
}

BatchIo BatchChild::write_all(std::string_view bytes, std::chrono::milliseconds idle_limit) {
    while (!bytes.empty()) {
        if (!in_) {
            return BatchIo::closed;
        }
        // SIGPIPE is blocked in the report's worker threads; a closed reader
        // then shows as EPIPE here.
        const ssize_t n = ::write(in_.get(), bytes.data(), bytes.size());
        // A pipe may take only part of the bytes, so the view is shortened and the rest offered
        // again.
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (const auto io = retry_or_fail(n, in_.get(), POLLOUT, idle_limit); io != BatchIo::ok) {
            return io;
        }
    }
    return BatchIo::ok;
}

BatchIo BatchChild::fill(std::chrono::milliseconds idle_limit) {
    // Emptying the buffer once all of it is used keeps it from growing with every answer.
    if (pending_at_ == pending_.size()) {
        pending_.clear();
        pending_at_ = 0;
    }
    if (!chunk_) {
        chunk_ = std::make_unique<char[]>(READ_CHUNK);
    }
    for (;;) {
        if (!out_) {
            return BatchIo::closed;
        }
        // Into a chunk of its own, so that only the bytes read are copied (a
        // string grown by READ_CHUNK would be zeroed first, at every answer).
        const ssize_t n = ::read(out_.get(), chunk_.get(), READ_CHUNK);
        if (n > 0) {
            pending_.append(chunk_.get(), static_cast<std::size_t>(n));
            return BatchIo::ok;
        }
        if (const auto io = retry_or_fail(n, out_.get(), POLLIN, idle_limit); io != BatchIo::ok) {
            return io;
        }
    }
}

// The line is handed over without its line break. On failure line is untouched, and a partial line
// stays in pending_.
BatchIo BatchChild::read_line(std::string& line, std::chrono::milliseconds idle_limit) {
    // Remembers how far the search has come, so a long line arriving in many pieces is not scanned
    // from its start each time.
    std::size_t searched = pending_at_;
    for (;;) {
        const auto at = pending_.find('\n', searched);
        if (at != std::string::npos) {
            line.assign(pending_, pending_at_, at - pending_at_);
            pending_at_ = at + 1;
            return BatchIo::ok;
        }
        searched = pending_.size();
        // If 100 bytes were all consumed, searched and keep_from are 100; fill() resets
        // pending_at_ to 0, and the correction below brings searched to 0 as well.
        const std::size_t keep_from = pending_at_;
        if (const auto io = fill(idle_limit); io != BatchIo::ok) {
            return io;
        }
        // fill() only drops consumed bytes, and only when all were consumed.
        searched -= keep_from - pending_at_;
    }
}

BatchIo BatchChild::read_exact(std::size_t count, Buffer& into,
                               std::chrono::milliseconds idle_limit) {
    // With 300 bytes pending and a count of 1000, these 300 are used first and 700 come from the
    // pipe.
    const std::size_t from_pending = std::min(count, pending_.size() - pending_at_);
    into.append(std::string_view(pending_).substr(pending_at_, from_pending));
    pending_at_ += from_pending;
    count -= from_pending;
    if (count > 0) {
        // The rest goes straight into the caller's buffer: large blobs are never
        // copied through pending_.
        char* to = into.prepare(count);
        populate(to, count);
        while (count > 0) {
            if (!out_) {
                return BatchIo::closed;
            }
            // Asks for no more than is still due, so bytes of the next answer stay in the pipe.
            const ssize_t n = ::read(out_.get(), to, count);
            if (n > 0) {
                // Committed after each read, so into holds all that arrived even if a later read
                // fails. The pointer relies on the space prepared for the whole count staying in
                // place.
                into.commit(static_cast<std::size_t>(n));
                to += n;
                count -= static_cast<std::size_t>(n);
                continue;
            }
            if (const auto io = retry_or_fail(n, out_.get(), POLLIN, idle_limit);
                io != BatchIo::ok) {
                return io;
            }
        }
    }
    return BatchIo::ok;
}

// Passes the bytes on in order, in pieces of varying size, without holding the whole block. A view
// is good only during the sink call because piece is reused, and a failure may come after some
// pieces were delivered. A count of 0 never calls the sink.
BatchIo BatchChild::read_streamed(std::size_t count,
                                  const std::function<void(std::string_view)>& sink,
                                  std::chrono::milliseconds idle_limit) {
    Buffer piece;
    const std::size_t from_pending = std::min(count, pending_.size() - pending_at_);
    if (from_pending > 0) {
        piece.append(std::string_view(pending_).substr(pending_at_, from_pending));
        pending_at_ += from_pending;
        count -= from_pending;
        sink(piece.view());
        piece.truncate(0);
    }
    while (count > 0) {
        if (!out_) {
            return BatchIo::closed;
        }
        const std::size_t wanted = std::min(count, READ_CHUNK);
        char* to = piece.prepare(wanted);
        const ssize_t n = ::read(out_.get(), to, wanted);
        if (n > 0) {
            piece.commit(static_cast<std::size_t>(n));
            count -= static_cast<std::size_t>(n);
            sink(piece.view());
            piece.truncate(0);
            continue;
        }
        if (const auto io = retry_or_fail(n, out_.get(), POLLIN, idle_limit); io != BatchIo::ok) {
            return io;
        }
    }
    return BatchIo::ok;
}

}  // namespace torvan_precommit::util
