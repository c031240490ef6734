// Why a commit gives no record or session id, told the way a user can act on:
// the first case that holds, and where a missing checkpoint could come from.
#include "torvan_precommit/agents/entire/diagnosis/diagnosis.hpp"

#include "torvan_precommit/agents/entire/entire.hpp"
#include "torvan_precommit/agents/entire/stores/git_reader.hpp"
#include "torvan_precommit/util/git_refusal.hpp"
#include "torvan_precommit/util/strings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace torvan_precommit::agents::entire {

namespace {

using detail::GitLimits;

// True needs both a result and exit status 0. A git that could not be run or timed out leaves
// `result` empty, so callers that ask a yes/no question through this read such a call as "no";
// those that must tell the two apart test `result` themselves first, as revision_problem does.
bool exited_zero(const detail::GitCall& call) {
    return call.result && call.result->exit_status == 0;
}

// The trailer values of a checkpoint id read from several trailers.
std::vector<std::string> split_ids(std::string_view id) {
    // Cuts the text at line breaks, trims each piece and drops blank ones, keeping order and
    // duplicates: "a1\n\n b2" gives {"a1", "b2"}. More than one element is what marks a commit as
    // naming several checkpoints.
    std::vector<std::string> ids;
    while (!id.empty()) {
        // On the last piece find returns npos, which min turns into the size; the same clamp below
        // keeps remove_prefix within the view when no line break follows.
        const auto end = std::min(id.find('\n'), id.size());
        const auto value = util::trim(id.substr(0, end));
        if (!value.empty()) {
            ids.emplace_back(value);
        }
        id.remove_prefix(std::min(end + 1, id.size()));
    }
    return ids;
}

// The separator depends on the text gathered so far, not on an index: {"a1", "b2"} gives "a1, b2"
// and an empty list gives "". This relies on the parts being non-empty, which split_ids ensures.
std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) {
        text += (text.empty() ? "" : ", ") + part;
    }
    return text;
}

