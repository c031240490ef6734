// `torvan agent report`: the telemetry of a whole history. The per-commit
// results come from the workers (runner.hpp); everything here is a pure
// function of them, so that tests and fuzzers can drive the aggregation and the
// renderers without a repository.
#pragma once

#include "torvan_precommit/agents/base/base.hpp"
#include "torvan_precommit/agents/entire/report/cost.hpp"
#include "torvan_precommit/agents/entire/report/sum.hpp"
#include "torvan_precommit/agents/entire/stores/object_reader.hpp"
#include "torvan_precommit/util/json.hpp"

#include <cstdint>
#include <ctime>
#include <filesystem>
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
    // The checkpoint's own part of its sessions (set with the record): where
    // the report's tool, skill and product-call figures come from.
    std::optional<detail::CheckpointParts> part{};
    // The committer date of the commit that counts it: the day its tokens are
    // priced on.
    std::int64_t counted_epoch = 0;
    // Sessions and sub-agent model beyond the record, as read for the cache;
    // the cost takes them from `part`.
    PricingInputs pricing{};
    // Set by price_commit when the report estimates cost and there is a record.
    std::optional<CheckpointCost> cost{};
    // The warnings reading it gave (an untested cli_version, say), in order.
    std::vector<std::string> warnings{};
};

// The period row of commits without a date; sorts after every period key.
inline constexpr std::string_view UNDATED = "undated";

struct CommitResult {
    std::string hash;
    std::string committed_at;  // ISO 8601 with the committer's offset; empty when undated
    std::optional<std::int64_t> committed_epoch;  // nullopt when undated
    std::string author_name{};                    // as git prints them after .mailmap
    std::string author_email{};
    // What `agent telemetry` finds for this commit: its checkpoint id (empty
    // when it has no trailer), its record, or why it has none.
    std::string checkpoint_id;
    std::optional<base::AgentTelemetry> record;
    NoRecordReason reason = NoRecordReason::no_trailer;
    std::optional<detail::CheckpointParts> part;  // beside the record: this checkpoint's part
    // Each checkpoint the trailer block names, in order: one for an ordinary
    // commit, several for a squash merge that keeps them as trailers.
    std::vector<CheckpointResult> checkpoints;
    // The name of the repository it was read from, when the report names
    // repositories (see Repository); empty otherwise, and then no form shows it.
    std::string repository{};
};

// A repository the report reads.
struct Repository {
    std::filesystem::path folder;  // as given
    // From the folder's name, with as many of the folders above it as make it
    // differ from every other repository's name.
    std::string name;
    // The URL of its remote "origin" without user name or password; nullopt
    // when it has none.
    std::optional<std::string> origin;
};

// What the user asked for, echoed in the output.
struct ReportRange {
    std::vector<std::string> revisions;  // as given; empty means HEAD
    std::optional<std::string> since;
    std::optional<std::string> until;
    std::optional<std::int64_t> max_count;
    // git's filters as handed to it ("--author=Ben", "--all", "--" and paths).
    std::vector<std::string> filters{};
};

enum class Period { none, day, week, month, author, repository };

// Estimated dollars, summed like the tokens. `unpriced` when some tokens had
// no price: the sum is then a lower bound.
struct CostSum {
    double usd = 0.0;
    bool priced = false;    // some tokens had a price
    bool unpriced = false;  // some had none
    void add(const CheckpointCost& cost);
    void add(const CostPart& part);
};

struct Totals {
    Sum input = 0;
    Sum output = 0;
    Sum cache_read = 0;
    Sum cache_creation = 0;
    Sum input_uncached = 0;
    Sum subagent = 0;  // sub-agent input plus output
    Sum api_calls = 0;
    bool operator==(const Totals&) const = default;
};

struct AttributionSum {
    Sum agent_lines = 0;
    Sum human_added = 0;
    Sum human_modified = 0;
    // The lines committed, as Entire counts them: each checkpoint's
    // total_committed, or where it has none agent_lines + human_added +
    // human_modified.
    Sum committed = 0;
    std::int64_t checkpoints = 0;  // checkpoints that carried an attribution
    // agent_lines / committed x 100, from the sums; nullopt when no line was
    // committed.
    std::optional<double> percentage() const;
};

