// The figures of one commit as its table and csv rows show them: the sums over
// the records of the checkpoints it names, shared ones included (the row is
// the commit's own view; only the totals count a checkpoint once).
#pragma once

#include "torvan_precommit/agents/entire/report/report.hpp"

#include <optional>
#include <string>
#include <vector>

namespace torvan_precommit::agents::entire::report {

struct CommitFigures {
    std::int64_t records = 0;  // checkpoints with a record
    Totals totals;
    std::vector<std::optional<std::string>> models;  // distinct, in order
    std::optional<double> agent_share;  // from the line counts, as the totals compute it
    AttributionSum attribution;
    CostSum cost;
    Sum tool_calls = 0;
    Sum product_tool_calls = 0;
    std::vector<std::string> skills;       // distinct, in order
    std::vector<std::string> shared_with;  // distinct commits that carry its checkpoints
    // Why there is no record, that it shares a checkpoint, or how many it holds.
    std::string note;
};

CommitFigures commit_figures(const CommitResult& commit);

}  // namespace torvan_precommit::agents::entire::report