// A failed call and a call without output both give an empty list, so a caller that must know the
// difference has to look at the GitCall. Blank lines are dropped, which storage_lines depends on
// when it takes the first character of each entry.
std::vector<std::string> output_lines(const detail::GitCall& call) {
    std::vector<std::string> lines;
    if (!exited_zero(call)) {
        return lines;
    }
    std::string_view text = call.result->out.view();
    while (!text.empty()) {
        const auto end = std::min(text.find('\n'), text.size());
        if (end != 0) {
            lines.emplace_back(text.substr(0, end));
        }
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return lines;
}

// `word` as one shell word: unchanged when it holds only safe characters,
// otherwise in single quotes.
std::string shell_word(std::string_view word) {
    // The empty word is not plain: it has to come out as '' or it would vanish from the command
    // line. Explicit ranges keep the test independent of the locale. `HEAD~1` contains `~`, so it
    // is printed as 'HEAD~1'.
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-' || c == '/';
    });
    if (plain) {
        return std::string(word);
    }
    std::string quoted = "'";
    for (const char c : word) {
        // Nothing can be escaped inside single quotes, so a quote in the word closes the string,
        // adds an escaped quote and opens it again: it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// The remote to fetch checkpoints from: origin when there is one, else the
// first configured remote. Reads the configuration only.
std::optional<std::string> fetch_remote(const std::filesystem::path& repo_root,
                                        const GitLimits& limits) {
    const auto remotes = output_lines(detail::run_git({"remote"}, repo_root, limits.short_call,
                                                      util::NO_OUTPUT_CAP, limits.guard));
    // Also reached when `git remote` failed, since output_lines gives an empty list for that too.
    if (remotes.empty()) {
        return std::nullopt;
    }
    // Preferring origin matters beyond the printed name: fetch_hints takes origin's copy of the
    // branch into account only when the remote chosen here is "origin".
    if (std::find(remotes.begin(), remotes.end(), "origin") != remotes.end()) {
        return std::string("origin");
    }
    return remotes.front();
}

// The listing is searched for the exact full name, so another ref that is listed along with it
// does not count. A listing that could not be made counts as no branch.
bool has_origin_branch(const std::filesystem::path& repo_root, const GitLimits& limits) {
    detail::GitObjectReader reader(repo_root, limits);
    const auto refs = reader.list_refs(detail::ORIGIN_CHECKPOINT_BRANCH);
    return refs &&
           std::find(refs->begin(), refs->end(), detail::ORIGIN_CHECKPOINT_BRANCH) != refs->end();
}

// The exit status is the whole answer: with --verify --quiet, git fails without an error message
// when the name does not resolve.
bool has_local_branch(const std::filesystem::path& repo_root, const GitLimits& limits) {
    return exited_zero(
        detail::run_git({"rev-parse", "--verify", "--quiet", std::string(CHECKPOINT_BRANCH)},
                        repo_root, limits.short_call, util::NO_OUTPUT_CAP, limits.guard));
}

// One ref under the prefix is enough, whatever its name or the object it points at; storage_lines
// is stricter and filters by name and type.
bool has_checkpoint_refs(const std::filesystem::path& repo_root, const GitLimits& limits) {
    detail::GitObjectReader reader(repo_root, limits);
    const auto refs = reader.list_refs(detail::CHECKPOINT_REFS_PREFIX);
    return refs && !refs->empty();
}

// Where checkpoints missing here could come from, with the commands that
// fetch them. `checkpoint_id` empty: checkpoints in general. A command whose
// refs are here already (the refs of their own, the branch or origin's copy
// of it) has been run: when that holds for every store the checkpoint could
// be in, it is not on the remote either, as far as it was fetched.
std::vector<std::string> fetch_hints(const std::filesystem::path& repo_root,
                                     std::string_view checkpoint_id, const GitLimits& limits) {
    const auto remote = fetch_remote(repo_root, limits);
    // Every hint below names a remote in its command, so without one there is nothing useful to
    // print.
    if (!remote) {
        return {"This repository has no remote to fetch checkpoints from."};
    }
    const auto name = shell_word(*remote);
    // An id that cannot belong to a ref of its own leaves the branch as the one place to look, so
    // the refs are then neither suggested nor mentioned. An empty id stands for checkpoints in
    // general and keeps both stores in play.
    const bool refs_apply = checkpoint_id.empty() || detail::is_ref_checkpoint_id(checkpoint_id);
    // The order of the operands saves the git call when refs do not matter for this id.
    const bool refs_here = refs_apply && has_checkpoint_refs(repo_root, limits);
    // Looked up before origin's copy, because a local branch makes that second lookup needless.
    const bool local_branch = has_local_branch(repo_root, limits);
    // After a clone origin's copy of the branch is read: fetching the branch
    // would only copy it.
    const bool origin_copy =
        !local_branch && *remote == "origin" && has_origin_branch(repo_root, limits);
    std::vector<std::string> hints;
    // Both hints may be given: an id that can be in a ref, in a repository with neither store,
    // gets two commands.
    if (refs_apply && !refs_here) {
        hints.push_back(fmt::format(
            "Entire keeps newer checkpoints in refs of their own, which a clone does not bring; "
            "fetch them from {} with: git fetch {} "
            "'refs/entire/checkpoints/*:refs/entire/checkpoints/*'",
            name, name));
    }
    if (!local_branch && !origin_copy) {
        hints.push_back(fmt::format(
            "Older checkpoints are on the branch {}; fetch it from {} with: git fetch {} {}:{}",
            CHECKPOINT_BRANCH, name, name, CHECKPOINT_BRANCH, CHECKPOINT_BRANCH));
    }
    // One store not fetched yet is reason enough to stop here. The text below claims that the
    // remote lacks the checkpoint, which holds only when each store that applies is already
    // present.
    if (!hints.empty()) {
        return hints;
    }
    const std::string branch =
        origin_copy ? fmt::format("origin's copy of the branch {} ({})", CHECKPOINT_BRANCH,
                                  detail::ORIGIN_CHECKPOINT_BRANCH)
                    : fmt::format("the branch {}", CHECKPOINT_BRANCH);
    // The wording has to fit the verb chosen below: "neither the checkpoint refs nor the branch
    // ..." goes with "holds", a lone branch with "lacks".
    const std::string stores = refs_apply ? "neither the checkpoint refs nor " + branch : branch;
    const bool one = !checkpoint_id.empty();
    // A plain fetch updates origin's copy; the refs and a local branch need
    // the commands of before.
    const std::string again = origin_copy && !refs_apply
                                  ? fmt::format("git fetch {} brings {}", name, one ? "it" : "them")
                                  : std::string("fetch again");
    // With remote origin, a local branch and an id that can be in a ref, this reads "It is not on
    // origin either, as last fetched: neither the checkpoint refs nor the branch ... here holds
    // it; fetch again if it was pushed since." When just origin's copy applies, the middle ends in
    // "lacks it" and the advice becomes "git fetch origin brings it".
    return {
        fmt::format("{} not on {} either, as last fetched: {} here {} {}; {} if {} pushed "
                    "since.",
                    one ? "It is" : "They are", name, stores, refs_apply ? "holds" : "lacks",
                    one ? "it" : "them", again, one ? "it was" : "they were")};
}

// Whether `commit` names a commit of a repository at repo_root: none when it
// does, else git failing, no repository or no such commit.
std::pair<CommitProblem, std::string> revision_problem(std::string_view commit,
                                                       const std::filesystem::path& repo_root,
                                                       const GitLimits& limits) {
    // Git would take a leading dash as an option instead of a revision, so such a name is turned
    // down before any git call. The empty detail makes describe_problem use its general wording.
    if (util::starts_with(commit, "-")) {
        return {CommitProblem::no_such_commit, {}};
    }
    // Asks about the repository before the revision: outside a repository the revision check would
    // fail as well, and the user would be told that the commit is missing.
    const auto repo = detail::run_git({"rev-parse", "--git-dir"}, repo_root, limits.short_call);
    if (!repo.result) {
        return {CommitProblem::git_failed, describe_failure(repo, limits.short_call)};
    }
    if (repo.result->exit_status != 0) {
        // Git's answer says whether no repository holds the folder or git
        // refuses the one that does; its lines go along, one per line.
        std::string lines;
        // The lines are packed into one string because the pair has room for one; describe_problem
        // splits it again at the same line breaks.
        for (const auto& line :
             util::git_refusal(repo_root, repo.result->exit_status, repo.result->err)) {
            lines += (lines.empty() ? "" : "\n") + line;
        }
        return {CommitProblem::not_a_repository, lines};
    }
    // The suffix ^{commit} follows a tag to its commit and refuses names of trees and blobs, so
    // success means that a commit can be reached from the name.
    const auto named =
        detail::run_git({"rev-parse", "--verify", "--quiet", std::string(commit) + "^{commit}"},
                        repo_root, limits.short_call);
    if (!exited_zero(named)) {
        // HEAD fails to resolve in a new repository or on a new branch, where "names no commit"
        // would puzzle the user. Other names skip these extra git calls.
        if (commit == "HEAD") {
            if (auto unborn = unborn_head(repo_root, limits)) {
                // The text comes without a full stop; describe_problem adds it.
                return {CommitProblem::no_such_commit, std::move(*unborn)};
            }
        }
        return {CommitProblem::no_such_commit, {}};
    }
    return {CommitProblem::none, {}};
}

// Why the trailer lookup gave no id: git failing, no repository, no commit or
// no trailer, tested in that order with a few more git calls.
std::pair<CommitProblem, std::string> why_no_trailer(std::string_view commit,
                                                     const std::filesystem::path& repo_root,
                                                     const detail::TrailerLookup& lookup,
                                                     const GitLimits& limits) {
    // A name with a leading dash is left out here even when the lookup had trouble:
    // revision_problem settles it without running git, and the user learns that the name is wrong
    // and not that git failed.
    if (lookup.trouble && !util::starts_with(commit, "-")) {
        return {CommitProblem::git_failed, lookup.failure};
    }
    auto problem = revision_problem(commit, repo_root, limits);
    // The repository answers and the commit exists, so what is left to explain the empty lookup is
    // the trailer itself.
    if (problem.first == CommitProblem::none) {
        problem.first = CommitProblem::no_trailer;
    }
    return problem;
}

// several_checkpoints has no counterpart here: the reader reports such an id as not_stored_here,
// and checkpoint_outcome corrects it afterwards.
CommitProblem problem_of(detail::NoRecordReason reason) {
    switch (reason) {
        case detail::NoRecordReason::no_trailer:
            return CommitProblem::no_trailer;
        case detail::NoRecordReason::not_stored_here:
            return CommitProblem::not_stored_here;
        case detail::NoRecordReason::unreadable:
            return CommitProblem::unreadable;
        case detail::NoRecordReason::no_usable_telemetry:
            return CommitProblem::nothing_usable;
    }
    // The switch has no default, so a compiler can warn when a new reason is not handled. This
    // return covers a value outside the enumerators and keeps the function from ending without a
    // result.
    return CommitProblem::nothing_usable;
}

// The message of `outcome.problem`, `what` naming what is missing.
void describe_problem(CommitOutcome& outcome, std::string_view what, std::string_view commit,
                      const std::filesystem::path& repo_root, std::string_view detail_text,
                      const GitLimits& limits) {
    const auto head = fmt::format("No {} for commit {}: ", what, commit);
    // This is the raw trailer value, which may contain line breaks; the several_checkpoints case
    // therefore splits it before printing.
    const auto& id = outcome.checkpoint_id;
    std::string line;
    switch (outcome.problem) {
        case CommitProblem::none:
            return;
        case CommitProblem::git_failed:
            line = fmt::format("git failed ({}).", detail_text);
            break;
        case CommitProblem::not_a_repository: {
            // The first line follows the head; git's hints go below it.
            const auto end = std::min(detail_text.find('\n'), detail_text.size());
            outcome.message.push_back(head + std::string(detail_text.substr(0, end)));
            // At the top of each round `rest` starts with the line break that ended the previous
            // line, which is removed first. For "a\nb\nc" the head takes "a", then `rest` goes
            // from "\nb\nc" to "\nc" to empty, adding "b" and "c" as messages of their own.
            for (auto rest = detail_text.substr(end); !rest.empty();) {
                rest.remove_prefix(1);
                const auto next = std::min(rest.find('\n'), rest.size());
                outcome.message.emplace_back(rest.substr(0, next));
                rest.remove_prefix(next);
            }
            // Returns instead of breaking, because the messages are already complete and the
            // shared push below would add the head a second time.
            return;
        }
        case CommitProblem::no_such_commit:
            // A detail is present here when unborn_head could explain the failure, for instance
            // "the branch main has no commits yet".
            line = detail_text.empty()
                       ? fmt::format("{} names no commit in this repository.", commit)
                       : std::string(detail_text) + ".";
            break;
        case CommitProblem::no_trailer:
            line = "the commit has no Entire-Checkpoint trailer.";
            break;
        case CommitProblem::several_checkpoints:
            line = fmt::format(
                "the commit names several checkpoints, each in an "
                "Entire-Checkpoint trailer: {}.",
                joined(split_ids(id)));
            break;
        case CommitProblem::not_stored_here:
            line = fmt::format("checkpoint {} is not in this repository.", id);
            break;
        case CommitProblem::unreadable:
            line = detail_text.empty()
                       ? fmt::format("checkpoint {} could not be read.", id)
                       : fmt::format("checkpoint {} could not be read: {}.", id, detail_text);
            break;
        case CommitProblem::nothing_usable:
            // `what` serves as text and as a selector: it is compared with the very words
            // session_id_outcome passes. Changing them in one place alone would silently switch to
            // the telemetry wording, here and in the advice below.
            line = what == "agent session id"
                       ? fmt::format("checkpoint {} holds no agent session id.", id)
                       : fmt::format("checkpoint {} holds no usable telemetry.", id);
            break;
    }
    outcome.message.push_back(head + line);
    if (outcome.problem == CommitProblem::several_checkpoints) {
        // The commit goes into commands meant to be pasted, so it is quoted for the shell here,
        // while the head of the message shows it as given.
        const auto word = shell_word(commit);
        outcome.message.push_back(
            what == "agent session id"
                ? fmt::format("There is no single session id for such a commit; torvan agent "
                              "doctor {} shows each checkpoint.",
                              word)
                : fmt::format("There is no single record for such a commit; torvan agent report "
                              "-n 1 {} reads each checkpoint, and torvan agent doctor {} shows "
                              "each one.",
                              word, word));
    }
    if (outcome.problem == CommitProblem::not_stored_here) {
        // Passing the id narrows the hints to the stores that could hold this checkpoint.
        for (auto& hint : fetch_hints(repo_root, id, limits)) {
            outcome.message.push_back(std::move(hint));
        }
    }
}

// The trailer step shared by both outcomes: the id, or the outcome's problem.
std::optional<std::string> trailer_step(CommitOutcome& outcome, std::string_view what,
                                        std::string_view commit,
                                        const std::filesystem::path& repo_root,
                                        const GitLimits& limits) {
    // The trace is filled even when the lookup fails, so the doctor report can show that step in
    // either case.
    auto lookup = detail::checkpoint_id_or_give_up(commit, repo_root, limits, &outcome.trace);
    if (lookup.checkpoint_id) {
        outcome.checkpoint_id = *lookup.checkpoint_id;
        return lookup.checkpoint_id;
    }
    // The further git calls that find the reason are made just on this failing path; a commit with
    // a trailer does not pay for them.
    const auto [problem, detail_text] = why_no_trailer(commit, repo_root, lookup, limits);
    outcome.problem = problem;
    describe_problem(outcome, what, commit, repo_root, detail_text, limits);
    return std::nullopt;
}

// Tool calls are the sum of the counts, not the number of tools: 3 of one tool and 2 of another
// print as 5. An absent breakdown or skill list prints as 0, the same as an empty one.
std::string record_summary(const base::AgentTelemetry& record) {
    std::int64_t tool_calls = 0;
    if (record.tool_breakdown) {
        for (const auto& [name, count] : *record.tool_breakdown) {
            tool_calls += count;
        }
    }
    return fmt::format(
        "record: {} input tokens ({} uncached), {} output tokens, {} API call(s), model {}, {} "
        "tool call(s), {} skill(s)",
        record.tokens.input, record.tokens.input_uncached, record.tokens.output,
        record.api_call_count, record.model.value_or("none"), tool_calls,
        record.skills_used ? record.skills_used->size() : 0);
}

// The id of the checkpoint whose manifest is at the branch path `path`
// (<shard>/<rest>/metadata.json), or nullopt.
std::optional<std::string> branch_checkpoint_id(std::string_view path) {
    // Joins the two folder names back into the id: "ab/cdef/metadata.json" gives "abcdef". In
    // "ab/cdef/0/metadata.json" the part after the second slash is "0/metadata.json", so a file
    // deeper in a checkpoint is not mistaken for its root manifest.
    const auto first = path.find('/');
    // An npos from the first search is passed on, because npos + 1 would wrap to 0 and start the
    // search again from the beginning.
    const auto second = first == std::string_view::npos ? first : path.find('/', first + 1);
    if (second == std::string_view::npos || path.substr(second + 1) != "metadata.json") {
        return std::nullopt;
    }
    return std::string(path.substr(0, first)) +
           std::string(path.substr(first + 1, second - first - 1));
}

// The best candidate so far, shared by the search through the refs and both copies of the branch.
// `rev` and `manifest` are kept together so that the winner's manifest can be read at the end,
// whichever store it came from.
struct NewestCheckpoint {
    // Below any time the searches produce, a missing date being read as 0, so -1 also means that
    // nothing was found.
    long long time = -1;
    std::string id;
    std::string rev;
    std::string manifest;  // tree path of its root manifest
    std::string where;
};

// Builds the storage part of the doctor report in steps: find out which stores exist, pass over
// the refs and then each branch copy while keeping the newest checkpoint, and finally read that
// one manifest for its version. A later candidate must be strictly newer to win, so on equal times
// a ref beats a branch and the local branch beats origin's copy.
std::vector<std::string> storage_lines(const std::filesystem::path& repo_root,
                                       const GitLimits& limits) {
    std::vector<std::string> lines{"Checkpoints in this repository:"};
    detail::GitObjectReader reader(repo_root, limits);
    const bool local = exited_zero(
        detail::run_git({"rev-parse", "--verify", "--quiet", std::string(CHECKPOINT_BRANCH)},
                        repo_root, limits.short_call));
    const auto origin_refs = reader.list_refs(detail::ORIGIN_CHECKPOINT_BRANCH);
    const bool origin =
        origin_refs && std::find(origin_refs->begin(), origin_refs->end(),
                                 detail::ORIGIN_CHECKPOINT_BRANCH) != origin_refs->end();

    NewestCheckpoint newest;
    std::size_t ref_count = 0;
    std::vector<std::string> unreadable_refs;
    // Each line has three fields parted by single spaces: type, time and ref name. Ref names
    // cannot contain spaces, so the two cuts below are enough.
    for (const auto& line : output_lines(detail::run_git(
             {"for-each-ref", "--format=%(objecttype) %(committerdate:unix) %(refname)",
              std::string(detail::CHECKPOINT_REFS_PREFIX)},
             repo_root, limits.short_call))) {
        const auto type_end = line.find(' ');
        // The time field is empty for an object without a committer date, such as a tree. The two
        // spaces then stand side by side and the second is still found.
        const auto space = type_end == std::string::npos ? type_end : line.find(' ', type_end + 1);
        if (space == std::string::npos || !detail::is_checkpoint_ref(line.substr(space + 1))) {
            continue;
        }
        // Counted before the type is checked, so a ref that cannot be read still shows in the
        // total and keeps the report from saying that there are no checkpoints.
        ++ref_count;
        const auto type = line.substr(0, type_end);
        const auto ref = line.substr(space + 1);
        // Git has four object types, so this catches refs that point straight at a blob, which has
        // no tree to hold a manifest.
        if (type != "commit" && type != "tree" && type != "tag") {
            unreadable_refs.push_back(fmt::format(
                "  the ref {} is there but points at a {}, which cannot be read as a checkpoint",
                ref, type));
            continue;
        }
        // An empty time field becomes 0. Such a ref can still be named the newest when no
        // candidate with a later date turns up, because 0 is above the starting -1.
        const auto time = std::atoll(line.substr(type_end + 1, space - type_end - 1).c_str());
        if (time > newest.time) {
            // The id is the last part of the ref name, and the manifest path has no folder because
            // a ref's own tree is the checkpoint folder.
            newest = {time, ref.substr(ref.rfind('/') + 1), ref, "metadata.json", "the ref " + ref};
        }
    }

    lines.push_back(
        fmt::format("  local branch {}: {}", CHECKPOINT_BRANCH, local ? "present" : "absent"));
    lines.push_back(fmt::format("  origin's branch {}: {}", detail::ORIGIN_CHECKPOINT_BRANCH,
                                !origin ? "absent"
                                : local ? "present (read for the checkpoints the local branch "
                                          "lacks)"
                                        : "present, read in place of the local branch"));
    lines.push_back(
        fmt::format("  checkpoint refs under {}: {}", detail::CHECKPOINT_REFS_PREFIX, ref_count));
    lines.insert(lines.end(), unreadable_refs.begin(), unreadable_refs.end());

    // Both copies of the branch: a local one that is behind may lack the newest.
    for (const bool origin_copy : {false, true}) {
        if (!(origin_copy ? origin : local)) {
            continue;
        }
        const std::string branch(origin_copy ? detail::ORIGIN_CHECKPOINT_BRANCH
                                             : CHECKPOINT_BRANCH);
        // Along the first parents, each commit with what it changed against its
        // first parent: a merge at the tip shows what it brought in, and one
        // that brought nothing passes on to the commit before it.
        const auto walk = output_lines(
            detail::run_git({"log", "-n", "20", "--first-parent", "--diff-merges=first-parent",
                             "--format=%x01%ct", "--name-only", branch},
                            repo_root, limits.short_call));
        // The walk alternates between a line of \x01 plus the commit time and the paths that
        // commit changed. `time` is that of the commit whose paths are being read; both variables
        // start afresh for each branch copy, while `newest` carries over.
        long long time = -1;
        bool found = false;
        for (const auto& entry : walk) {
            // The marker cannot be confused with a path, since git prints paths with control
            // characters in quotes. Taking the first character relies on output_lines having
            // dropped blank lines.
            if (entry.front() == '\x01') {
                if (found) {
                    break;  // the newest commit that added a checkpoint is done
                }
                time = std::atoll(entry.c_str() + 1);
                continue;
            }
            // Also ends the choice within one commit: once a path is taken, `newest.time` equals
            // `time`, so the first manifest listed stands for that commit. The equal case also
            // keeps "the branch" as the place when origin's copy has the same commit at its tip.
            if (time <= newest.time) {
                continue;
            }
            if (const auto id = branch_checkpoint_id(entry)) {
                newest = {time, *id, branch, entry,
                          (origin_copy ? "origin's branch " : "the branch ") + branch};
                found = true;
            }
        }
    }
    // A store that exists but yields no checkpoint does not come here; the report then simply has
    // no "newest checkpoint" line.
    if (!local && !origin && ref_count == 0) {
        lines.emplace_back("  none: this repository holds no Entire checkpoints");
        for (auto& hint : fetch_hints(repo_root, "", limits)) {
            lines.push_back("  " + hint);
        }
        return lines;
    }
    if (newest.time >= 0) {
        const auto manifest = detail::read_json(reader, newest.rev, newest.manifest, limits);
        // The manifest may be missing or be any kind of JSON, so its type is checked before the
        // member lookup. `version` points into `manifest`, which must therefore outlive the use
        // below. Every failure along the way ends in "(version unknown)".
        const util::Json* version = manifest && manifest->is_object()
                                        ? util::find_member(*manifest, "cli_version")
                                        : nullptr;
        lines.push_back(fmt::format(
            "  newest checkpoint: {} in {}, written by Entire CLI {}", newest.id, newest.where,
            version != nullptr && version->is_string() ? version->get<std::string>()
                                                       : std::string("(version unknown)")));
    }
    return lines;
}

// The trailer step, then `read` of the checkpoint: what the result holds in
// `found` (the record, the session id) goes to the outcome's `into`; when it
// holds nothing, the result's reason becomes the outcome's problem.
template <typename Read, typename Result, typename Value>
CommitOutcome checkpoint_outcome(std::string_view what, std::string_view commit,
                                 const std::filesystem::path& repo_root, const GitLimits& limits,
                                 const Read& read, std::optional<Value> Result::*found,
                                 std::optional<Value> CommitOutcome::*into) {
    // Telemetry and session id differ just in the reading function and the two member pointers, so
    // the order of steps and the error handling are kept here once. When the trailer step gives no
    // id, it has already set the problem and the message.
    CommitOutcome outcome;
    const auto id = trailer_step(outcome, what, commit, repo_root, limits);
    if (!id) {
        return outcome;
    }
    detail::GitObjectReader reader(repo_root, limits);
    auto result = read(reader, *id, limits, &outcome.trace);
    if (result.*found) {
        // Setting the value leaves `problem` as it was, and no message is written on success.
        outcome.*into = std::move(result.*found);
        return outcome;
    }
    outcome.problem = problem_of(result.reason);
    // Several trailer values make one id with line breaks, which no store holds.
    if (outcome.problem == CommitProblem::not_stored_here && split_ids(*id).size() > 1) {
        outcome.problem = CommitProblem::several_checkpoints;
        // Replaces the recorded steps, which speak of a search for the joined text as if it were
        // one id, with a single line naming the separate ids.
        outcome.trace.steps = {"trailers Entire-Checkpoint: " + joined(split_ids(*id))};
    }
    // Has to follow the correction above, as the message and its advice are chosen by
    // `outcome.problem`.
    describe_problem(outcome, what, commit, repo_root, result.why, limits);
    return outcome;
}

}  // namespace