// Adds the record's tokens and API calls to `totals`.
void add_record(Totals& totals, const base::AgentTelemetry& record);
// Adds the record's attribution, when it has one, to `sum`, with the line
// counts of `part` beside it (none: no line modified, no total given).
void add_attribution(AttributionSum& sum, const base::AgentTelemetry& record,
                     const std::optional<detail::CheckpointParts>& part);

struct ModelRow {
    std::optional<std::string> model;  // null: the checkpoints named none
    std::int64_t checkpoints = 0;
    Totals totals;   // the tokens priced at this model (split_by_model)
    CostSum cost{};  // their cost
};

// A commit author, as git prints name and e-mail after .mailmap; checkpoints
// count for the author of the commit that counts them.
struct AuthorRow {
    std::string name;
    std::string email;
    std::int64_t commits = 0;
    std::int64_t commits_with_record = 0;
    std::int64_t checkpoints = 0;
    Totals totals;
    CostSum cost{};
    AttributionSum attribution;
};

// Tokens the price table had no price for, by recorded model, sub-agent
// tokens included.
struct UnpricedRow {
    std::optional<std::string> model;
    base::TokenCounters tokens;
};

struct NameCount {
    std::string name;
    Sum count = 0;
    bool product = false;  // the product's own tool or skill
};

// Sessions by agent, as told from the transcripts' content.
struct AgentRow {
    std::string agent;
    std::vector<std::string> labels;  // the sessions' own "agent" labels where they differ
    std::int64_t sessions = 0;
    Totals totals;
    Sum tool_calls = 0;  // in the checkpoints' parts
};

struct PeriodRow {
    std::string period;  // 2026-12-24, 2026-W52 or 2026-12, in local time; or an author
    std::int64_t commits = 0;
    std::int64_t commits_with_record = 0;
    std::int64_t checkpoints = 0;
    Totals totals;
    AttributionSum attribution;
    CostSum cost{};
};

// The figures of one repository, counted as the summary counts them: each
// checkpoint once in every repository that links it.
struct RepositoryRow {
    std::string name;
    std::optional<std::string> origin;
    std::int64_t commits = 0;
    std::int64_t commits_with_record = 0;
    std::int64_t checkpoints = 0;
    Totals totals;
    CostSum cost{};
    AttributionSum attribution;
    // Why it was left out (a revision it lacks, say), with no figures.
    std::optional<std::string> left_out{};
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
    std::int64_t undated = 0;                 // commits whose date git printed in another shape
    Totals totals;
    AttributionSum attribution;
    std::vector<ModelRow> models;      // most tokens first
    std::vector<AgentRow> agents;      // most sessions first
    std::vector<NameCount> tools;      // every histogram key summed, most calls first
    std::vector<NameCount> skills;     // checkpoints using each skill, most first
    std::vector<PeriodRow> periods;    // oldest first; empty without --by
    std::vector<AuthorRow> authors{};  // most tokens first
    bool priced = false;               // cost was estimated (set by the caller)
    std::string prices;                // where the prices come from
    CostSum cost{};
    std::vector<UnpricedRow> unpriced;  // most tokens first
    // Without a record: commits without a trailer; distinct carried checkpoints
    // by reason.
    std::int64_t no_trailer = 0;
    std::int64_t not_stored_here = 0;
    std::int64_t no_usable_telemetry = 0;
    std::vector<NamedCheckpoint> unreadable;
    // Set by add_repositories when the report names repositories.
    std::vector<RepositoryRow> repositories{};  // in the order given
    // Checkpoint ids that commits of more than one repository link.
    std::int64_t ids_in_several_repositories = 0;
};

// Local calendar time of an instant: localtime_r, which honours TZ.
using LocalTime = std::function<std::tm(std::int64_t epoch)>;
std::tm local_time(std::int64_t epoch);

// The period key of an instant.
std::string period_key(Period period, const std::tm& local);

Summary summarize(const std::vector<CommitResult>& commits, Period by,
                  const LocalTime& to_local = local_time);

// Fills summary.repositories, a row for each of `repositories` (one without
// commits included), and summary.ids_in_several_repositories, from the commits
// (whose `repository` names one of them).
void add_repositories(Summary& summary, const std::vector<Repository>& repositories,
                      const std::vector<CommitResult>& commits);

