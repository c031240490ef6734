// The only code of the adapter that starts a child process: the branch test,
// the trailer lookup and the two readers of one file on the checkpoint branch.
#include "torvan_precommit/agents/entire/entire.hpp"
#include "torvan_precommit/util/process.hpp"
#include "torvan_precommit/util/strings.hpp"

#include <string>
#include <vector>

namespace torvan_precommit::agents::entire {

namespace detail {

namespace {

// The finished child, or nullopt on a time-out or when it could not be run.
std::optional<util::ProcessResult> run_git(const std::vector<std::string>& argv,
                                           const std::filesystem::path& repo_root,
                                           std::chrono::milliseconds limit) {
    auto outcome = util::run_process(argv, repo_root, limit);
    return std::move(outcome.result);
}

std::vector<std::string> show_argv(std::string_view path) {
    std::string object(CHECKPOINT_BRANCH);
    object += ':';
    object += path;
    return {"git", "show", std::move(object)};
}

}  // namespace

std::optional<TranscriptLines> _git_show_lines(std::string_view path,
                                               const std::filesystem::path& repo_root) {
    auto result = run_git(show_argv(path), repo_root, GIT_LINES_LIMIT);
    if (!result || result->exit_status != 0) {
        return std::nullopt;
    }
    util::normalize_newlines(result->out);
    return TranscriptLines::from_buffer(std::move(result->out));
}

std::optional<Json> _git_show_json(std::string_view path, const std::filesystem::path& repo_root) {
    auto result = run_git(show_argv(path), repo_root, GIT_SHORT_LIMIT);
    if (!result || result->exit_status != 0) {
        return std::nullopt;
    }
    util::normalize_newlines(result->out);
    auto parsed = util::parse_json(result->out.view());
    // A file holding the literal null reads the same as a failure.
    if (!parsed || parsed->is_null()) {
        return std::nullopt;
    }
    return parsed;
}

}  // namespace detail

bool EntireAdapter::is_available(const std::filesystem::path& repo_root) {
    const auto result =
        detail::run_git({"git", "rev-parse", "--verify", std::string(CHECKPOINT_BRANCH)}, repo_root,
                        detail::GIT_SHORT_LIMIT);
    return result && result->exit_status == 0;
}

std::optional<std::string> EntireAdapter::_get_checkpoint_id(
    std::string_view commit_hash, const std::filesystem::path& repo_root) const {
    // A value beginning with "-" would be read by git as an option.
    if (util::starts_with(commit_hash, "-")) {
        return std::nullopt;
    }
    auto result =
        detail::run_git({"git", "log", "-1", std::string(detail::CHECKPOINT_TRAILER_FORMAT),
                         std::string(commit_hash)},
                        repo_root, detail::GIT_SHORT_LIMIT);
    if (!result) {
        return std::nullopt;
    }
    // The exit status is not looked at: a failing git prints nothing here.
    util::normalize_newlines(result->out);
    const auto id = util::trim(result->out.view());
    if (id.empty()) {
        return std::nullopt;
    }
    return std::string(id);
}

}  // namespace torvan_precommit::agents::entire
