/*
 * Turns a list of folders into repositories with distinct names and cleaned origin URLs, then
 * reads the history and checkpoints of each. For each folder git log is run and parsed by
 * list_history, and its commits go to run_report with settings made for that folder alone. A
 * listing that fails either stops the whole run or leaves just that repository out, as
 * ListedHistory::left_out decides. The caller can follow progress through hooks, and all_commits
 * finally moves the results out into one list, which empties what was read.
 */
#include "torvan_precommit/agents/entire/report/repositories.hpp"

#include "torvan_precommit/agents/entire/diagnosis/diagnosis.hpp"
#include "torvan_precommit/util/git_command.hpp"
#include "torvan_precommit/util/git_refusal.hpp"
#include "torvan_precommit/util/process.hpp"
#include "torvan_precommit/util/strings.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <system_error>

namespace torvan_precommit::agents::entire::report {

namespace {

constexpr std::chrono::milliseconds HISTORY_LIMIT{120000};
constexpr std::chrono::milliseconds CONFIG_LIMIT{30000};

// True for empty text as well, so the empty port in "host:" still counts as a port.
bool all_digits(std::string_view text) {
    return text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Whether `url` begins with a scheme and "://" (letters, digits, "+", "-", ".").
std::optional<std::size_t> scheme_end(std::string_view url) {
    const auto at = url.find("://");
    if (at == std::string_view::npos || at == 0 ||
        std::isalpha(static_cast<unsigned char>(url.front())) == 0) {
        return std::nullopt;
    }
    for (const char c : url.substr(0, at)) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '+' && c != '-' && c != '.') {
            return std::nullopt;
        }
    }
    return at + 3;
}

// `start` must be what scheme_end gave for the same URL. The last "@" of the authority ends the
// user part, so a password that itself holds an "@" goes as a whole.
std::string without_url_user(std::string_view url, std::size_t start) {
    const auto end = std::min(url.find_first_of("/?#", start), url.size());
    auto at = url.substr(0, end).rfind('@');
    if (at != std::string_view::npos && at < start) {
        at = std::string_view::npos;
    }
    if (at == std::string_view::npos) {
        // A password written with a bare "/", "?" or "#" ends the authority
        // early and leaves "user:pass" where host and port would be: a "port"
        // that is no number, with an "@" later on, is taken for a user part.
        const auto authority = url.substr(start, end - start);
        const auto colon = authority.find(':');
        if (!authority.empty() && authority.front() != '[' && colon != std::string_view::npos &&
            !all_digits(authority.substr(colon + 1))) {
            at = url.find('@', end);
        }
    }
    if (at == std::string_view::npos) {
        return std::string(url);
    }
    return std::string(url.substr(0, start)) + std::string(url.substr(at + 1));
}

// [user[:password]@]host:path, the form git takes when a ":" comes before any
// "/". The user part ends at the last "@" before the path's first "/", unless
// that "@" lies within the path (no ":" would be left before it).
std::string without_scp_user(std::string_view url) {
    const auto slash = std::min(url.find('/'), url.size());
    auto at = url.substr(0, slash).rfind('@');
    // In host:dir@v2/x nothing but "v2" lies between the "@" and the slash, so that "@" belongs to
    // the path. The second search looks before the first ":" only: it finds none here, but in
    // me@host:dir@v2/x it finds the one after "me".
    if (at != std::string_view::npos &&
        url.substr(at + 1, slash - at - 1).find(':') == std::string_view::npos) {
        at = url.substr(0, url.find(':')).rfind('@');
    }
    if (at == std::string_view::npos) {
        return std::string(url);
    }
    return std::string(url.substr(at + 1));
}

// The folders from the last up, of the folder as the system names it.
std::vector<std::string> parts_from_last(const std::filesystem::path& folder) {
    std::error_code error;
    // Symbolic links and dots are resolved, so two spellings of one folder give equal parts;
    // repository_names compares parts to recognise a folder given twice.
    auto full = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, error), error);
    if (error) {
        full = folder.lexically_normal();
    }
    std::vector<std::string> parts;
    for (const auto& part : full.relative_path()) {
        // A trailing slash shows up as an empty last element, which would otherwise become the
        // folder's name.
        if (!part.empty()) {
            parts.push_back(part.string());
        }
    }
    std::reverse(parts.begin(), parts.end());
    // The root has no relative part. Each list must hold at least one entry, since naming starts
    // at depth 1.
    if (parts.empty()) {
        parts.push_back(full.string());  // "/"
    }
    return parts;
}

// Joins the first `depth` parts in reverse, back to path order: {"app", "work", "home"} at depth 2
// gives "work/app". `depth` must not exceed the number of parts.
std::string joined_name(const std::vector<std::string>& parts, std::size_t depth) {
    std::string name;
    for (std::size_t i = depth; i-- > 0;) {
        name += parts[i];
        if (i > 0) {
            name += '/';
        }
    }
    return name;
}

