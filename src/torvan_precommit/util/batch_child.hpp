// A long-lived child that answers requests written to its standard input on
// its standard output (`git cat-file --batch`). It runs without a shell in its
// own process group, registered with a ChildGuard; its standard error is
// drained alongside and its first bytes kept. Every wait is bounded by an idle
// limit: a child that takes or delivers nothing for that long counts as hung.
#pragma once

#include "torvan_precommit/util/buffer.hpp"
#include "torvan_precommit/util/child_guard.hpp"
#include "torvan_precommit/util/unique_fd.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace torvan_precommit::util {

enum class BatchIo {
    ok,
    idle,    // nothing moved for the idle limit: the child is killed
    closed,  // the child closed its end or died
};

class BatchChild {
  public:
    // Starts argv[0] (looked up on PATH unless it holds a "/") in `working_dir`;
    // nullptr when it cannot be started or the guard is ending the program.
    static std::unique_ptr<BatchChild> start(const std::vector<std::string>& argv,
                                             const std::filesystem::path& working_dir,
                                             ChildGuard& guard);
    BatchChild(const BatchChild&) = delete;
    BatchChild& operator=(const BatchChild&) = delete;
    // Kills and reaps the child.
    ~BatchChild();

    // Writes all of `bytes` to the child's standard input.
    BatchIo write_all(std::string_view bytes, std::chrono::milliseconds idle_limit);
    // Reads up to and including the next line break; `line` gets the text
    // before it.
    BatchIo read_line(std::string& line, std::chrono::milliseconds idle_limit);
    // Appends exactly `count` bytes of output to `into`.
    BatchIo read_exact(std::size_t count, Buffer& into, std::chrono::milliseconds idle_limit);
    // Hands exactly `count` bytes of output to `sink` as they arrive, a piece
    // at a time; each view keeps Buffer::PADDING readable bytes past its end
    // and is valid during the call only.
    BatchIo read_streamed(std::size_t count, const std::function<void(std::string_view)>& sink,
                          std::chrono::milliseconds idle_limit);

    // Kills and reaps the child now; every later call gives `closed`.
    void kill();
    bool alive() const { return pid_ > 0; }
    // The first bytes the child wrote to its standard error.
    const std::string& stderr_text() const { return err_text_; }

  private:
    BatchChild(ChildGuard& guard) : guard_(guard) {}
    // Waits until `fd` is ready for `events` (standard error drained meanwhile).
    BatchIo wait_for(int fd, short events, std::chrono::milliseconds idle_limit);
    // After a read or write of `fd` that moved nothing (`n` <= 0, errno as it
    // left it): ok to try again (after a signal, or once `fd` is ready for
    // `events`), else why to stop.
    BatchIo retry_or_fail(ssize_t n, int fd, short events, std::chrono::milliseconds idle_limit);
    BatchIo fill(std::chrono::milliseconds idle_limit);  // more bytes into pending_
    BatchIo fail(BatchIo why);

    ChildGuard& guard_;
    pid_t pid_ = -1;
    UniqueFd in_;
    UniqueFd out_;
    UniqueFd err_;
    std::unique_ptr<char[]> chunk_;  // where fill() reads to
    std::string pending_;            // bytes read but not yet handed out
    std::size_t pending_at_ = 0;     // first unread byte of pending_
    std::string err_text_;
};

}  // namespace torvan_precommit::util
