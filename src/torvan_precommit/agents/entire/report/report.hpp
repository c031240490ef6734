// `torvan agent report`: the telemetry of a whole history. The per-commit
// results come from the workers (runner.hpp); everything here is a pure
// function of them, so that tests and fuzzers can drive the aggregation and the
// renderers without a repository.
#pragma once

#include "torvan_precommit/agents/base/base.hpp"
#include "torvan_precommit/agents/entire/stores/object_reader.hpp"
#include "torvan_precommit/util/json.hpp"

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvan_precommit::agents::entire::report {

using detail::NoRecordReason;

// One checkpoint that the report counts for a commit.
struct CheckpointResult {
    std::string id;
    std::optional<base::AgentTelemetry> record;
    NoRecordReason reason = NoRecordReason::no_usable_telemetry;  // when no record
    // The commit that carries this checkpoint, when it is an earlier one in
    // history order: this commit then only shares it and adds nothing to the
    // totals.
    std::optional<std::string> shared_with;
};

struct CommitResult {
    std::string hash;
    std::string committed_at;  // ISO 8601 with the committer's offset
    std::int64_t committed_epoch = 0;
    // What `agent telemetry` finds for this commit: its checkpoint id (empty
    // when it has no trailer), its record, or why it has none.
    std::string checkpoint_id;
    std::optional<base::AgentTelemetry> record;
    NoRecordReason reason = NoRecordReason::no_trailer;
    // Each checkpoint the trailer block names, in order: one for an ordinary
    // commit, several for a squash merge that keeps them as trailers.
    std::vector<CheckpointResult> checkpoints;
};

// What the user asked for, echoed in the output.
struct ReportRange {
    std::vector<std::string> revisions;  // as given; empty means HEAD
    std::optional<std::string> since;
    std::optional<std::string> until;
    std::optional<std::int64_t> max_count;
};

enum class Period { none, day, week, month };

struct Totals {
    std::int64_t input = 0;
    std::int64_t output = 0;
    std::int64_t cache_read = 0;
    std::int64_t cache_creation = 0;
    std::int64_t input_uncached = 0;
    std::int64_t subagent = 0;  // sub-agent input plus output
    std::int64_t api_calls = 0;
    bool operator==(const Totals&) const = default;
};

struct AttributionSum {
    std::int64_t agent_lines = 0;
    std::int64_t human_added = 0;
    std::int64_t checkpoints = 0;  // checkpoints that carried an attribution
    // agent_lines / (agent_lines + human_added) x 100, from the sums; nullopt
    // when there are no lines at all.
    std::optional<double> percentage() const;
};

// Adds the record's tokens and API calls to `totals`, saturating.
void add_record(Totals& totals, const base::AgentTelemetry& record);
// Adds the record's attribution, when it has one, to `sum`, saturating.
void add_attribution(AttributionSum& sum, const base::AgentTelemetry& record);

struct ModelRow {
    std::optional<std::string> model;  // null: the checkpoints named none
    std::int64_t checkpoints = 0;
    Totals totals;
};

struct NameCount {
    std::string name;
    std::int64_t count = 0;
    bool product = false;  // the product's own tool or skill
};

struct PeriodRow {
    std::string period;  // 2026-12-24, 2026-W52 or 2026-12, in local time
    std::int64_t commits = 0;
    std::int64_t commits_with_record = 0;
    std::int64_t checkpoints = 0;
    Totals totals;
    AttributionSum attribution;
};

struct NamedCheckpoint {
    std::string checkpoint_id;
    std::string commit;
};

struct Summary {
    std::int64_t commits = 0;
    std::int64_t commits_with_record = 0;     // at least one checkpoint with a record
    std::int64_t unique_checkpoints = 0;      // distinct checkpoints with a record, summed once
    std::int64_t commits_sharing = 0;         // commits that only share an earlier one's checkpoint
    std::optional<std::int64_t> first_epoch;  // oldest committer date
    std::optional<std::int64_t> last_epoch;   // newest
    Totals totals;
    AttributionSum attribution;
    std::vector<ModelRow> models;    // most tokens first
    std::vector<NameCount> tools;    // every histogram key summed, most calls first
    std::vector<NameCount> skills;   // checkpoints using each skill, most first
    std::vector<PeriodRow> periods;  // oldest first; empty without --by
    // Without a record: commits without a trailer; distinct carried checkpoints
    // by reason.
    std::int64_t no_trailer = 0;
    std::int64_t not_stored_here = 0;
    std::int64_t no_usable_telemetry = 0;
    std::vector<NamedCheckpoint> unreadable;
};

// Local calendar time of an instant: localtime_r, which honours TZ.
using LocalTime = std::function<std::tm(std::int64_t epoch)>;
std::tm local_time(std::int64_t epoch);

// The period key of an instant.
std::string period_key(Period period, const std::tm& local);

Summary summarize(const std::vector<CommitResult>& commits, Period by,
                  const LocalTime& to_local = local_time);

// ---- rendering --------------------------------------------------------------

// Why the commit's figures are missing, the same in every form: no trailer;
// else nothing when one of the checkpoints it names has a record (its own, or
// each of several); else the reason of its first checkpoint.
std::optional<NoRecordReason> commit_reason(const CommitResult& commit);

std::string_view reason_code(NoRecordReason reason);  // "no_trailer", ...
std::string_view reason_text(NoRecordReason reason);  // "no trailer", ...

struct TableOptions {
    bool commits = false;  // one row per commit
    bool styled = false;   // ANSI bold and dim (a terminal)
    Period by = Period::none;
    // Columns of the terminal the table is for: name columns (model, tool,
    // skill, ...) are cut with "…" so that no row is wider. 0: no limit.
    std::size_t width = 0;
};

std::string render_table(const ReportRange& range, const Summary& summary,
                         const std::vector<CommitResult>& commits, const TableOptions& options,
                         const LocalTime& to_local = local_time);

// One commit as the json and jsonl forms show it; its "record" is exactly what
// `agent telemetry` prints.
util::Json commit_to_json(const CommitResult& commit);

util::Json report_to_json(const ReportRange& range, const Summary& summary,
                          const std::vector<CommitResult>& commits, Period by);

// The header row of the csv form, and one row per commit; both end with CR LF.
std::string csv_header();
std::string csv_row(const CommitResult& commit);

}  // namespace torvan_precommit::agents::entire::report
