// The report as GitHub-flavoured Markdown, for a pull-request comment or a CI
// job's summary page.
#pragma once

#include "torvan_precommit/agents/entire/report/report.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace torvan_precommit::agents::entire::report {

// The most commit rows the Markdown form lists; past it, the most costly.
inline constexpr std::size_t MARKDOWN_COMMITS = 50;

struct MarkdownOptions {
    Period by = Period::none;
    std::string time_zone{};
    std::string prices{};  // where the prices come from; empty without cost
};

// Text from outside (a name, a path, a revision) as Markdown shows it, as
// literal text that stays inside its table cell: control characters and line
// breaks escaped as the table form escapes them, and every character with a
// meaning inline (`|`, backticks, `<`, `&`, `*`, `_`, brackets, ...) behind a
// backslash, so that it can neither end a cell nor become HTML, a link or
// emphasis.
std::string markdown_text(std::string_view text);

// The head lines, the totals with the cost, the tables by model, agent and
// author (by period with --by), the top tools, and the commits: all of them
// when there are at most MARKDOWN_COMMITS, else that many of the most costly
// (most tokens without cost) and a line that says so.
std::string render_markdown(const ReportRange& range, const Summary& summary,
                            const std::vector<CommitResult>& commits,
                            const MarkdownOptions& options, const LocalTime& to_local = local_time);

}  // namespace torvan_precommit::agents::entire::report
