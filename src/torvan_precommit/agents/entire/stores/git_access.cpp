// The branch test, the trailer lookup and the two readers of one file on the
// checkpoint branch.
#include "torvan_precommit/agents/entire/entire.hpp"
#include "torvan_precommit/agents/entire/stores/git_reader.hpp"
#include "torvan_precommit/util/strings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

namespace torvan_precommit::agents::entire {

namespace detail {

std::optional<TranscriptLines> _git_show_lines(std::string_view path,
                                               const std::filesystem::path& repo_root,
                                               const GitLimits& limits) {
    // The reader lives for this one read, so no listing, id or failure text carries over from an
    // earlier call.
    GitObjectReader reader(repo_root, limits);
    return read_lines(reader, CHECKPOINT_BRANCH, path, limits);
}

std::optional<Json> _git_show_json(std::string_view path, const std::filesystem::path& repo_root,
                                   const GitLimits& limits) {
    GitObjectReader reader(repo_root, limits);
    return read_json(reader, CHECKPOINT_BRANCH, path, limits);
}

TrailerLookup read_checkpoint_trailer(std::string_view commit_hash,
                                      const std::filesystem::path& repo_root,
                                      const GitLimits& limits) {
    // A value beginning with "-" would be read by git as an option.
    if (util::starts_with(commit_hash, "-")) {
        // The third field keeps its default here; only the return for a git call without a result
        // sets it.
        return {std::nullopt, "a commit beginning with \"-\" is never handed to git"};
    }
    auto call =
        run_git({"log", "-1", std::string(CHECKPOINT_TRAILER_FORMAT), std::string(commit_hash)},
                repo_root, limits.short_call);
    if (!call.result) {
        // The true marks a lookup that git never answered, such as a time-out, so that it can be
        // told from a commit without a trailer.
        return {std::nullopt, "git log: " + describe_failure(call, limits.short_call), true};
    }
    // The exit status is not looked at: a failing git prints nothing here.
    util::normalize_newlines(call.result->out);
    // The id is a view into the call's output, which is why the last return copies it into a
    // string.
    const auto id = util::trim(call.result->out.view());
    // Two cases meet here. A commit without the trailer exits with 0, so describe_failure gives ""
    // and the failure stays empty. A hash git refuses gives a text such as "git log: exit status
    // 128: fatal: ...".
    if (id.empty()) {
        const auto failure = describe_failure(call, limits.short_call);
        return {std::nullopt, failure.empty() ? std::string() : "git log: " + failure};
    }
    return {std::string(id), {}};
}

TrailerLookup checkpoint_id_or_give_up(std::string_view commit_hash,
                                       const std::filesystem::path& repo_root,
                                       const GitLimits& limits, ReadTrace* trace) {
    auto lookup = read_checkpoint_trailer(commit_hash, repo_root, limits);
    if (lookup.checkpoint_id) {
        note(trace, "trailer Entire-Checkpoint: " + *lookup.checkpoint_id);
    } else {
        give_up(trace,
                fmt::format("Entire: no Entire-Checkpoint trailer for commit {}{}", commit_hash,
                            lookup.failure.empty() ? "" : " (" + lookup.failure + ")"));
    }
    // The lookup is returned on both branches, so a caller must still test checkpoint_id before
    // using it.
    return lookup;
}

}  // namespace detail

namespace detail {

// Tries the local branch, then origin's copy of it, then the refs below the checkpoint prefix, and
// stops at the first hit. A reason is filled in only when git itself failed on the way.
Availability test_availability(const std::filesystem::path& repo_root, const GitLimits& limits) {
    const auto call = run_git({"rev-parse", "--verify", std::string(CHECKPOINT_BRANCH)}, repo_root,
                              limits.short_call);
    if (call.result && call.result->exit_status == 0) {
        return {true, {}};
    }
    // Git did not run at all: the other tests cannot do better.
    if (!call.result) {
        return {false, "git rev-parse: " + describe_failure(call, limits.short_call)};
    }
    GitObjectReader reader(repo_root, limits);
    // The count tells a listing that failed from one that found nothing: a plain nonzero exit of
    // git does not raise it.
    const auto trouble_before = reader.trouble_count();
    const auto origin = reader.list_refs(ORIGIN_CHECKPOINT_BRANCH);
    // The listing matches by prefix, so a longer ref name may be in it; only the exact name
    // counts.
    if (origin &&
        std::find(origin->begin(), origin->end(), ORIGIN_CHECKPOINT_BRANCH) != origin->end()) {
        return {true, {}};
    }
    // The reason has to be taken before the next listing, because a call that succeeds clears
    // last_failure.
    if (reader.trouble_count() != trouble_before) {
        return {false, reader.last_failure()};
    }
    const auto refs = reader.list_refs(CHECKPOINT_REFS_PREFIX);
    if (refs && std::any_of(refs->begin(), refs->end(),
                            [](const std::string& ref) { return is_checkpoint_ref(ref); })) {
        return {true, {}};
    }
    if (reader.trouble_count() != trouble_before) {
        return {false, reader.last_failure()};
    }
    // The empty reason means that no checkpoint was found. A git that merely refuses, say outside
    // a repository, ends here too.
    return {false, {}};
}

}  // namespace detail

bool EntireAdapter::is_available(const std::filesystem::path& repo_root,
                                 const detail::GitLimits& limits) {
    // The reason is dropped, so false stands both for no checkpoints and for a git that could not
    // be asked.
    return detail::test_availability(repo_root, limits).available;
}

std::optional<std::string> EntireAdapter::_get_checkpoint_id(
    std::string_view commit_hash, const std::filesystem::path& repo_root) const {
    return detail::read_checkpoint_trailer(commit_hash, repo_root, limits_).checkpoint_id;
}

}  // namespace torvan_precommit::agents::entire
