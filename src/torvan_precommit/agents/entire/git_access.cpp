// The branch test, the trailer lookup and the two readers of one file on the
// checkpoint branch.
#include "torvan_precommit/agents/entire/entire.hpp"
#include "torvan_precommit/agents/entire/git_reader.hpp"
#include "torvan_precommit/util/strings.hpp"

#include <string>
#include <vector>

namespace torvan_precommit::agents::entire {

namespace detail {

std::optional<TranscriptLines> _git_show_lines(std::string_view path,
                                               const std::filesystem::path& repo_root,
                                               const GitLimits& limits) {
    GitObjectReader reader(repo_root, limits);
    return read_lines(reader, CHECKPOINT_BRANCH, path, limits);
}

std::optional<Json> _git_show_json(std::string_view path, const std::filesystem::path& repo_root,
                                   const GitLimits& limits) {
    GitObjectReader reader(repo_root, limits);
    return read_json(reader, CHECKPOINT_BRANCH, path, limits);
}

}  // namespace detail

bool EntireAdapter::is_available(const std::filesystem::path& repo_root,
                                 const detail::GitLimits& limits) {
    const auto call = detail::run_git({"rev-parse", "--verify", std::string(CHECKPOINT_BRANCH)},
                                      repo_root, limits.short_call);
    return call.result && call.result->exit_status == 0;
}

std::optional<std::string> EntireAdapter::_get_checkpoint_id(
    std::string_view commit_hash, const std::filesystem::path& repo_root) const {
    // A value beginning with "-" would be read by git as an option.
    if (util::starts_with(commit_hash, "-")) {
        return std::nullopt;
    }
    auto call = detail::run_git(
        {"log", "-1", std::string(detail::CHECKPOINT_TRAILER_FORMAT), std::string(commit_hash)},
        repo_root, limits_.short_call);
    if (!call.result) {
        return std::nullopt;
    }
    // The exit status is not looked at: a failing git prints nothing here.
    util::normalize_newlines(call.result->out);
    const auto id = util::trim(call.result->out.view());
    if (id.empty()) {
        return std::nullopt;
    }
    return std::string(id);
}

}  // namespace torvan_precommit::agents::entire