// Gives a text just when HEAD names a branch without commits. A HEAD that resolves, a detached
// HEAD or a failing git call gives nullopt, and the caller falls back to its general wording.
std::optional<std::string> unborn_head(const std::filesystem::path& repo_root,
                                       const GitLimits& limits) {
    if (exited_zero(detail::run_git({"rev-parse", "--verify", "--quiet", "HEAD^{commit}"},
                                    repo_root, limits.short_call, util::NO_OUTPUT_CAP,
                                    limits.guard))) {
        return std::nullopt;
    }
    const auto branch =
        output_lines(detail::run_git({"symbolic-ref", "--quiet", "--short", "HEAD"}, repo_root,
                                     limits.short_call, util::NO_OUTPUT_CAP, limits.guard));
    // One ref of any kind shows that the repository has content, so the listing stops after the
    // first.
    const auto refs =
        detail::run_git({"for-each-ref", "--count=1", "--format=%(refname)"}, repo_root,
                        limits.short_call, util::NO_OUTPUT_CAP, limits.guard);
    if (branch.size() != 1 || !exited_zero(refs)) {
        return std::nullopt;
    }
    // An empty but successful listing means no ref at all. With any ref present, the weaker
    // statement about this branch is the one that holds, as after switching to a new orphan
    // branch.
    if (refs.result->out.view().empty()) {
        return std::string("this repository has no commits yet");
    }
    return fmt::format("the branch {} has no commits yet", branch.front());
}

