/*
 * Divides a checkpoint's tokens among models and prices them. The split follows the sessions' own
 * figures when these add up to the record's, and otherwise puts the tokens under the record's
 * model. Pricing starts from those parts, then feeds them, or the sessions' requests where usable
 * ones exist, to a pricer that adds costs to the parts and may append new ones. The pricer has to
 * be finished before the parts are summed, since that step tells a part that cost nothing from one
 * without a price.
 */
#include "torvan_precommit/agents/entire/report/cost.hpp"

#include "torvan_precommit/agents/entire/report/text_layout.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <span>

namespace torvan_precommit::agents::entire::report {

namespace {

using base::saturating_add;

bool any_tokens(const base::TokenCounters& tokens) {
    return tokens != base::TokenCounters{};
}

// An empty name counts as no model, the same as a missing one.
bool names_model(const std::optional<std::string>& model) {
    return model && !model->empty();
}

// The part of `model`; a checkpoint names a few models, so a search will do.
CostPart& part_of(std::vector<CostPart>& parts, const std::optional<std::string>& model) {
    // The match is on the optional itself, so a missing name and an empty one get separate parts.
    // The reference returned holds only until the next part is appended, which may move the
    // vector; use it before looking up another part.
    auto it = std::find_if(parts.begin(), parts.end(),
                           [&](const CostPart& part) { return part.model == model; });
    if (it == parts.end()) {
        parts.push_back({model, {}, std::nullopt});
        it = parts.end() - 1;
    }
    return *it;
}

// Input plus output; the cache counters are not added. It decides which model dominates and
// whether two counts disagree.
std::int64_t weight(const base::TokenCounters& tokens) {
    return saturating_add(tokens.input, tokens.output);
}

// The model that most of `sessions`' requests name (input plus output; ties:
// the first named), or nullopt when none names one.
std::optional<std::string> requests_model(std::span<const detail::SessionFigures> sessions) {
    // The views point into the sessions' own strings, which outlive this function's use of them;
    // the winner is copied into a string on return.
    std::vector<std::pair<std::string_view, std::int64_t>> totals;
    for (const auto& session : sessions) {
        for (const auto& sum : session.requests) {
            if (sum.model.empty()) {
                continue;
            }
            auto it = std::find_if(totals.begin(), totals.end(),
                                   [&](const auto& entry) { return entry.first == sum.model; });
            if (it == totals.end()) {
                totals.emplace_back(sum.model, 0);
                it = totals.end() - 1;
            }
            it->second = saturating_add(it->second, weight(sum.tokens));
        }
    }
    // max_element gives the first of equal maxima, and entries stand in first-seen order, which
    // settles ties. With no named model the list is empty and the end iterator comes back.
    const auto best =
        std::max_element(totals.begin(), totals.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    if (best == totals.end()) {
        return std::nullopt;
    }
    return std::string(best->first);
}

// The given name wins, then the model the sessions' requests name. When neither helps, the
// argument comes back as it was, so callers still have to check for a missing or empty name.
std::optional<std::string> filled(const std::optional<std::string>& model,
                                  std::span<const detail::SessionFigures> sessions) {
    if (names_model(model)) {
        return model;
    }
    auto from_requests = requests_model(sessions);
    return from_requests ? from_requests : model;
}

struct Split {
    std::vector<CostPart> parts;
    bool by_sessions = false;  // each session's tokens went to its own model
};

// Sessions of 600 and 400 input tokens against a record of 1000, other counters equal too, are
// split by session; against a record of 1100 the whole 1100 goes to the record's model, so the
// parts add up to the record either way.
Split split(const base::AgentTelemetry& record,
            const std::optional<detail::CheckpointParts>& part) {
    Split result;
    auto& parts = result.parts;
    base::TokenCounters session_sum;
    std::int64_t session_calls = 0;
    // Needed beside the sums: with no session figures and an empty record, zero would equal zero,
    // and the split below would read a part that may not be there.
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
    const std::span<const detail::SessionFigures> all_sessions =
        part ? std::span<const detail::SessionFigures>(part->sessions)
             : std::span<const detail::SessionFigures>();
    const auto record_model = filled(record.model, all_sessions);
    const bool tokens_split = any_usage && session_sum == record.tokens;
    // Calls follow the sessions only where tokens do, so the two cannot be divided by different
    // rules; tokens may still be split while calls are not.
    const bool calls_split = tokens_split && session_calls == record.api_call_count;
    result.by_sessions = tokens_split;
    if (tokens_split) {
        for (const auto& session : part->sessions) {
            for (const auto& usage : session.models) {
                // With calls not split this is 0 here, and the record's full count is set further
                // down, so no call is counted twice. A usage with neither tokens nor calls opens
                // no part.
                const std::int64_t calls = calls_split ? usage.api_call_count : 0;
                if (any_tokens(usage.tokens) || calls != 0) {
                    auto& share = part_of(parts, filled(usage.model, {&session, 1}));
                    add_tokens(share.tokens, usage.tokens);
                    share.api_calls = saturating_add(share.api_calls, calls);
                }
            }
        }
    } else if (any_tokens(record.tokens)) {
        part_of(parts, record_model).tokens = record.tokens;
    }
    // Plain assignment is enough, as no part has been given calls when they are not split. It can
    // open a part that has calls but no tokens.
    if (!calls_split && record.api_call_count != 0) {
        part_of(parts, record_model).api_calls = record.api_call_count;
    }
    if (record.subagent_tokens && any_tokens(*record.subagent_tokens)) {
        // Kept in a counter of its own, so that sub-agent tokens stay apart from the sessions'
        // tokens even when both fall to the same model.
        const auto& model = part && part->subagent_model ? part->subagent_model : record_model;
        add_tokens(part_of(parts, model).subagent, *record.subagent_tokens);
    }
    return result;
}

// Adds b to a, each counter at least 0 after taking away.
base::TokenCounters minus(const base::TokenCounters& a, const base::TokenCounters& b) {
    // Stopping at 0 matters because this serves records whose sessions do not add up: sessions may
    // cover 1000 tokens where the record has 900, and the remainder must then be 0, not -100.
    const auto less = [](std::int64_t x, std::int64_t y) {
        return std::max<std::int64_t>(x - y, 0);
    };
    return {less(a.input, b.input), less(a.output, b.output), less(a.cache_read, b.cache_read),
            less(a.cache_creation, b.cache_creation), less(a.input_uncached, b.input_uncached)};
}

// Prices the pieces of a checkpoint into its parts.
class Pricer {
  public:
    // Keeps references to the parts and the table, so both must outlive it. Parts may be appended
    // while it works, but not removed or reordered, as it remembers unpriced ones by index.
    Pricer(std::vector<CostPart>& parts, const PriceTable& table, std::int64_t epoch)
        : parts_(parts), table_(table), epoch_(epoch) {}

    // Entire's figures of `model`, at its price at the commit's time, each
    // rate at its first tier: a sum of requests tells no request's input.
    void session_tokens(const std::optional<std::string>& model, const base::TokenCounters& tokens,
                        std::int64_t requests) {
        // Leaving before the part is looked up keeps an empty usage from opening a part or marking
        // one as unpriced.
        if (!any_tokens(tokens)) {
            return;
        }
        // The part is found before the price, so that tokens of an unknown model still show up as
        // a part without a cost.
        auto& share = part_of(parts_, model);
        const PricedModel* priced = names_model(model) ? find_model(table_, *model) : nullptr;
        if (priced == nullptr) {
            unpriced(share);
            return;
        }
        add(share, band_cost(priced->at(epoch_), {tokens, 0, requests}, 0, {}));
    }

    // The requests of a session summed by model, slot and band.
    void requests(const detail::RequestSum& sum, const std::optional<std::string>& fallback,
                  const detail::RequestBands& bands) {
        // A sum that names no model takes the caller's fallback, which may itself be missing; the
        // tokens are then recorded but left unpriced.
        const std::optional<std::string> named =
            sum.model.empty() ? fallback : std::optional<std::string>(sum.model);
        const PricedModel* priced = names_model(named) ? find_model(table_, *named) : nullptr;
        auto& share = part_for(named, priced);
        add_tokens(share.request_tokens, sum.tokens);
        if (priced == nullptr) {
            unpriced(share);
            return;
        }
        // The slot's start; a slot no instant has (from a damaged cache entry,
        // say) is priced at the commit's time.
        std::int64_t at = epoch_;
        // For NO_SLOT the multiplication is skipped and the commit's time stays. Otherwise the
        // builtin writes the product into the variable, even on overflow, hence the reset below.
        // With slots of 3600 seconds, slot 3 would be priced at second 10800.
        if (sum.slot != detail::NO_SLOT &&
            __builtin_mul_overflow(sum.slot, bands.slot_seconds, &at)) {
            at = epoch_;
        }
        add(share, band_cost(priced->at(at), {sum.tokens, sum.cache_write_1h, sum.requests},
                             sum.band, bands.edges));
    }

    // Parts nothing was priced in cost nothing.
    void finish() {
        // A part may have calls but no tokens, and so never reach a price. Without the 0.0 here it
        // would look like a model missing from the table and make the whole cost incomplete.
        for (auto& share : parts_) {
            if (!share.usd && !unpriced_.contains(&share - parts_.data())) {
                share.usd = 0.0;
            }
        }
    }

  private:
    // The part whose model is the same priced model, else the part of the name.
    CostPart& part_for(const std::optional<std::string>& named, const PricedModel* priced) {
        // Two names may lead to the same entry of the price table. Comparing the entries puts
        // requests into the part the session figures already opened, instead of listing one model
        // twice. Without a price, just the name can match.
        if (priced != nullptr) {
            for (auto& share : parts_) {
                if (share.model == named ||
                    (names_model(share.model) && find_model(table_, *share.model) == priced)) {
                    return share;
                }
            }
        }
        return part_of(parts_, named);
    }
    void add(CostPart& share, double usd) {
        // Once any piece of a part has no price, later costs are dropped, so the part does not
        // show a partial sum as if it were the whole.
        if (!unpriced_.contains(&share - parts_.data())) {
            share.usd = share.usd.value_or(0.0) + usd;
        }
    }
    void unpriced(CostPart& share) {
        // An index rather than a pointer, since appending a part may move the vector. The reset
        // also discards what had been added before.
        unpriced_.insert(&share - parts_.data());
        share.usd.reset();
    }

    std::vector<CostPart>& parts_;
    const PriceTable& table_;
    std::int64_t epoch_;
    std::set<std::ptrdiff_t> unpriced_;
};

}  // namespace

void add_tokens(base::TokenCounters& a, const base::TokenCounters& b) {
    a.input = saturating_add(a.input, b.input);
    a.output = saturating_add(a.output, b.output);
    a.cache_read = saturating_add(a.cache_read, b.cache_read);
    a.cache_creation = saturating_add(a.cache_creation, b.cache_creation);
    a.input_uncached = saturating_add(a.input_uncached, b.input_uncached);
}

// The same split that pricing begins with, so a table by model and the cost agree on where tokens
// go; the cost of these parts is left unset.
std::vector<CostPart> split_by_model(const base::AgentTelemetry& record,
                                     const std::optional<detail::CheckpointParts>& part) {
    return split(record, part).parts;
}

// The record's tokens are priced along one of two paths, by split parts or session by session.
// Sub-agent tokens enter once on either path: joined to their part's tokens on the first, as a
// separate piece after the loop on the second.
CheckpointCost price_record(const base::AgentTelemetry& record,
                            const std::optional<detail::CheckpointParts>& part,
                            const PriceTable& table, std::int64_t epoch) {
    CheckpointCost cost;
    auto [parts, by_sessions] = split(record, part);
    // Requests summed by other bands than this table's cannot be priced by
    // it; the record cache serves no such sums.
    const bool with_requests = part && part->request_bands && *part->request_bands == table.bands &&
                               std::any_of(part->sessions.begin(), part->sessions.end(),
                                           [](const detail::SessionFigures& session) {
                                               return !session.requests.empty();
                                           });
    // The parts' prices are worked out afresh below; their tokens stay.
    std::vector<CostPart> priced_parts;
    priced_parts.reserve(parts.size());
    for (const auto& share : parts) {
        priced_parts.push_back(
            {share.model, share.tokens, std::nullopt, share.api_calls, share.subagent, {}});
    }
    Pricer pricer(priced_parts, table, epoch);
    // Without usable requests, the split parts are priced as they stand, sub-agent tokens
    // included; none of them can appear again later.
    if (!with_requests) {
        for (const auto& share : parts) {
            base::TokenCounters tokens = share.tokens;
            add_tokens(tokens, share.subagent);
            pricer.session_tokens(share.model, tokens, share.api_calls);
        }
    } else {
        cost.basis = CostBasis::requests;
        const auto record_model = filled(record.model, part->sessions);
        base::TokenCounters covered;  // Entire's tokens of the sessions priced by requests
        // Tells whether any session's tokens remain unpriced by requests; a session with neither
        // requests nor tokens leaves nothing over and does not clear it.
        bool all_by_requests = true;
        for (const auto& session : part->sessions) {
            base::TokenCounters entire;
            for (const auto& usage : session.models) {
                add_tokens(entire, usage.tokens);
            }
            if (session.requests.empty()) {
                all_by_requests = all_by_requests && !any_tokens(entire);
                // When the figures do not split by session, these tokens are left to the remainder
                // taken after the loop; pricing them here as well would charge for them twice.
                if (by_sessions) {
                    for (const auto& usage : session.models) {
                        pricer.session_tokens(filled(usage.model, {&session, 1}), usage.tokens,
                                              usage.api_call_count);
                    }
                }
                continue;
            }
            add_tokens(covered, entire);
            // For requests that name no model: the session's first listed model, or what its other
            // requests name, and the record's model last.
            const auto fallback = session.models.empty()
                                      ? record_model
                                      : filled(session.models.front().model, {&session, 1});
            for (const auto& sum : session.requests) {
                pricer.requests(sum, names_model(fallback) ? fallback : record_model,
                                *part->request_bands);
            }
        }
        // With a record of 1000 input tokens and 700 covered by sessions with requests, 300 are
        // priced here. If sessions without requests have no tokens, a difference is not priced, as
        // the requests then stand for the whole.
        if (!by_sessions && !all_by_requests) {
            // Entire's figures do not split by session: what the sessions
            // priced by requests do not cover goes at the record's model.
            pricer.session_tokens(record_model, minus(record.tokens, covered), 0);
        }
        if (const auto compared = compare_request_tokens(record, part)) {
            cost.request_tokens = compared->requests;
            cost.requests = compared->request_count;
            cost.entire_tokens = compared->entire;
        }
        if (record.subagent_tokens) {
            const auto& model = part->subagent_model ? part->subagent_model : record_model;
            pricer.session_tokens(model, *record.subagent_tokens, 0);
        }
    }
    // Has to come before the parts are moved out and summed, as the loop below reads a missing
    // cost as a missing price. Parts of 1.20 and of no price give a sum of 1.20 marked incomplete.
    pricer.finish();
    cost.parts = std::move(priced_parts);
    for (const auto& share : cost.parts) {
        if (share.usd) {
            cost.usd += *share.usd;
        } else {
            cost.complete = false;
        }
    }
    return cost;
}

std::optional<TokensCompared> compare_request_tokens(
    const base::AgentTelemetry& record, const std::optional<detail::CheckpointParts>& part) {
    if (!part) {
        return std::nullopt;
    }
    TokensCompared compared;
    // Kept apart from the counters, so that sessions whose requests add up to zero still give a
    // comparison.
    bool any = false;
    for (const auto& session : part->sessions) {
        if (session.requests.empty()) {
            continue;
        }
        any = true;
        for (const auto& sum : session.requests) {
            add_tokens(compared.requests, sum.tokens);
            compared.request_count = saturating_add(compared.request_count, sum.requests);
        }
        for (const auto& usage : session.models) {
            add_tokens(compared.entire, usage.tokens);
        }
    }
    if (!any) {
        return std::nullopt;
    }
    // Sums of session figures that do not match the record are no basis to compare with, so the
    // record's own tokens replace them, including those of sessions without requests.
    if (!split(record, part).by_sessions) {
        compared.entire = record.tokens;
    }
    return compared;
}

bool tokens_disagree(const TokensCompared& compared) {
    const double requests = static_cast<double>(weight(compared.requests));
    const double entire = static_cast<double>(weight(compared.entire));
    // The margin is taken from the larger count: 1000 against 1009 differ by 9, within 10.09, and
    // agree; 1000 against 1020 differ by 20, over 10.2, and do not. Two zeros agree, and no
    // division is needed.
    return std::abs(requests - entire) > 0.01 * std::max(requests, entire);
}

std::string disagreement_warning(const TokensCompared& compared) {
    const auto grouped = [](std::int64_t n) { return layout::with_separators(Sum{n}); };
    return fmt::format(
        "The transcripts' requests count {} tokens ({} in, {} out) where Entire counts {} ({} in, "
        "{} out); the cost is the requests'",
        grouped(weight(compared.requests)), grouped(compared.requests.input),
        grouped(compared.requests.output), grouped(weight(compared.entire)),
        grouped(compared.entire.input), grouped(compared.entire.output));
}

}  // namespace torvan_precommit::agents::entire::report
