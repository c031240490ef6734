/*
 * Turns the commits' checkpoints into two stacks, one by model and one by agent, over the same
 * list of periods. page_figures finds each commit's period by its key, skips the checkpoints that
 * do not count, and feeds the rest to two StackBuilders. A builder collects cells in first-seen
 * order and sorts the series only at the end, in most_first. The caller must pass periods made
 * with the same period kind, since commits and periods meet only through the text of the key.
 */
#include "torvan_precommit/agents/entire/report/page_figures.hpp"

#include <algorithm>
#include <numeric>
#include <unordered_map>

namespace torvan_precommit::agents::entire::report {

namespace {

constexpr std::int64_t DAY = 86400;
// Both limits are inclusive and count whole days: a span of 62 days is still drawn by day, 63 to
// 732 by week, and 733 or more by month.
constexpr std::int64_t DAYS_BY_DAY = 62;
constexpr std::int64_t DAYS_BY_WEEK = 2 * 366;

// Series in first-seen order, found through an index.
class StackBuilder {
  public:
    explicit StackBuilder(std::size_t periods) : periods_(periods) {}

    // Adds to the cell of a period and a series. The index gives a new name the next free
    // position, which is names_.size() before the name is pushed. The period must be below
    // periods_, as it is not checked here.
    void add(std::size_t period, const std::string& name, const CostSum& cost, Sum tokens) {
        const auto [it, fresh] = index_.try_emplace(name, names_.size());
        if (fresh) {
            names_.push_back(name);
            // Every row is widened, not just this period's, so that all rows keep one cell per
            // name and a series has the same position in each.
            for (auto& row : cells_) {
                row.emplace_back();
            }
            // The very first name finds no rows to widen, so they are made here with one cell
            // each. Done before the loop above, this would give that name two cells.
            if (cells_.empty()) {
                cells_.assign(periods_, std::vector<StackCell>(1));
            }
        }
        auto& cell = cells_[period][it->second];
        merge(cell.cost, cost);
        cell.tokens += tokens;
    }

    // Sums each series over the periods, then writes names, totals and cells in one common order,
    // so that position s means the same series in all three. The order is by tokens, not by cost.
    Stacks most_first() && {
        Stacks stacks;
        std::vector<StackCell> totals(names_.size());
        for (const auto& row : cells_) {
            for (std::size_t s = 0; s < row.size(); ++s) {
                merge(totals[s].cost, row[s].cost);
                totals[s].tokens += row[s].tokens;
            }
        }
        std::vector<std::size_t> order(names_.size());
        std::iota(order.begin(), order.end(), 0);
        // Positions are sorted instead of the names themselves, because the cells must follow the
        // same order. Stability keeps series with equal tokens in first-seen order.
        std::stable_sort(order.begin(), order.end(), [&totals](std::size_t a, std::size_t b) {
            return totals[a].tokens > totals[b].tokens;
        });
        for (const auto s : order) {
            stacks.names.push_back(names_[s]);
            stacks.totals.push_back(totals[s]);
        }
        // With no series added, cells_ has no rows to read, yet the result still gets one empty
        // row per period.
        stacks.cells.assign(periods_, {});
        for (std::size_t p = 0; p < periods_ && !cells_.empty(); ++p) {
            for (const auto s : order) {
                stacks.cells[p].push_back(cells_[p][s]);
            }
        }
        return stacks;
    }

  private:
    // The two flags are only ever switched on, so a sum of a priced and an unpriced part carries
    // both.
    static void merge(CostSum& into, const CostSum& part) {
        into.usd += part.usd;
        into.priced = into.priced || part.priced;
        into.unpriced = into.unpriced || part.unpriced;
    }

