// What the `torvan agent` commands tell a user about one commit: the record or
// session id when there is one, and otherwise which case it is, in words.
#pragma once

#include "torvan_precommit/agents/base/base.hpp"
#include "torvan_precommit/agents/entire/stores/object_reader.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvan_precommit::agents::entire {

// Why a commit gave nothing, in the order the cases are tested.
enum class CommitProblem {
    none,
    git_failed,           // git could not be run, or timed out on the trailer lookup
    not_a_repository,     // no git repository holds the folder, or git refuses it
    no_such_commit,       // COMMIT names no commit
    no_trailer,           // the commit has no Entire-Checkpoint trailer
    several_checkpoints,  // its trailers name several checkpoints: no single record
    not_stored_here,      // the checkpoint is in no store of this repository
    unreadable,           // a read of the checkpoint failed (time-out, git died)
    nothing_usable,       // the checkpoint holds no usable telemetry / no session id
};

struct CommitOutcome {
    std::optional<base::AgentTelemetry> record;  // agent telemetry
    std::optional<std::string> session_id;       // agent session-id
    CommitProblem problem = CommitProblem::none;
    std::string checkpoint_id;  // the trailer value, when there is one
    // The failure in words, first line first; the later lines say where a
    // missing checkpoint could come from. Empty when problem is none.
    std::vector<std::string> message;
    detail::ReadTrace trace;  // each step from the trailer on
};

// The record of `commit`, or why there is none. On the way to a record the git
// calls are those of get_telemetry_for_commit; explaining a failure may take a
// few more (never a fetch or anything else that reaches a remote). Shell calls
// of the host tool are reduced through `allowlist`, the process-wide one when
// it is null.
CommitOutcome telemetry_outcome(std::string_view commit, const std::filesystem::path& repo_root,
                                const detail::GitLimits& limits = {},
                                const detail::SubcommandSet* allowlist = nullptr);

// The same for the coding agent's session id.
CommitOutcome session_id_outcome(std::string_view commit, const std::filesystem::path& repo_root,
                                 const detail::GitLimits& limits = {});

// `torvan agent doctor`: where the repository keeps checkpoints and what
// reading `commit` finds, step by step, as lines for people.
struct DoctorReport {
    std::vector<std::string> lines;
    bool has_record = false;
};
DoctorReport doctor_report(std::string_view commit, const std::filesystem::path& repo_root,
                           const detail::GitLimits& limits = {},
                           const detail::SubcommandSet* allowlist = nullptr);

// When HEAD names a branch without commits yet: "this repository has no
// commits yet" when no ref holds any, else "the branch NAME has no commits
// yet"; nullopt when HEAD names a commit or git cannot say.
std::optional<std::string> unborn_head(const std::filesystem::path& repo_root,
                                       const detail::GitLimits& limits = {});

// The lines that say where checkpoints missing here could come from, with the
// `git fetch` commands that bring them (the remote's configuration is read,
// nothing is fetched).
std::vector<std::string> checkpoint_fetch_hints(const std::filesystem::path& repo_root,
                                                const detail::GitLimits& limits = {});

// `torvan agent status`: whether the repository carries checkpoints and, when
// not, why, as lines for people (those of unavailable_reasons). A git that
// cannot run, times out or dies ends the test at once with that reason.
struct StatusReport {
    bool available = false;
    std::vector<std::string> reasons;
};
StatusReport status_report(const std::filesystem::path& repo_root,
                           const detail::GitLimits& limits = {});

// Why `EntireAdapter::is_available` says no, as lines for people: no
// repository, or no checkpoint store, with the commands that fetch one from
// the remote and a pointer to `torvan agent doctor`.
std::vector<std::string> unavailable_reasons(const std::filesystem::path& repo_root,
                                             const detail::GitLimits& limits = {});

}  // namespace torvan_precommit::agents::entire
