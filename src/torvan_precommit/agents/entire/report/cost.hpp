// The estimated cost of a checkpoint: each session's tokens at its own
// model's price on the checkpoint's day, sub-agent tokens at theirs.
#pragma once

#include "torvan_precommit/agents/base/base.hpp"
#include "torvan_precommit/agents/entire/report/prices.hpp"
#include "torvan_precommit/agents/entire/stores/object_reader.hpp"

#include <optional>
#include <string>
#include <vector>

namespace torvan_precommit::agents::entire::report {

// One session's model and tokens, as its own metadata gives them.
struct SessionUsage {
    std::optional<std::string> model;
    base::TokenCounters tokens;
};

// What the sessions of a checkpoint say beyond the record, as read for the
// cache: filled only for a checkpoint whose manifest lists more than one
// session. The cost takes the same figures from the checkpoint's parts.
struct PricingInputs {
    std::vector<SessionUsage> sessions;
    std::optional<std::string> subagent_model;
};

// Tokens of one model within a checkpoint, and their cost; no cost when the
// table has no price for the model on that day.
struct CostPart {
    std::optional<std::string> model;
    base::TokenCounters tokens;  // the sessions' tokens at this model
    std::optional<double> usd;   // of the tokens and the sub-agent tokens
    std::int64_t api_calls = 0;
    base::TokenCounters subagent{};  // sub-agent tokens at this model
};

struct CheckpointCost {
    std::vector<CostPart> parts;
    double usd = 0.0;      // over the priced parts
    bool complete = true;  // every part with tokens had a price
};

// The one rule by which a checkpoint's tokens go to models, for the table by
// model and for the cost alike: the sessions' own tokens (by model where a
// session names several) when they add up to the record's, so that the split
// never changes a total; otherwise all of them under the record's model. API
// calls follow the sessions when theirs add up too, else go to the record's
// model; sub-agent tokens go to the model the sub-agent counters name, else
// the record's. Parts in first-seen order; none when the record has no tokens
// and no API calls.
std::vector<CostPart> split_by_model(const base::AgentTelemetry& record,
                                     const std::optional<detail::CheckpointParts>& part);

// The cost of a record: each part of split_by_model at its model's price on
// the UTC day of `epoch`.
CheckpointCost price_record(const base::AgentTelemetry& record,
                            const std::optional<detail::CheckpointParts>& part,
                            const PriceTable& table, std::int64_t epoch);

// Adds b to a, saturating.
void add_tokens(base::TokenCounters& a, const base::TokenCounters& b);

}  // namespace torvan_precommit::agents::entire::report
