/*
 * Sums the checkpoints of a commit into the figures of one report row, and puts commits in the
 * order a report lists them. Sorting by tokens, cost or tools calls the same summing function for
 * its keys, so the order agrees with the figures a row shows.
 */
#include "torvan_precommit/agents/entire/report/commit_figures.hpp"

#include "torvan_precommit/agents/entire/entire.hpp"
#include "torvan_precommit/util/strings.hpp"

#include <algorithm>

namespace torvan_precommit::agents::entire::report {

namespace {

// Keeps first-seen order, which a set would lose; the linear search needs nothing of T but
// equality, so a missing model in an optional counts as one distinct value.
template <typename T>
void add_distinct(std::vector<T>& list, const T& value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) {
        list.push_back(value);
    }
}

}  // namespace

CommitFigures commit_figures(const CommitResult& commit) {
    CommitFigures figures;
    for (const auto& checkpoint : commit.checkpoints) {
        // Taken before the check for a record, so that a checkpoint without one still names the
        // commit that carries it.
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
        add_attribution(figures.attribution, record, checkpoint.part);
        if (checkpoint.cost) {
            figures.cost.add(*checkpoint.cost);
        }
        // The checkpoint's own part, as the report's totals count it.
        const auto& breakdown =
            checkpoint.part ? checkpoint.part->tool_breakdown : record.tool_breakdown;
        if (breakdown) {
            for (const auto& [name, count] : *breakdown) {
                figures.tool_calls += count;
                if (util::starts_with(name, TORVAN_KEY_PREFIX)) {
                    figures.product_tool_calls += count;
                }
            }
        }
        // A part takes the place of the record even when its list is empty; the pointer spares a
        // copy and is null when neither gives skills.
        const auto* used = checkpoint.part ? &checkpoint.part->skills_used
                                           : (record.skills_used ? &*record.skills_used : nullptr);
        if (used != nullptr) {
            for (const auto& skill : *used) {
                add_distinct(figures.skills, skill);
            }
        }
    }
    // From the line counts, as the periods and totals compute it, so that a
    // checkpoint never shows two different shares.
    figures.agent_share = figures.attribution.percentage();

    if (const auto reason = commit_reason(commit)) {
        figures.note = std::string(reason_text(*reason));
    }
    // A single checkpoint goes unmentioned. With three of them, one shared, and no reason, the
    // note reads "3 checkpoints; shares 1a2b3c4".
    if (commit.checkpoints.size() > 1) {
        figures.note += (figures.note.empty() ? "" : "; ") +
                        std::to_string(commit.checkpoints.size()) + " checkpoints";
    }
    for (const auto& carrier : figures.shared_with) {
        figures.note += (figures.note.empty() ? "shares " : "; shares ") + carrier.substr(0, 7);
    }
    return figures;
}

std::vector<const CommitResult*> sorted_commits(const std::vector<CommitResult>& commits,
                                                CommitSort sort, std::optional<std::size_t> top) {
    // The pointers lead into the caller's vector, which must outlive the result and keep its
    // elements in place.
    std::vector<const CommitResult*> order;
    order.reserve(commits.size());
    for (const auto& commit : commits) {
        order.push_back(&commit);
    }
    if (sort != CommitSort::date) {
        // Keys are worked out once per commit, as summing inside the comparison would repeat the
        // work many times over.
        std::vector<std::pair<double, const CommitResult*>> keyed;
        keyed.reserve(order.size());
        for (const auto* commit : order) {
            const auto figures = commit_figures(*commit);
            double key = 0.0;
            switch (sort) {
                case CommitSort::tokens:
                    key = static_cast<double>(figures.totals.input + figures.totals.output);
                    break;
                case CommitSort::cost:
                    key = figures.cost.usd;
                    break;
                case CommitSort::tools:
                    key = static_cast<double>(figures.tool_calls);
                    break;
                case CommitSort::date:
                    break;
            }
            keyed.emplace_back(key, commit);
        }
        // Largest first; being stable, it leaves commits with equal keys in the order they were
        // given.
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        for (std::size_t i = 0; i < keyed.size(); ++i) {
            order[i] = keyed[i].second;
        }
    }
    // Cut after sorting, so that the largest remain; a limit of 0 gives an empty list, one beyond
    // the count changes nothing.
    if (top && *top < order.size()) {
        order.resize(*top);
    }
    return order;
}

}  // namespace torvan_precommit::agents::entire::report
