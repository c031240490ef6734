// Reading several repositories for one report: each is listed with its own
// history (the same revisions, dates and filters apply to each) and read on
// the same workers and memory budget, one after another, so that the run
// never holds more readers than --jobs.
#pragma once

#include "torvan_precommit/agents/entire/report/report.hpp"
#include "torvan_precommit/agents/entire/report/runner.hpp"
#include "torvan_precommit/agents/entire/stores/history.hpp"
#include "torvan_precommit/util/child_guard.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvan_precommit::agents::entire::report {

// What is listed in every repository.
struct HistorySelection {
    std::vector<std::string> revisions;  // empty: HEAD
    std::optional<std::string> since;
    std::optional<std::string> until;
    std::optional<std::int64_t> max_count;
    detail::HistoryFilters filters;
};

// `url` without a user name or password: for a URL with a scheme the user
// part of its authority goes (https://user:pw@host/x gives https://host/x); for
// git's scp form the user before the host goes (user@host:path gives
// host:path); a local path is kept as it is.
std::string url_without_credentials(std::string_view url);

// The URL of `folder`'s remote "origin" as git reads it from the
// configuration, without credentials; nullopt when it has none.
std::optional<std::string> origin_url(const std::filesystem::path& folder);

// A name for each folder: its last part (of the folder as the system names it,
// so "." gives the current folder's name), and where two would be equal, as
// many of the folders above as make them differ.
std::vector<std::string> repository_names(const std::vector<std::filesystem::path>& folders);

// Each folder as a Repository: its name (repository_names) and origin.
std::vector<Repository> describe_repositories(const std::vector<std::filesystem::path>& folders);

// The commits `selection` lists in `folder`, or why git refused them.
struct ListedHistory {
    std::optional<std::vector<detail::HistoryCommit>> commits;
    // When there are no commits: the lines that say why, the first an error,
    // the others git's hints below it.
    std::vector<std::string> failure;
    // Whether the folder is a repository that git read but whose listing it
    // refused (a revision it lacks, a HEAD without commits): a run over
    // several repositories leaves it out; anything else fails the run.
    bool left_out = false;
};
ListedHistory list_history(const std::filesystem::path& folder, const HistorySelection& selection,
                           util::ChildGuard& guard);

struct RepositoryRead {
    Repository repository;
    std::vector<CommitResult> commits;  // in history order
};

struct LeftOutRepository {
    Repository repository;
    std::vector<std::string> reason;  // ListedHistory::failure
};

struct RepositoriesRead {
    std::vector<RepositoryRead> read;  // in the order given
    std::vector<LeftOutRepository> left_out;
    // Set when a repository could not be read at all (a folder git refuses,
    // git that cannot run, a listing of an unexpected shape): the lines that
    // say why; the run stopped there.
    std::optional<std::vector<std::string>> failure;
};

struct RepositoryProgress {
    std::size_t repository = 0;  // the one being read, from 1
    std::size_t repositories = 0;
    std::size_t done = 0;  // its commits done
    std::size_t total = 0;
};

struct RepositoriesHooks {
    // Each commit, as RunHooks::on_commit, repository after repository.
    std::function<void(const CommitResult&)> on_commit;
    std::function<void(const RepositoryProgress&)> on_progress;
    // Each repository left out, when it is left out.
    std::function<void(const LeftOutRepository&)> on_left_out;
    // Each repository once all its commits are read, before the next starts.
    std::function<void(const RepositoryRead&)> on_read;
};

// Reads every repository, in order, with `settings` (its repo_root, refs and
// branch_folders are set for each; its cache, jobs, allowlist and memory are
// shared). With `name_commits` each commit's `repository` is its repository's
// name.
RepositoriesRead read_repositories(const std::vector<Repository>& repositories,
                                   const HistorySelection& selection, const RunSettings& settings,
                                   util::ChildGuard& guard, const RepositoriesHooks& hooks,
                                   bool name_commits);

// The commits of every repository read, one repository after another.
std::vector<CommitResult> all_commits(RepositoriesRead& read);

}  // namespace torvan_precommit::agents::entire::report