// The warnings of the checkpoints the commits count, each distinct message
// once, in history order: "<message> (checkpoint <id>, commit <short hash>)"
// (with " in repository <name>" after the hash when the commit names one),
// with the number of further checkpoints that gave the same message.
std::vector<std::string> checkpoint_warnings(const std::vector<CommitResult>& commits);

// Prices every checkpoint of the commit that has a record, on the day of the
// commit that counts it.
void price_commit(CommitResult& commit, const PriceTable& table);

// ---- rendering --------------------------------------------------------------

// Why the commit's figures are missing, the same in every form: no trailer;
// else nothing when one of the checkpoints it names has a record (its own, or
// each of several); else the reason of its first checkpoint.
std::optional<NoRecordReason> commit_reason(const CommitResult& commit);

std::string_view reason_code(NoRecordReason reason);  // "no_trailer", ...
std::string_view reason_text(NoRecordReason reason);  // "no trailer", ...

enum class CommitSort { date, tokens, cost, tools };

struct TableOptions {
    bool commits = false;  // one row per commit
    bool styled = false;   // ANSI bold and dim (a terminal)
    Period by = Period::none;
    // Columns of the terminal the table is for: name columns (model, tool,
    // skill, ...) are cut with "…" so that no row is wider. 0: no limit.
    std::size_t width = 0;
    std::string time_zone{};  // named in the head
    std::string prices{};     // where the prices come from; empty without cost
    CommitSort sort = CommitSort::date;
    std::optional<std::size_t> top{};  // at most this many commit rows
};

// The commits in the order the per-commit rows show them: history order for
// date, else most first (ties in history order); at most `top`.
std::vector<const CommitResult*> sorted_commits(const std::vector<CommitResult>& commits,
                                                CommitSort sort, std::optional<std::size_t> top);

std::string render_table(const ReportRange& range, const Summary& summary,
                         const std::vector<CommitResult>& commits, const TableOptions& options,
                         const LocalTime& to_local = local_time);

// One commit as the json and jsonl forms show it; its "record" is exactly what
// `agent telemetry` prints. A commit that names its repository has it as its
// first member, "repository".
// With `cost`, each checkpoint carries its "cost_usd" (null when unpriced).
util::Json commit_to_json(const CommitResult& commit, bool cost = false);

util::Json report_to_json(const ReportRange& range, const Summary& summary,
                          const std::vector<CommitResult>& commits, Period by,
                          const std::string& time_zone = {});

// util::to_json_text of report_to_json, handed to `out` in pieces, in order,
// so that the whole document is never held as values or text. The commits are
// rendered on `jobs` threads (a few dozen each time), `out` is called on the
// calling thread.
void write_report_json(const ReportRange& range, const Summary& summary,
                       const std::vector<CommitResult>& commits, Period by,
                       const std::string& time_zone,
                       const std::function<void(std::string_view)>& out, unsigned jobs);

// The same, with the summary made by `make_summary` (whose `priced` is
// `priced`) on a thread of its own while the first commits are rendered: it
// may read the commits, and nothing else may change them meanwhile.
void write_report_json(const ReportRange& range, const std::function<Summary()>& make_summary,
                       bool priced, const std::vector<CommitResult>& commits, Period by,
                       const std::string& time_zone,
                       const std::function<void(std::string_view)>& out, unsigned jobs);

// The same text whole.
std::string report_json_text(const ReportRange& range, const Summary& summary,
                             const std::vector<CommitResult>& commits, Period by,
                             const std::string& time_zone = {});

// The header row of the csv form, and one row per commit; both end with CR LF.
// With `cost`, the header and the rows end with a cost_usd column; with
// `repository`, they begin with a repository column.
std::string csv_header(bool cost = false, bool repository = false);
std::string csv_row(const CommitResult& commit, bool cost = false, bool repository = false);

// A CSV cell as written: quoted when it holds a comma, a quote or a line
// break, and, where a spreadsheet would take it for a formula (it begins with
// "=", "+", "-", "@", a tab or a carriage return), with a single quote first;
// so is every piece after a ";", so that splitting the cell at ";" gives no
// formula either. Numbers are written without this function.
std::string csv_text_cell(std::string_view text);

// Pieces from outside (checkpoint ids, models, skills) joined with ";" as one
// cell, through csv_text_cell.
std::string csv_list_cell(const std::vector<std::string>& parts);

}  // namespace torvan_precommit::agents::entire::report
