// The price table the report estimates cost with: per model, US dollars per
// million tokens of each kind, with the dates prices took effect. Parsed from
// the text of a prices.json file (the one shipped in share/torvan/ or the
// user's own); finding the file is the caller's job.
#pragma once

#include "torvan_precommit/agents/base/base.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace torvan_precommit::agents::entire::report {

// Dollars per million tokens from a day on. A model without a cache price
// bills those tokens at its input price.
struct ModelPrice {
    std::string from;  // YYYY-MM-DD; empty: from the beginning
    double input = 0.0;
    double output = 0.0;
    std::optional<double> cache_write;
    std::optional<double> cache_read;
};

struct PricedModel {
    std::string id;
    std::vector<ModelPrice> prices;  // by `from`, oldest first
};

struct PriceTable {
    std::string source;          // where the prices come from, as the file says
    std::string source_version;  // empty when the file names none
    std::vector<PricedModel> models;
    std::unordered_map<std::string, std::size_t> exact;         // name -> model
    std::vector<std::pair<std::string, std::size_t>> prefixes;  // longest first
};

// The table in `text`, or nullopt with `error` saying what is wrong with it.
std::optional<PriceTable> parse_price_table(std::string_view text, std::string& error);

// A model name as Entire records it, in the form the table is looked up by:
// white space trimmed, ASCII lower case, a trailing "[...]" variant marker
// removed ("claude-opus-4-6[1m]"), and anything up to the last "/" (a provider
// prefix such as "anthropic/").
std::string normalize_model_name(std::string_view recorded);

// The table's model for a recorded name: the normalized name among the exact
// names, else the longest listed prefix it begins with; then the same with a
// date suffix removed ("-20250514", "-2025-05-14", "@20250514"). Null when
// none matches: no near name is ever guessed.
const PricedModel* find_model(const PriceTable& table, std::string_view recorded);

// The price in effect on `day` (YYYY-MM-DD): the latest whose `from` is not
// after it. Null when every price starts later.
const ModelPrice* price_on(const PricedModel& model, std::string_view day);

// Dollars for the tokens at `price`: uncached input, cache creation, cache
// read and output, each at its own price.
double token_cost(const ModelPrice& price, const base::TokenCounters& tokens);

// YYYY-MM-DD of an instant in UTC.
std::string utc_day(std::int64_t epoch);

}  // namespace torvan_precommit::agents::entire::report
