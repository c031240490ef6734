// Runs a child process without a shell, with captured output and a time limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvan_precommit::util {

// A byte buffer grown with realloc, so that large outputs grow in place (glibc
// moves big blocks with mremap) instead of being copied at each doubling. It
// always keeps PADDING readable bytes after its size, which lets parsers that
// read a little past the end (simdjson) work on views into it.
class Buffer {
  public:
    static constexpr std::size_t PADDING = 64;

    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    Buffer(Buffer&& other) noexcept;
    Buffer& operator=(Buffer&& other) noexcept;
    ~Buffer();

    // Makes room for `extra` more bytes after size() and returns where they go.
    char* prepare(std::size_t extra);
    // Marks `n` of the prepared bytes as used.
    void commit(std::size_t n);
    void append(std::string_view bytes);
    // Drops everything after the first `n` bytes.
    void truncate(std::size_t n);

    char* data() { return data_; }
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::string_view view() const { return {data_ == nullptr ? "" : data_, size_}; }

  private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;  // usable bytes, PADDING not included
};

struct ProcessResult {
    // The exit status; minus the signal number when a signal ended the child.
    int exit_status = 0;
    Buffer out;
    // Standard error is drained in full but only its first STDERR_KEEP bytes kept.
    std::string err;
};

inline constexpr std::size_t STDERR_KEEP = 64 * 1024;

// Why run_process gave no result.
enum class RunFailure {
    program_not_found,  // not on PATH (only absolute PATH entries are searched)
    bad_working_dir,    // missing or not a folder
    spawn_failed,       // the operating system refused to start it
    timed_out,          // killed with its whole process group at the limit
    wait_failed,        // no exit status could be read (ECHILD and the like)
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
// grandchild holds the pipes open.
RunOutcome run_process(const std::vector<std::string>& argv,
                       const std::filesystem::path& working_dir, std::chrono::milliseconds limit);

// The absolute path of `program` on PATH, skipping empty and relative entries
// (so nothing inside the current folder is ever picked), or nullopt.
std::optional<std::filesystem::path> find_on_path(std::string_view program);

// Turns CR LF and lone CR into LF, in place.
void normalize_newlines(Buffer& buffer);

}  // namespace torvan_precommit::util
