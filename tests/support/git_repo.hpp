// Real temporary git repositories built with plumbing, with a fixed identity,
// fixed dates and no user or system configuration, so that every run builds
// the same objects.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace torvan_test {

// Path on a branch to file contents.
using FileTree = std::map<std::string, std::string>;

class GitRepo {
  public:
    // Runs `git init` (initial branch main) in `dir`, which must exist.
    explicit GitRepo(std::filesystem::path dir);

    const std::filesystem::path& path() const { return path_; }

    // Runs git with `args` in the repository; throws std::runtime_error when it
    // fails. Returns standard output with white space trimmed at the end.
    std::string git(const std::vector<std::string>& args,
                    const std::vector<std::string>& extra_env = {}) const;

    // Writes `contents` as a blob; returns its id.
    std::string blob(const std::string& contents) const;

    // A tree holding `files` (paths with "/" make subtrees); returns its id.
    std::string tree(const FileTree& files) const;

    // A commit of `tree` with `message` and `parents`; returns its id. Each
    // commit gets a date one minute after the previous one.
    std::string commit(const std::string& tree, const std::string& message,
                       const std::vector<std::string>& parents = {}) const;

    // Commits `files` as the whole tree of `ref` (refs/heads/... or a short
    // branch name), on top of the ref's current tip; returns the commit id.
    std::string commit_to(const std::string& ref, const FileTree& files,
                          const std::string& message) const;

    // The id `ref` points at, or nullopt.
    std::optional<std::string> resolve(const std::string& ref) const;

    // Environment entries that make git reproducible and ignore outside config.
    static std::vector<std::string> fixed_env();

  private:
    std::filesystem::path path_;
    mutable int clock_ = 0;
};

}  // namespace torvan_test
