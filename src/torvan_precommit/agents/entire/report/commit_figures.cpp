#include "torvan_precommit/agents/entire/report/commit_figures.hpp"

#include "torvan_precommit/agents/entire/entire.hpp"
#include "torvan_precommit/util/strings.hpp"

#include <algorithm>

namespace torvan_precommit::agents::entire::report {

namespace {

using base::saturating_add;

template <typename T>
void add_distinct(std::vector<T>& list, const T& value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) {
        list.push_back(value);
    }
}

}  // namespace

CommitFigures commit_figures(const CommitResult& commit) {
    CommitFigures figures;
    std::optional<double> single_share;
    for (const auto& checkpoint : commit.checkpoints) {
        if (checkpoint.shared_with) {
            add_distinct(figures.shared_with, *checkpoint.shared_with);
        }
        if (!checkpoint.record) {
            continue;
        }
        const auto& record = *checkpoint.record;
        ++figures.records;
        add_record(figures.totals, record);
        add_distinct(figures.models, record.model);
        add_attribution(figures.attribution, record);
        if (record.agent_attribution) {
            single_share = record.agent_attribution->agent_percentage;
        }
        if (record.tool_breakdown) {
            for (const auto& [name, count] : *record.tool_breakdown) {
                figures.tool_calls = saturating_add(figures.tool_calls, count);
                if (util::starts_with(name, TORVAN_KEY_PREFIX)) {
                    figures.product_tool_calls = saturating_add(figures.product_tool_calls, count);
                }
            }
        }
        if (record.skills_used) {
            for (const auto& skill : *record.skills_used) {
                add_distinct(figures.skills, skill);
            }
        }
    }
    // One attribution: the checkpoint's own share, as `agent telemetry` shows it.
    figures.agent_share =
        figures.attribution.checkpoints == 1 ? single_share : figures.attribution.percentage();

    if (const auto reason = commit_reason(commit)) {
        figures.note = std::string(reason_text(*reason));
    }
    if (commit.checkpoints.size() > 1) {
        figures.note += (figures.note.empty() ? "" : "; ") +
                        std::to_string(commit.checkpoints.size()) + " checkpoints";
    }
    for (const auto& carrier : figures.shared_with) {
        figures.note += (figures.note.empty() ? "shares " : "; shares ") + carrier.substr(0, 7);
    }
    return figures;
}

}  // namespace torvan_precommit::agents::entire::report