    std::size_t periods_;
    std::vector<std::string> names_;
    std::unordered_map<std::string, std::size_t> index_;
    std::vector<std::vector<StackCell>> cells_;
};

// A single session that differs from the first is enough to make the answer SEVERAL_AGENTS. A
// checkpoint without a part is treated like one whose part lists no session.
std::string checkpoint_agent(const CheckpointResult& checkpoint) {
    if (!checkpoint.part || checkpoint.part->sessions.empty()) {
        return std::string(UNKNOWN_AGENT);
    }
    const auto& sessions = checkpoint.part->sessions;
    const auto& first = sessions.front().agent;
    const bool one = std::all_of(sessions.begin(), sessions.end(),
                                 [&first](const auto& session) { return session.agent == first; });
    return one ? first : std::string(SEVERAL_AGENTS);
}

}  // namespace

std::string page_model_name(const std::optional<std::string>& model) {
    if (!model) {
        return "(none)";
    }
    return model->empty() ? std::string("\"\"") : *model;
}

Period page_period(Period by, const std::vector<CommitResult>& commits) {
    if (by == Period::day || by == Period::week || by == Period::month) {
        return by;
    }
    std::optional<std::int64_t> first;
    std::optional<std::int64_t> last;
    for (const auto& commit : commits) {
        if (commit.committed_epoch) {
            // value_or makes the first dated commit its own start value; commits without a date
            // leave the span alone. With no dated commit at all the span is 0, which gives days.
            first = std::min(first.value_or(*commit.committed_epoch), *commit.committed_epoch);
            last = std::max(last.value_or(*commit.committed_epoch), *commit.committed_epoch);
        }
    }
    // In 128 bits: the dates may lie anywhere in 64 bits.
    const Sum span = first ? (Sum{*last} - *first) / DAY : 0;
    if (span <= DAYS_BY_DAY) {
        return Period::day;
    }
    return span <= DAYS_BY_WEEK ? Period::week : Period::month;
}

PageFigures page_figures(const std::vector<CommitResult>& commits, Period by,
                         const std::vector<PeriodRow>& periods, const LocalTime& to_local) {
    std::unordered_map<std::string, std::size_t> period_index;
    for (std::size_t p = 0; p < periods.size(); ++p) {
        period_index.emplace(periods[p].period, p);
    }
    StackBuilder models(periods.size());
    StackBuilder agents(periods.size());
    for (const auto& commit : commits) {
        // A commit without a date gets the key UNDATED and counts only when the periods contain a
        // row of that name.
        const auto key = commit.committed_epoch ? period_key(by, to_local(*commit.committed_epoch))
                                                : std::string(UNDATED);
        const auto found = period_index.find(key);
        if (found == period_index.end()) {
            continue;  // not a period of these rows
        }
        const std::size_t period = found->second;
        for (const auto& checkpoint : commit.checkpoints) {
            // As the summary: each checkpoint once, by the commit that counts it.
            if (checkpoint.shared_with || !checkpoint.record) {
                continue;
            }
            const auto& record = *checkpoint.record;
            // The parts of a computed cost are used when there is one; otherwise the record is
            // split by model, so that its tokens still appear in the chart.
            const auto parts =
                checkpoint.cost ? checkpoint.cost->parts : split_by_model(record, checkpoint.part);
            CostSum checkpoint_cost;
            for (const auto& part : parts) {
                // Without a computed cost this stays as constructed, so the series receives tokens
                // but no dollars.
                CostSum cost;
                if (checkpoint.cost) {
                    cost.add(part);
                    checkpoint_cost.add(part);
                }
                // The first operand is widened to Sum before adding, so that two large 64-bit
                // counts cannot overflow.
                models.add(period, page_model_name(part.model), cost,
                           Sum{part.tokens.input} + part.tokens.output);
            }
            // The agent's tokens come from the whole record, while its cost is the sum of the
            // parts priced above.
            agents.add(period, checkpoint_agent(checkpoint), checkpoint_cost,
                       Sum{record.tokens.input} + record.tokens.output);
        }
    }
    return {std::move(models).most_first(), std::move(agents).most_first()};
}

}  // namespace torvan_precommit::agents::entire::report