std::vector<std::string> checkpoint_fetch_hints(const std::filesystem::path& repo_root,
                                                const GitLimits& limits) {
    return fetch_hints(repo_root, "", limits);
}

CommitOutcome telemetry_outcome(std::string_view commit, const std::filesystem::path& repo_root,
                                const GitLimits& limits, const detail::SubcommandSet* allowlist) {
    // Adapts the five-argument reader to the four arguments checkpoint_outcome passes. The
    // allowlist is held as a plain pointer, which is enough because the lambda does not outlive
    // this call.
    const auto read = [allowlist](detail::ObjectReader& reader, std::string_view id,
                                  const GitLimits& read_limits, detail::ReadTrace* trace) {
        return detail::telemetry_for_checkpoint(reader, id, read_limits, trace, allowlist);
    };
    return checkpoint_outcome("agent telemetry", commit, repo_root, limits, read,
                              &detail::CheckpointTelemetry::record, &CommitOutcome::record);
}

CommitOutcome session_id_outcome(std::string_view commit, const std::filesystem::path& repo_root,
                                 const GitLimits& limits) {
    return checkpoint_outcome("agent session id", commit, repo_root, limits,
                              &detail::session_id_for_checkpoint,
                              &detail::CheckpointSessionId::session_id, &CommitOutcome::session_id);
}

