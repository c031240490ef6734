// Reads the checkpoints of a listed history on worker threads, each with its
// own batch reader, and hands back one result per commit in history order.
#pragma once

#include "torvan_precommit/agents/entire/report/record_cache.hpp"
#include "torvan_precommit/agents/entire/report/report.hpp"
#include "torvan_precommit/agents/entire/stores/batch_reader.hpp"
#include "torvan_precommit/agents/entire/stores/history.hpp"
#include "torvan_precommit/util/child_guard.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace torvan_precommit::agents::entire::report {

inline constexpr std::size_t DEFAULT_LINE_MEMORY = std::size_t{128} << 20;

struct RunSettings {
    std::filesystem::path repo_root;
    unsigned jobs = 1;  // worker threads, each with its own git cat-file child
    // How long a batch reader waits for an answer, and the time limit of each
    // listing the report makes itself (refs, the branch's folders): a git that
    // hangs there holds the report no longer than a hung reader.
    std::chrono::milliseconds idle_limit = detail::BATCH_IDLE_LIMIT;
    // The host subcommands shell calls are reduced to; null: the process-wide set.
    std::shared_ptr<const detail::SubcommandSet> allowlist;
    // The report prices: its cache entries must come from priced reports.
    bool read_pricing = false;
    // With pricing: the bands the transcripts' requests are summed by (the
    // price table's price_bands).
    std::optional<detail::RequestBands> request_bands;
    // Where results are kept between runs, built for the same allowlist; null:
    // every checkpoint is read afresh and nothing is kept.
    std::shared_ptr<RecordCache> cache;
    // The cache's listing of the checkpoint branch, when it was started
    // before (start_listing_branch_folders); else the report lists it.
    std::shared_future<std::optional<FolderIds>> branch_folders;
    // The listing of the repository's refs the readers share, when it was
    // started before (start_listing_refs); else the report lists them.
    std::shared_future<std::shared_ptr<const std::optional<detail::RefIndex>>> refs;
    // What the workers together hold of transcript lines that span the pieces
    // git writes, each an equal share; one at a time goes beyond its share.
    std::size_t line_memory = DEFAULT_LINE_MEMORY;
    // The name each commit result carries as its `repository`; empty when the
    // report names no repositories.
    std::string repository{};
};

// detail::list_all_refs on a thread of its own, so that it runs while the
// history is listed, its git under `guard` (which must outlive the future).
std::shared_future<std::shared_ptr<const std::optional<detail::RefIndex>>> start_listing_refs(
    const std::filesystem::path& repo_root, util::ChildGuard& guard);

struct RunHooks {
    // Each commit, on the calling thread, in history order, as soon as it and
    // every commit before it are done (so JSON Lines can stream).
    std::function<void(const CommitResult&)> on_commit;
    // Commits done of the total, on the calling thread, several times a second
    // while the workers run and once at the end.
    std::function<void(std::size_t done, std::size_t total)> on_progress;
};

// Which checkpoint ids to read for a history, and what each commit needs. An
// id linked by several commits is read once and counted by the oldest of them
// (the earliest committer date; of equal dates the last in history order), so
// that past periods keep their figures when it is cherry-picked or squashed
// later; the others share it.
struct ReadPlan {
    std::vector<std::string> ids;             // distinct, in order of first use
    std::vector<std::int64_t> counted_epoch;  // per id: the counting commit's date
    struct CommitNeeds {
        std::optional<std::size_t> own;  // the id `agent telemetry` looks up
        struct Counted {
            std::size_t id;
            std::optional<std::string> shared_with;
        };
        std::vector<Counted> counted;  // the checkpoints the report counts for it
    };
    std::vector<CommitNeeds> commits;
};

ReadPlan plan_reads(const std::vector<detail::HistoryCommit>& history);

// The result of one commit from the telemetry of the ids it needs.
CommitResult assemble_commit(const detail::HistoryCommit& commit,
                             const ReadPlan::CommitNeeds& needs, const ReadPlan& plan,
                             const std::vector<detail::CheckpointTelemetry>& telemetry);

// The same with the pricing inputs read for each id (empty when not read).
CommitResult assemble_commit(const detail::HistoryCommit& commit,
                             const ReadPlan::CommitNeeds& needs, const ReadPlan& plan,
                             const std::vector<detail::CheckpointTelemetry>& telemetry,
                             const std::vector<PricingInputs>& pricing);

std::vector<CommitResult> run_report(const std::vector<detail::HistoryCommit>& history,
                                     const RunSettings& settings, util::ChildGuard& guard,
                                     const RunHooks& hooks);

}  // namespace torvan_precommit::agents::entire::report
