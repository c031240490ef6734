// The totals of a report: every distinct checkpoint counted once, by the
// first commit in history order that links it.
#include "torvan_precommit/agents/entire/entire.hpp"
#include "torvan_precommit/agents/entire/report/report.hpp"
#include "torvan_precommit/util/strings.hpp"

#include <algorithm>
#include <unordered_map>

namespace torvan_precommit::agents::entire::report {

namespace {

using base::saturating_add;

// Counts keyed by name, kept in first-seen order so that ties stay stable.
class OrderedCounter {
  public:
    void add(const std::string& name, std::int64_t count) {
        const auto [it, fresh] = index_.try_emplace(name, rows_.size());
        if (fresh) {
            rows_.push_back({name, 0, false});
        }
        rows_[it->second].count = saturating_add(rows_[it->second].count, count);
    }
    std::vector<NameCount> most_first(std::string_view product_prefix) && {
        for (auto& row : rows_) {
            row.product = util::starts_with(row.name, product_prefix);
        }
        std::stable_sort(rows_.begin(), rows_.end(),
                         [](const NameCount& a, const NameCount& b) { return a.count > b.count; });
        return std::move(rows_);
    }

  private:
    std::unordered_map<std::string, std::size_t> index_;
    std::vector<NameCount> rows_;
};

std::int64_t token_weight(const Totals& totals) {
    return saturating_add(totals.input, totals.output);
}

}  // namespace

void add_record(Totals& totals, const base::AgentTelemetry& record) {
    totals.input = saturating_add(totals.input, record.tokens.input);
    totals.output = saturating_add(totals.output, record.tokens.output);
    totals.cache_read = saturating_add(totals.cache_read, record.tokens.cache_read);
    totals.cache_creation = saturating_add(totals.cache_creation, record.tokens.cache_creation);
    totals.input_uncached = saturating_add(totals.input_uncached, record.tokens.input_uncached);
    if (record.subagent_tokens) {
        totals.subagent = saturating_add(
            totals.subagent,
            saturating_add(record.subagent_tokens->input, record.subagent_tokens->output));
    }
    totals.api_calls = saturating_add(totals.api_calls, record.api_call_count);
}

void add_attribution(AttributionSum& sum, const base::AgentTelemetry& record) {
    if (!record.agent_attribution) {
        return;
    }
    sum.agent_lines = saturating_add(sum.agent_lines, record.agent_attribution->agent_lines);
    sum.human_added = saturating_add(sum.human_added, record.agent_attribution->human_added);
    ++sum.checkpoints;
}

std::optional<double> AttributionSum::percentage() const {
    const auto lines = saturating_add(agent_lines, human_added);
    if (lines <= 0) {
        return std::nullopt;
    }
    return static_cast<double>(agent_lines) / static_cast<double>(lines) * 100.0;
}

std::tm local_time(std::int64_t epoch) {
    std::tm local{};
    const std::time_t seconds = epoch;
    localtime_r(&seconds, &local);
    return local;
}

std::string period_key(Period period, const std::tm& local) {
    const char* format = "%Y-%m-%d";
    switch (period) {
        case Period::week:
            format = "%G-W%V";  // ISO 8601 week: Monday first, week 1 holds the first Thursday
            break;
        case Period::month:
            format = "%Y-%m";
            break;
        case Period::day:
        case Period::none:
            break;
    }
    char text[32];
    const auto length = std::strftime(text, sizeof text, format, &local);
    return std::string(text, length);
}

Summary summarize(const std::vector<CommitResult>& commits, Period by, const LocalTime& to_local) {
    Summary summary;
    std::vector<ModelRow> models;
    std::unordered_map<std::optional<std::string>, std::size_t> model_rows;  // model -> row
    OrderedCounter tools;
    OrderedCounter skills;
    std::map<std::string, PeriodRow> periods;

    for (const auto& commit : commits) {
        ++summary.commits;
        summary.first_epoch =
            std::min(summary.first_epoch.value_or(commit.committed_epoch), commit.committed_epoch);
        summary.last_epoch =
            std::max(summary.last_epoch.value_or(commit.committed_epoch), commit.committed_epoch);
        PeriodRow* period = nullptr;
        if (by != Period::none) {
            const auto key = period_key(by, to_local(commit.committed_epoch));
            period = &periods[key];
            period->period = key;
            ++period->commits;
        }
        if (commit.checkpoints.empty()) {
            ++summary.no_trailer;
        }
        bool with_record = false;
        bool sharing = false;
        for (const auto& checkpoint : commit.checkpoints) {
            with_record = with_record || checkpoint.record.has_value();
            if (checkpoint.shared_with) {
                sharing = true;
                continue;
            }
            if (!checkpoint.record) {
                switch (checkpoint.reason) {
                    case NoRecordReason::no_trailer:
                        break;
                    case NoRecordReason::not_stored_here:
                        ++summary.not_stored_here;
                        break;
                    case NoRecordReason::no_usable_telemetry:
                        ++summary.no_usable_telemetry;
                        break;
                    case NoRecordReason::unreadable:
                        summary.unreadable.push_back({checkpoint.id, commit.hash});
                        break;
                }
                continue;
            }
            const auto& record = *checkpoint.record;
            ++summary.unique_checkpoints;
            add_record(summary.totals, record);
            add_attribution(summary.attribution, record);

            const auto [row, fresh] = model_rows.try_emplace(record.model, models.size());
            if (fresh) {
                models.push_back({record.model, 0, {}});
            }
            ModelRow& model = models[row->second];
            ++model.checkpoints;
            add_record(model.totals, record);

            if (record.tool_breakdown) {
                for (const auto& [name, count] : *record.tool_breakdown) {
                    tools.add(name, count);
                }
            }
            if (record.skills_used) {
                for (const auto& skill : *record.skills_used) {
                    skills.add(skill, 1);
                }
            }
            if (period != nullptr) {
                ++period->checkpoints;
                add_record(period->totals, record);
                add_attribution(period->attribution, record);
            }
        }
        if (with_record) {
            ++summary.commits_with_record;
            if (period != nullptr) {
                ++period->commits_with_record;
            }
        }
        if (sharing) {
            ++summary.commits_sharing;
        }
    }

    std::stable_sort(models.begin(), models.end(), [](const ModelRow& a, const ModelRow& b) {
        return token_weight(a.totals) > token_weight(b.totals);
    });
    summary.models = std::move(models);
    summary.tools = std::move(tools).most_first(TORVAN_KEY_PREFIX);
    summary.skills = std::move(skills).most_first(detail::TORVAN_SKILL_PREFIX);
    for (auto& [key, row] : periods) {
        summary.periods.push_back(std::move(row));
    }
    return summary;
}

}  // namespace torvan_precommit::agents::entire::report