// git's reason for refusing the listing: its first line of standard error,
// without the "fatal: " git puts first.
std::string git_reason(const std::string& err) {
    std::string_view line = util::trim(std::string_view(err).substr(0, err.find('\n')));
    if (util::starts_with(line, "fatal: ")) {
        line.remove_prefix(7);
    }
    return line.empty() ? std::string("git log failed") : std::string(line);
}

}  // namespace

std::string url_without_credentials(std::string_view url) {
    if (const auto start = scheme_end(url)) {
        return without_url_user(url, *start);
    }
    const auto colon = url.find(':');
    // Without any "/", find gives npos, which is larger than any index, so "host:path" still
    // counts as scp. In "./a:b" the slash comes first and the text stays a path.
    if (colon != std::string_view::npos && colon < url.find('/')) {
        return without_scp_user(url);
    }
    return std::string(url);  // a local path
}

std::optional<std::string> origin_url(const std::filesystem::path& folder) {
    const auto run = util::run_process(util::git_command({"config", "--get", "remote.origin.url"}),
                                       folder, CONFIG_LIMIT);
    // git config exits with a nonzero status when the key is not set, so a missing origin and a
    // git that fails or does not finish give the same nullopt.
    if (!run.result || run.result->exit_status != 0) {
        return std::nullopt;
    }
    std::string url(run.result->out.view());
    if (!url.empty() && url.back() == '\n') {
        url.pop_back();
    }
    return url_without_credentials(url);
}

// Names start at depth 1 and grow by one parent a round wherever different folders share one. For
// /a/x/app and /b/x/app the rounds give "app" twice, "x/app" twice, then "a/x/app" and "b/x/app".
// The loop ends because depths only grow and none passes its folder's number of parts.
std::vector<std::string> repository_names(const std::vector<std::filesystem::path>& folders) {
    std::vector<std::vector<std::string>> parts;
    parts.reserve(folders.size());
    for (const auto& folder : folders) {
        parts.push_back(parts_from_last(folder));
    }
    std::vector<std::size_t> depth(folders.size(), 1);
    std::vector<std::string> names(folders.size());
    for (;;) {
        // Grouped afresh each round, since a name just lengthened may now equal another one.
        std::map<std::string, std::vector<std::size_t>> holders;
        for (std::size_t i = 0; i < folders.size(); ++i) {
            names[i] = joined_name(parts[i], depth[i]);
            holders[names[i]].push_back(i);
        }
        bool deeper = false;
        for (const auto& holder : holders) {
            const auto& indexes = holder.second;
            // The same folder given twice is told apart below, not by its parents.
            const bool one_folder = std::all_of(indexes.begin(), indexes.end(), [&](std::size_t i) {
                return parts[i] == parts[indexes.front()];
            });
            if (indexes.size() < 2 || one_folder) {
                continue;
            }
            for (const auto i : indexes) {
                // A folder with no parents left keeps its name while the others move on: /app
                // stays "app" and /x/app becomes "x/app".
                if (depth[i] < parts[i].size()) {
                    ++depth[i];
                    deeper = true;
                }
            }
        }
        if (!deeper) {
            break;
        }
    }
    // The same folder given twice: numbered after the first.
    std::map<std::string, std::size_t> seen;
    // Counted under the name before its suffix, so a folder given three times yields "app", "app
    // (2)" and "app (3)".
    for (auto& name : names) {
        const auto count = ++seen[name];
        if (count > 1) {
            name += " (" + std::to_string(count) + ")";
        }
    }
    return names;
}

std::vector<Repository> describe_repositories(const std::vector<std::filesystem::path>& folders) {
    // Named in one call over the full list, because a name depends on which other folders are
    // present.
    const auto names = repository_names(folders);
    std::vector<Repository> repositories;
    repositories.reserve(folders.size());
    for (std::size_t i = 0; i < folders.size(); ++i) {
        repositories.push_back({folders[i], names[i], origin_url(folders[i])});
    }
    return repositories;
}

