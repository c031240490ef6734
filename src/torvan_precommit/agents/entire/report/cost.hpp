// The estimated cost of a checkpoint: each session's tokens at its own
// model's price on the checkpoint's day, sub-agent tokens at theirs.
#pragma once

#include "torvan_precommit/agents/base/base.hpp"
#include "torvan_precommit/agents/entire/report/prices.hpp"

#include <optional>
#include <string>
#include <vector>

namespace torvan_precommit::agents::entire::report {

// One session's model and tokens, as its own metadata gives them.
struct SessionUsage {
    std::optional<std::string> model;
    base::TokenCounters tokens;
};

// What the sessions of a checkpoint say beyond the record: filled only for a
// checkpoint whose manifest lists more than one session.
struct PricingInputs {
    std::vector<SessionUsage> sessions;
    std::optional<std::string> subagent_model;
};

// Tokens of one model within a checkpoint, and their cost; no cost when the
// table has no price for the model on that day.
struct CostPart {
    std::optional<std::string> model;
    base::TokenCounters tokens;
    std::optional<double> usd;
};

struct CheckpointCost {
    std::vector<CostPart> parts;
    double usd = 0.0;      // over the priced parts
    bool complete = true;  // every part with tokens had a price
};

// The cost of a record. The tokens are split by session when the sessions'
// own figures add up to the record's (so that the split never changes the
// total); otherwise all of them go to the record's model.
CheckpointCost price_record(const base::AgentTelemetry& record, const PricingInputs& inputs,
                            const PriceTable& table, std::int64_t epoch);

// Adds b to a, saturating.
void add_tokens(base::TokenCounters& a, const base::TokenCounters& b);

}  // namespace torvan_precommit::agents::entire::report