DoctorReport doctor_report(std::string_view commit, const std::filesystem::path& repo_root,
                           const GitLimits& limits, const detail::SubcommandSet* allowlist) {
    DoctorReport report;
    // The revision first: a bad one is explained without the trailer lookup
    // (and git's own error lines) in the way.
    CommitOutcome outcome;
    const auto [problem, detail_text] = revision_problem(commit, repo_root, limits);
    if (problem != CommitProblem::none) {
        outcome.problem = problem;
        describe_problem(outcome, "agent telemetry", commit, repo_root, detail_text, limits);
    } else {
        outcome = telemetry_outcome(commit, repo_root, limits, allowlist);
    }
    // Without a working git or repository, the storage section would report every store as absent,
    // which is not known, so the report ends with the explanation alone.
    if (outcome.problem == CommitProblem::git_failed ||
        outcome.problem == CommitProblem::not_a_repository) {
        report.lines = outcome.message;
        return report;
    }
    report.lines = storage_lines(repo_root, limits);
    report.lines.emplace_back("");
    report.lines.push_back(fmt::format("Commit {}:", commit));
    // The steps come before the result, so a failed read still shows how far it got.
    for (const auto& step : outcome.trace.steps) {
        report.lines.push_back("  " + step);
    }
    if (outcome.record) {
        report.lines.push_back("  " + record_summary(*outcome.record));
        report.has_record = true;
    } else {
        for (const auto& line : outcome.message) {
            report.lines.push_back("  " + line);
        }
    }
    if (outcome.problem == CommitProblem::several_checkpoints) {
        // Each one on its own, as the report counts it.
        for (const auto& id : split_ids(outcome.checkpoint_id)) {
            report.lines.push_back(fmt::format("  checkpoint {}:", id));
            // Each id gets its own reader and trace, which keeps its steps under its own heading.
            // A checkpoint without a record is explained by those steps alone, and `has_record` is
            // left as set above.
            detail::GitObjectReader reader(repo_root, limits);
            detail::ReadTrace trace;
            const auto result =
                detail::telemetry_for_checkpoint(reader, id, limits, &trace, allowlist);
            for (const auto& step : trace.steps) {
                report.lines.push_back("    " + step);
            }
            if (result.record) {
                report.lines.push_back("    " + record_summary(*result.record));
            }
        }
    }
    return report;
}