ListedHistory list_history(const std::filesystem::path& folder, const HistorySelection& selection,
                           util::ChildGuard& guard) {
    ListedHistory listed;
    const auto argv = util::git_command(
        detail::history_command(selection.revisions, selection.since, selection.until,
                                selection.max_count, selection.filters));
    // Into a pipe git writes each commit on its own unless told otherwise:
    // thousands of writes and wake-ups for one listing read whole.
    auto listing = util::run_process(argv, folder, HISTORY_LIMIT, util::NO_OUTPUT_CAP, &guard,
                                     {"GIT_FLUSH=0"});
    // No exit status at all: `left_out` stays false, so read_repositories ends the run here.
    if (!listing.result) {
        listed.failure = {listing.failure == util::RunFailure::timed_out
                              ? "git log did not finish in time."
                              : "git could not be run."};
        return listed;
    }
    // The exit status of git log does not tell a bad repository from a bad revision, so a second
    // command asks about the repository alone.
    if (listing.result->exit_status != 0) {
        // The repository that git refuses or that is not there; a HEAD
        // without commits when the listing starts there; else git's reason
        // about the revisions.
        const auto repository =
            util::run_process(util::git_command({"rev-parse", "--git-dir"}), folder, HISTORY_LIMIT);
        if (repository.result && repository.result->exit_status != 0) {
            listed.failure =
                util::git_refusal(folder, repository.result->exit_status, repository.result->err);
            return listed;
        }
        // Set before the reason is chosen, as both endings below concern the listing and not the
        // repository.
        listed.left_out = true;
        const auto& filters = selection.filters;
        // An unborn HEAD explains the failure only if the listing started there; naming HEAD
        // outright is the same as giving no revisions.
        const bool from_head = !filters.all && !filters.branches &&
                               (selection.revisions.empty() ||
                                selection.revisions == std::vector<std::string>{"HEAD"});
        if (from_head) {
            if (auto unborn = unborn_head(folder)) {
                unborn->front() = static_cast<char>(std::toupper(unborn->front()));
                listed.failure = {*unborn + ": there is nothing to report yet."};
                return listed;
            }
        }
        listed.failure = {git_reason(listing.result->err)};
        return listed;
    }
    listed.commits = detail::parse_history(listing.result->out.view());
    if (!listed.commits) {
        listed.failure = {"git log gave output of an unexpected shape."};
    }
    return listed;
}

RepositoriesRead read_repositories(const std::vector<Repository>& repositories,
                                   const HistorySelection& selection, const RunSettings& settings,
                                   util::ChildGuard& guard, const RepositoriesHooks& hooks,
                                   bool name_commits) {
    RepositoriesRead outcome;
    for (std::size_t r = 0; r < repositories.size(); ++r) {
        const auto& repository = repositories[r];
        // A copy for each turn, so that one repository's folder, name and listings never reach the
        // next.
        RunSettings own = settings;
        own.repo_root = repository.folder;
        // run_report copies this into each commit's result; empty leaves the commits unnamed.
        own.repository = name_commits ? repository.name : std::string();
        // The refs the lookups need, and the cache's listing of the checkpoint
        // branch, are listed while git lists the history.
        own.refs = start_listing_refs(repository.folder);
        // Cleared because run_report prefers a listing already started to making its own, and one
        // carried in by the caller's settings would not be this folder's.
        own.branch_folders = {};
        // run_report looks at branch folders only when there is a cache, so without one no listing
        // is started.
        if (settings.cache) {
            own.branch_folders = start_listing_branch_folders(repository.folder);
        }
        auto listed = list_history(repository.folder, selection, guard);
        if (!listed.commits) {
            // Stopping here keeps what earlier repositories gave: `outcome` is returned with their
            // results and the failure together.
            if (!listed.left_out) {
                outcome.failure = std::move(listed.failure);
                return outcome;
            }
            outcome.left_out.push_back({repository, std::move(listed.failure)});
            if (hooks.on_left_out) {
                hooks.on_left_out(outcome.left_out.back());
            }
            continue;
        }
        RunHooks run_hooks;
        run_hooks.on_commit = hooks.on_commit;
        // Set only when the caller listens, since run_report tests its own hook before each call.
        if (hooks.on_progress) {
            // `r` is captured by value and the rest by reference, which holds because the hook
            // lives no longer than this turn of the loop.
            run_hooks.on_progress = [&hooks, r, &repositories](std::size_t done,
                                                               std::size_t total) {
                // With 10 of 40 commits done in the third of five repositories, this reports 3, 5,
                // 10, 40.
                hooks.on_progress({r + 1, repositories.size(), done, total});
            };
        }
        RepositoryRead read{repository, run_report(*listed.commits, own, guard, run_hooks)};
        if (own.branch_folders.valid()) {
            own.branch_folders.wait();  // its git has ended, whether or not the run used it
        }
        // Must come before the push_back below, which moves the commits out of `read`.
        if (hooks.on_read) {
            hooks.on_read(read);
        }
        outcome.read.push_back(std::move(read));
    }
    return outcome;
}

// Takes the commits out of `read` instead of copying them, so a second call finds none; the
// repositories themselves stay.
std::vector<CommitResult> all_commits(RepositoriesRead& read) {
    // With one repository the whole vector is handed over, with no move of single commits.
    if (read.read.size() == 1) {
        return std::move(read.read.front().commits);
    }
    // Summed first so that the joined list is allocated once.
    std::size_t total = 0;
    for (const auto& repository : read.read) {
        total += repository.commits.size();
    }
    std::vector<CommitResult> commits;
    commits.reserve(total);
    for (auto& repository : read.read) {
        std::move(repository.commits.begin(), repository.commits.end(),
                  std::back_inserter(commits));
        // The moved commits would otherwise remain as hollow entries that still count in size().
        repository.commits.clear();
    }
    return commits;
}

}  // namespace torvan_precommit::agents::entire::report
