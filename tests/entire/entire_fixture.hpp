// Shared pieces of the adapter's tests: repositories holding checkpoints, a
// captured module log, and fake git executables put first on PATH.
#pragma once

#include "support/git_repo.hpp"
#include "support/temp_dir.hpp"
#include "torvan_precommit/agents/entire/entire.hpp"
#include "torvan_precommit/host/command_tree.hpp"

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace entire_test {

namespace entire = torvan_precommit::agents::entire;
using torvan_precommit::util::Json;
using torvan_test::FileTree;

// The host command tree the tests hand to the adapter: sync, status, setup,
// findings, findings list, findings show.
torvan_precommit::host::MainProvider host_tree();

// A fresh repository; checkpoint files go on the checkpoint branch, commits on
// main.
struct CheckpointRepo {
    torvan_test::TempDir dir;
    torvan_test::GitRepo repo{dir.path()};

    const std::filesystem::path& path() const { return dir.path(); }
    void checkpoints(const FileTree& files) const {
        repo.commit_to(std::string(entire::CHECKPOINT_BRANCH), files, "Checkpoint");
    }
    // Checkpoint files as the whole tree of `ref` (a full ref name).
    void ref(const std::string& ref, const FileTree& files) const {
        repo.commit_to(ref, files, "Checkpoint");
    }
    // A commit on main whose message is `message`; returns its id.
    std::string commit(const std::string& message) const {
        return repo.commit_to("main", {{"README.md", message}}, message);
    }
    // A commit on main linked to `checkpoint_id` by the trailer.
    std::string commit_for(const std::string& checkpoint_id) const {
        return commit("Change things\n\nBody text.\n\nEntire-Checkpoint: " + checkpoint_id + "\n");
    }
};

// Everything the module logger emits while this object lives, at debug level.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Emitted lines, each "level: message".
    std::vector<std::string> lines() const;

  private:
    std::shared_ptr<spdlog::logger> logger_;
    std::ostringstream stream_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
    spdlog::level::level_enum old_level_;
};

// Puts a folder holding an executable `git` (a /bin/sh script with `body`)
// first on PATH while it lives; the script's own commands still resolve.
class FakeGit {
  public:
    explicit FakeGit(const std::string& body);
    ~FakeGit();
    FakeGit(const FakeGit&) = delete;
    FakeGit& operator=(const FakeGit&) = delete;

    const std::filesystem::path& dir() const { return dir_.path(); }
    // Words of every invocation, when the body records them with RECORD, after
    // the settings words; when `only_ours` (no git run by the test itself), an
    // invocation without them fails the test.
    std::vector<std::vector<std::string>> invocations(bool only_ours = true) const;
    // The "-c NAME=VALUE" words that follow "git" in every invocation.
    static const std::vector<std::string>& settings_words();

    // Shell line that appends the invocation's words (one per line, then a
    // "--end--" line) to the record file.
    static std::string record_line();
    // A body that records each invocation and then runs the real git with it.
    static std::string recording_real_git();
    // The real git's path, quoted for the shell.
    static std::string real_git();

  private:
    torvan_test::TempDir dir_;
    std::optional<std::string> old_path_;
};

// Replaces PATH with exactly `path` while it lives.
class PathOverride {
  public:
    explicit PathOverride(const std::string& path);
    ~PathOverride();
    PathOverride(const PathOverride&) = delete;
    PathOverride& operator=(const PathOverride&) = delete;

  private:
    std::optional<std::string> old_path_;
};

std::vector<std::string> as_strings(const entire::detail::TranscriptLines& lines);

// A description turned into a test name: every character but a letter or a
// digit becomes '_'.
std::string test_name(std::string_view description);

}  // namespace entire_test
