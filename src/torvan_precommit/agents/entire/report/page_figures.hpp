// The figures the HTML page draws beyond the summary: each period's cost and
// tokens stacked by model and by agent, and the cost by agent. They are made
// from the same checkpoints, by the same rules, as the summary's periods, so
// that each period's stack adds up to its row there.
#pragma once

#include "torvan_precommit/agents/entire/report/report.hpp"

#include <string>
#include <vector>

namespace torvan_precommit::agents::entire::report {

// One series' part of a period: its cost and its tokens (input plus output).
struct StackCell {
    CostSum cost{};
    Sum tokens = 0;
};

struct Stacks {
    std::vector<std::string> names;  // the series, most tokens first (ties in first-seen order)
    // [period][series], the periods in the order of Summary::periods.
    std::vector<std::vector<StackCell>> cells;
    std::vector<StackCell> totals;  // per series, over every period
};

struct PageFigures {
    Stacks by_model;
    // By the agent of the checkpoint's sessions; a checkpoint whose sessions
    // name several agents counts under SEVERAL_AGENTS, one that lists no
    // session under UNKNOWN_AGENT.
    Stacks by_agent;
};

inline constexpr std::string_view SEVERAL_AGENTS = "(several agents)";
inline constexpr std::string_view UNKNOWN_AGENT = "(no session)";

// A model as the page names it: "(none)" when the checkpoints named none, ""
// in quotes when the name is empty.
std::string page_model_name(const std::optional<std::string>& model);

// The period the page's time charts use: `by` when it is a day, week or month;
// else (none, or by author, whose table the page always has) the one that
// suits the span of the commits' dates: days up to two months, weeks up to two
// years, months beyond.
Period page_period(Period by, const std::vector<CommitResult>& commits);

// The stacks of `periods` (Summary::periods made with `by`, a time period).
PageFigures page_figures(const std::vector<CommitResult>& commits, Period by,
                         const std::vector<PeriodRow>& periods,
                         const LocalTime& to_local = local_time);

}  // namespace torvan_precommit::agents::entire::report
