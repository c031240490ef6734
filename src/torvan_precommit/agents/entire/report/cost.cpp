/*
 * Turns a record's tokens into parts, one per model, and prices each part for the UTC day of the
 * given time. The main tokens go in first, split by session or whole, then the sub-agent tokens,
 * and only then are prices looked up, so every model is priced on its full sum. Additions saturate
 * instead of overflowing.
 */
#include "torvan_precommit/agents/entire/report/cost.hpp"

#include <algorithm>

namespace torvan_precommit::agents::entire::report {

namespace {

using base::saturating_add;

bool any_tokens(const base::TokenCounters& tokens) {
    return tokens != base::TokenCounters{};
}

void add_part(std::vector<CostPart>& parts, const std::optional<std::string>& model,
              const base::TokenCounters& tokens) {
    auto it = std::find_if(parts.begin(), parts.end(),
                           [&](const CostPart& part) { return part.model == model; });
    if (it == parts.end()) {
        parts.push_back({model, {}, std::nullopt});
        // push_back may have moved the storage, so the iterator is taken again.
        it = parts.end() - 1;
    }
    add_tokens(it->tokens, tokens);
}

}  // namespace

void add_tokens(base::TokenCounters& a, const base::TokenCounters& b) {
    a.input = saturating_add(a.input, b.input);
    a.output = saturating_add(a.output, b.output);
    a.cache_read = saturating_add(a.cache_read, b.cache_read);
    a.cache_creation = saturating_add(a.cache_creation, b.cache_creation);
    a.input_uncached = saturating_add(a.input_uncached, b.input_uncached);
}

CheckpointCost price_record(const base::AgentTelemetry& record, const PricingInputs& inputs,
                            const PriceTable& table, std::int64_t epoch) {
    CheckpointCost cost;
    base::TokenCounters session_sum;
    for (const auto& session : inputs.sessions) {
        add_tokens(session_sum, session.tokens);
    }
    // All the counters must match, not just the sum of them. Sessions of 100 and 50 input tokens
    // split a record of 150, but a record of 170 goes whole to its own model.
    if (!inputs.sessions.empty() && session_sum == record.tokens) {
        for (const auto& session : inputs.sessions) {
            if (any_tokens(session.tokens)) {
                add_part(cost.parts, session.model, session.tokens);
            }
        }
    } else if (any_tokens(record.tokens)) {
        add_part(cost.parts, record.model, record.tokens);
    }
    if (record.subagent_tokens && any_tokens(*record.subagent_tokens)) {
        // Merges into an existing part when the models are equal, so a model never has two parts.
        add_part(cost.parts, inputs.subagent_model ? inputs.subagent_model : record.model,
                 *record.subagent_tokens);
    }
    const auto day = utc_day(epoch);
    for (auto& part : cost.parts) {
        const PricedModel* model = part.model ? find_model(table, *part.model) : nullptr;
        const ModelPrice* price = model != nullptr ? price_on(*model, day) : nullptr;
        // The part keeps an empty usd and the rest are still priced. A record without tokens has
        // no parts and so stays complete at a cost of 0.
        if (price == nullptr) {
            cost.complete = false;
            continue;
        }
        part.usd = token_cost(*price, part.tokens);
        cost.usd += *part.usd;
    }
    return cost;
}

}  // namespace torvan_precommit::agents::entire::report
