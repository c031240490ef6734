// The estimated cost of a checkpoint: each request its transcript records at
// its own model's price at its own time and tier; the tokens of a session
// whose transcript records no requests at its model's price at the time of
// the commit that counts the checkpoint; sub-agent tokens likewise.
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
    base::TokenCounters tokens;  // the sessions' tokens at this model, as Entire counts them
    std::optional<double> usd;   // of what was priced at this model
    std::int64_t api_calls = 0;
    base::TokenCounters subagent{};  // sub-agent tokens at this model
    // The tokens of the transcripts' requests priced at this model.
    base::TokenCounters request_tokens{};
};

// Where a checkpoint's cost comes from: its transcripts' requests (for at
// least one session), or Entire's session figures alone.
enum class CostBasis { session, requests };

struct CheckpointCost {
    std::vector<CostPart> parts;
    double usd = 0.0;      // over the priced parts
    bool complete = true;  // every part with tokens had a price
    CostBasis basis = CostBasis::session;
    // With requests: what they counted, and Entire's figures for the same
    // sessions, to be compared.
    base::TokenCounters request_tokens{};
    std::int64_t requests = 0;
    base::TokenCounters entire_tokens{};
};

// The tokens of a checkpoint's requests beside Entire's for the same
// sessions (those with requests when Entire splits its figures by session,
// else the record's); nullopt when no session has requests.
struct TokensCompared {
    base::TokenCounters requests;
    std::int64_t request_count = 0;
    base::TokenCounters entire;
};
std::optional<TokensCompared> compare_request_tokens(
    const base::AgentTelemetry& record, const std::optional<detail::CheckpointParts>& part);

// Whether they differ by more than 1 % (input plus output), and the warning
// that says so.
bool tokens_disagree(const TokensCompared& compared);
std::string disagreement_warning(const TokensCompared& compared);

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

// The cost of a record: the requests of each session that has them at their
// own time, model and band; every other session's tokens, and the sub-agent
// tokens, at their model's price at `epoch` (the counting commit's time).
CheckpointCost price_record(const base::AgentTelemetry& record,
                            const std::optional<detail::CheckpointParts>& part,
                            const PriceTable& table, std::int64_t epoch);

// Adds b to a, saturating.
void add_tokens(base::TokenCounters& a, const base::TokenCounters& b);

}  // namespace torvan_precommit::agents::entire::report
