// Small pieces of the report's text forms: numbers with thousands separators,
// percentages, local dates and aligned columns.
#pragma once

#include "torvan_precommit/agents/entire/report/report.hpp"
#include "torvan_precommit/agents/entire/report/sum.hpp"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvan_precommit::agents::entire::report::layout {

// 1234567 gives 1,234,567; -1234 gives -1,234.
std::string with_separators(Sum value);

// 62.5 gives 62.5%; nullopt gives "-".
std::string percent_text(std::optional<double> value);

// $1,234.57: dollars rounded to the cent; amounts below half a cent as
// "<$0.01" so that a small cost never reads as none.
std::string dollars_text(double usd);

// 2026-12-24 for a local calendar time.
std::string date_text(const std::tm& local);

// Outside text (a model, tool or skill name) as it shows in a table cell: on
// one line, every control character escaped as the console escapes them.
// Every cell of `grid` goes through it.
std::string cell_text(std::string_view text);

// What the report covers, on one line: the revisions (HEAD when none names a
// ref), git's filters, the dates and the count, as cell_text shows them.
std::string range_text(const ReportRange& range);

// What bounds the range after its revisions and filters, each part after a
// comma: ", since DATE", ", until DATE", ", at most N commits"; empty when none does.
std::string range_bounds_text(const ReportRange& range);

// "day", "week", "month", "author", "repository"; empty for none.
std::string_view period_name(Period by);

// "Day", "Week", "Month", "Author", "Repository"; "Period" for none.
std::string period_title(Period by);

// "(none)" when no model was named; an empty name shown as "" so that its row
// and its unpriced line are not blank.
std::string model_text(const std::optional<std::string>& model);

// $12.34; a dash when none of the tokens had a price; "at least" first when
// some had none.
std::string cost_text(const CostSum& cost);

// Whether some model has sub-agent tokens: they then get a column of their
// own, so that the others add up to the totals.
bool any_subagent_tokens(const std::vector<ModelRow>& models);

// The cells of a by-model row: the model, its checkpoints, its input, output,
// cache read and cache creation tokens and its API calls; then its sub-agent
// tokens and its cost where those columns are shown.
std::vector<std::string> model_cells(const ModelRow& row, bool subagents, bool priced);

// The agent as its row names it: "NAME (labelled A, B)" where its sessions
// label it otherwise, every name through `shown`.
std::string agent_name(const AgentRow& row, std::string (*shown)(std::string_view));

// The cells of a by-agent row: `name`, then its sessions, input, output, API
// calls and tool calls.
std::vector<std::string> agent_cells(const AgentRow& row, std::string name);

// The cells of a by-period (or by-author) row: `name`, then its commits, those
// with a record, checkpoints, input, output, API calls and agent share; then
// its cost when `priced`.
std::vector<std::string> period_cells(const PeriodRow& row, std::string name, bool priced);

struct Column {
    std::string title;
    bool align_right = false;
    // 0: always shown. Otherwise the rank in which the column is left out
    // when a line is too wide: the highest first.
    int drop_rank = 0;
    // A text column cut at its end (free text); the others are names, cut in
    // their middle so that two names never read alike.
    bool cut_at_end = false;
};

// How a table fits a width: the columns shown, in order, and how wide each is.
struct FittedColumns {
    std::vector<std::size_t> shown;   // indexes of the columns shown
    std::vector<std::size_t> widths;  // of every column; a left-out one keeps its natural width
    std::vector<std::size_t> heads;   // of every name column: the start its cut keeps
    std::vector<std::size_t> left_out;
};

// Rows under a header, each cell as cell_text shows it, every column as wide
// as its widest cell (in terminal columns), two spaces apart, each line indented by `indent` and
// ended by a line break. The header is bold when `styled`. With a `max_width`, a table wider than
// that first gets its name columns narrowed (to no fewer than 18 columns), then loses its
// droppable columns one by one, and at last gets its text columns narrowed to no fewer than 10
// columns or the title. Numbers are never cut; a name is cut in its middle where the cut keeps
// every distinct name of its column distinct. A dim line under the table names the columns left
// out.
std::string grid(const std::vector<Column>& columns,
                 const std::vector<std::vector<std::string>>& rows, bool styled,
                 std::size_t indent = 2, std::size_t max_width = 0);

// The plan grid follows for `cells` (already as cell_text shows them).
FittedColumns fit_columns(const std::vector<Column>& columns,
                          const std::vector<std::vector<std::string>>& cells, std::size_t indent,
                          std::size_t max_width);

// The columns of the start of a middle cut to `width` (cut_in_middle) that
// keeps every text of `distinct` apart, the split nearest two thirds first;
// nullopt when no split does.
std::optional<std::size_t> distinct_split(const std::vector<std::string>& distinct,
                                          std::size_t width);

std::string bold(std::string_view text, bool styled);
std::string dim(std::string_view text, bool styled);

}  // namespace torvan_precommit::agents::entire::report::layout
