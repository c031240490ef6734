#include "torvan_precommit/agents/entire/report/cost.hpp"

#include <algorithm>

namespace torvan_precommit::agents::entire::report {

namespace {

using base::saturating_add;

bool any_tokens(const base::TokenCounters& tokens) {
    return tokens != base::TokenCounters{};
}

// The part of `model`; a checkpoint names a few models, so a search will do.
CostPart& part_of(std::vector<CostPart>& parts, const std::optional<std::string>& model) {
    auto it = std::find_if(parts.begin(), parts.end(),
                           [&](const CostPart& part) { return part.model == model; });
    if (it == parts.end()) {
        parts.push_back({model, {}, std::nullopt});
        it = parts.end() - 1;
    }
    return *it;
}

}  // namespace

void add_tokens(base::TokenCounters& a, const base::TokenCounters& b) {
    a.input = saturating_add(a.input, b.input);
    a.output = saturating_add(a.output, b.output);
    a.cache_read = saturating_add(a.cache_read, b.cache_read);
    a.cache_creation = saturating_add(a.cache_creation, b.cache_creation);
    a.input_uncached = saturating_add(a.input_uncached, b.input_uncached);
}

std::vector<CostPart> split_by_model(const base::AgentTelemetry& record,
                                     const std::optional<detail::CheckpointParts>& part) {
    std::vector<CostPart> parts;
    base::TokenCounters session_sum;
    std::int64_t session_calls = 0;
    bool any_usage = false;
    if (part) {
        for (const auto& session : part->sessions) {
            for (const auto& usage : session.models) {
                any_usage = true;
                add_tokens(session_sum, usage.tokens);
                session_calls = saturating_add(session_calls, usage.api_call_count);
            }
        }
    }
    const bool tokens_split = any_usage && session_sum == record.tokens;
    const bool calls_split = tokens_split && session_calls == record.api_call_count;
    if (tokens_split) {
        for (const auto& session : part->sessions) {
            for (const auto& usage : session.models) {
                const std::int64_t calls = calls_split ? usage.api_call_count : 0;
                if (any_tokens(usage.tokens) || calls != 0) {
                    auto& share = part_of(parts, usage.model);
                    add_tokens(share.tokens, usage.tokens);
                    share.api_calls = saturating_add(share.api_calls, calls);
                }
            }
        }
    } else if (any_tokens(record.tokens)) {
        part_of(parts, record.model).tokens = record.tokens;
    }
    if (!calls_split && record.api_call_count != 0) {
        part_of(parts, record.model).api_calls = record.api_call_count;
    }
    if (record.subagent_tokens && any_tokens(*record.subagent_tokens)) {
        const auto& model = part && part->subagent_model ? part->subagent_model : record.model;
        add_tokens(part_of(parts, model).subagent, *record.subagent_tokens);
    }
    return parts;
}

CheckpointCost price_record(const base::AgentTelemetry& record,
                            const std::optional<detail::CheckpointParts>& part,
                            const PriceTable& table, std::int64_t epoch) {
    CheckpointCost cost;
    cost.parts = split_by_model(record, part);
    const auto day = utc_day(epoch);
    for (auto& share : cost.parts) {
        if (!any_tokens(share.tokens) && !any_tokens(share.subagent)) {
            share.usd = 0.0;  // API calls alone cost nothing
            continue;
        }
        const PricedModel* model = share.model ? find_model(table, *share.model) : nullptr;
        const ModelPrice* price = model != nullptr ? price_on(*model, day) : nullptr;
        if (price == nullptr) {
            cost.complete = false;
            continue;
        }
        share.usd = token_cost(*price, share.tokens) + token_cost(*price, share.subagent);
        cost.usd += *share.usd;
    }
    return cost;
}

}  // namespace torvan_precommit::agents::entire::report