std::vector<std::string> unavailable_reasons(const std::filesystem::path& repo_root,
                                             const GitLimits& limits) {
    // Repeats the repository check because "no checkpoints here" would mislead when git failed or
    // refused the folder. Both early returns give git's own explanation without fetch hints.
    const auto repo = detail::run_git({"rev-parse", "--git-dir"}, repo_root, limits.short_call);
    if (!repo.result) {
        return {describe_failure(repo, limits.short_call)};
    }
    if (repo.result->exit_status != 0) {
        return util::git_refusal(repo_root, repo.result->exit_status, repo.result->err);
    }
    std::vector<std::string> lines{fmt::format(
        "No Entire checkpoints here: no branch {} (nor origin's copy {}) and no refs "
        "under {}.",
        CHECKPOINT_BRANCH, detail::ORIGIN_CHECKPOINT_BRANCH, detail::CHECKPOINT_REFS_PREFIX)};
    for (auto& hint : fetch_hints(repo_root, "", limits)) {
        lines.push_back(std::move(hint));
    }
    lines.emplace_back("Run 'torvan agent doctor' to see where checkpoints are looked for.");
    return lines;
}

// Tells three cases apart: checkpoints are here, git could not tell, or none were found.
StatusReport status_report(const std::filesystem::path& repo_root, const GitLimits& limits) {
    auto availability = detail::test_availability(repo_root, limits);
    if (availability.available) {
        return {true, {}};
    }
    // Tested before the reasons are gathered, so that a failed check is reported as such and not
    // as an absence of checkpoints.
    if (!availability.failure.empty()) {
        return {false,
                {fmt::format("git could not tell whether checkpoints are here: {}.",
                             availability.failure)}};
    }
    return {false, unavailable_reasons(repo_root, limits)};
}

}  // namespace torvan_precommit::agents::entire
