// The price table the report estimates cost with (format "torvan-prices/2",
// docs/prices.md): providers in match order, each with its models, their
// match rules and their prices by time of day, date and tier. Parsed from the
// text of a table file (the one shipped in share/torvan/ or the user's own);
// finding the file is the caller's job.
#pragma once

#include "torvan_precommit/agents/base/base.hpp"
#include "torvan_precommit/agents/entire/stores/object_reader.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace re2 {
class RE2;
}

namespace torvan_precommit::agents::entire::report {

// A rule on a lower-cased model name. Patterns are compiled once, when the
// table is read, for RE2, whose matching takes time linear in the name.
struct MatchRule {
    enum class Kind { equals, starts_with, ends_with, contains, regex, all_of, any_of, none_of };
    Kind kind = Kind::equals;
    std::string text;                         // the literal, or the pattern
    std::shared_ptr<const re2::RE2> pattern;  // for regex
    std::vector<MatchRule> parts;             // for all_of, any_of; none_of holds one
    bool holds(std::string_view name) const;
};

// Dollars per unit: `base`, or the price of the last tier whose start the
// request's whole input is above.
struct Rate {
    double base = 0.0;
    std::vector<std::pair<std::int64_t, double>> tiers;  // by start, ascending
    double at(std::int64_t input) const;
    // The rate of requests in `band` of `edges` (see RequestBands), which hold
    // every tier start.
    double in_band(std::int64_t band, const std::vector<std::int64_t>& edges) const;
};

// The prices of one model at one time; an absent key costs nothing of its
// own. Token prices per million, the request fee per thousand requests.
struct PriceSet {
    std::optional<Rate> input;
    std::optional<Rate> output;
    std::optional<Rate> cache_read;
    std::optional<Rate> cache_write;
    std::optional<Rate> cache_write_1h;
    std::optional<Rate> requests;
};

// When a price set is in force: always, from an instant on, or in a span of
// the UTC day (start <= s < end, or across midnight when end < start).
struct PriceCondition {
    enum class Kind { always, from, time_of_day };
    Kind kind = Kind::always;
    std::int64_t from_epoch = 0;
    double start_second = 0.0;
    double end_second = 0.0;
    bool holds(std::int64_t epoch) const;
};

struct PricedModel {
    std::string id;
    std::string provider;
    MatchRule match;
    std::vector<std::pair<PriceCondition, PriceSet>> prices;  // in the table's order
    // The set in force at `epoch`: the last whose condition holds, else the first.
    const PriceSet& at(std::int64_t epoch) const;
};

struct PriceProvider {
    std::string id;
    std::optional<MatchRule> model_match;
    std::vector<std::string> fallbacks;  // provider ids
    std::vector<PricedModel> models;
};

struct PriceTable {
    std::string source;          // where the prices come from, as the file says
    std::string source_version;  // empty when the file names none
    std::vector<PriceProvider> providers;
    // The bands that tell every price of the table apart (price_bands).
    detail::RequestBands bands;
    // Names already looked up, shared by the copies of a table: the rules
    // run once per distinct name. Safe to use from several threads.
    struct Lookups;
    std::shared_ptr<Lookups> lookups;
};

// The table in `text`, or nullopt with `error` saying what is wrong with it.
std::optional<PriceTable> parse_price_table(std::string_view text, std::string& error);

// A model name as the table matches it: white space trimmed, lower case.
std::string normalize_model_name(std::string_view recorded);

// The table's model for a recorded name, found as docs/prices.md says: the
// provider that claims it, that provider's models and its fallbacks, the same
// with its dates written with dashes, then the first provider with a model
// that matches. Null when none does: no near name is ever guessed.
const PricedModel* find_model(const PriceTable& table, std::string_view recorded);

// Tokens as the table prices them, of one request or summed over requests
// of one band.
struct PricedTokens {
    base::TokenCounters tokens;       // input counts every input token
    std::int64_t cache_write_1h = 0;  // of cache_creation, written for an hour
    std::int64_t requests = 0;
};

// Dollars for the requests of one band of `edges` summed in `usage`.
double band_cost(const PriceSet& prices, const PricedTokens& usage, std::int64_t band,
                 const std::vector<std::int64_t>& edges);

// Dollars for one request, at the tiers its own input reaches.
double request_cost(const PriceSet& prices, const PricedTokens& usage);

// The bands that tell every price of `table` apart: each tier start as an
// edge, and slots of the largest span that divides a day and every time of
// day where a price starts or ends.
detail::RequestBands price_bands(const PriceTable& table);

// YYYY-MM-DD of an instant in UTC.
std::string utc_day(std::int64_t epoch);

}  // namespace torvan_precommit::agents::entire::report
